#pragma once

#include <QString>
#include <QWidget>

class QLabel;

namespace quillmere {

// One entry of the report's problem list: the note's title in medium weight,
// then its folder and the reason in caption style, secondary.
class ProblemRow : public QWidget {
    Q_OBJECT

public:
    static constexpr int spacing = 2;
    static constexpr int verticalPadding = 2;

    ProblemRow(const QString& folder, const QString& title, const QString& reason, QWidget* parent = nullptr);

    QString folder() const;
    QString title() const;
    QString reason() const;

    QLabel* titleLabel() const { return title_; }
    QLabel* folderLabel() const { return folder_; }
    QLabel* reasonLabel() const { return reason_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void render();

    QLabel* title_;
    QLabel* folder_;
    QLabel* reason_;
};

} // namespace quillmere
