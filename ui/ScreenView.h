#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace quillmere {

class ExportModel;

// What the five screens have in common: each is a column built once, which
// shows, hides and fills its parts from the model whenever the model changes
// (and whenever the appearance changes). A screen keeps no state of its own.
class ScreenView : public QWidget {
    Q_OBJECT

public:
    explicit ScreenView(ExportModel& model, QWidget* parent = nullptr);

    // The button that the Return key triggers, or none on a screen without a
    // default action.
    virtual QPushButton* defaultButton() const { return nullptr; }

    ExportModel& model() const { return model_; }

protected:
    // Draws the screen from the model's current values.
    virtual void render() = 0;
    // Gives the screen's texts the fonts and colours of their styles for the
    // current appearance; runs once at the start and on every change of the
    // appearance, before render().
    virtual void restyle() {}
    // Connects the model's change signal to render() and draws once; the
    // screens call it at the end of their constructors.
    void follow();

    // A heading in title 2 style, semibold.
    QLabel* makeHeading(const QString& text);
    // A push button with its accessible name.
    QPushButton* makeButton(const QString& text);
    // Marks the default button so the style draws it as such.
    static void markDefault(QPushButton* button);

    void changeEvent(QEvent* event) override;

private:
    ExportModel& model_;
    bool following_ = false;
};

} // namespace quillmere
