#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;
class QToolButton;

namespace quillmere {

class ExportModel;

// The row at the bottom of the window that shows the model's error: a warning
// icon, the message (selectable, wrapped), "Open Privacy Settings" when the
// error is the missing Automation permission, and a borderless dismiss button.
class ErrorBanner : public QWidget {
    Q_OBJECT

public:
    static constexpr int padding = 12;
    static constexpr int spacing = 10;
    static constexpr qreal backgroundOpacity = 0.12;

    explicit ErrorBanner(ExportModel& model, QWidget* parent = nullptr);

    // The banner's inputs besides the model.
    void setContent(const QString& message, bool isPermission);

    QString message() const;
    bool isPermission() const { return isPermission_; }

    QColor backgroundColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void render();

    ExportModel& model_;
    bool isPermission_ = false;
    QLabel* icon_;
    QLabel* message_;
    QPushButton* privacyButton_;
    QToolButton* dismissButton_;
};

} // namespace quillmere
