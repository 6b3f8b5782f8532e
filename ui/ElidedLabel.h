#pragma once

#include <QString>
#include <QWidget>

namespace quillmere {

// One line of text that is shortened in the middle when it is too long for
// its width, so the beginning and the end (of a path, say) stay visible.
class ElidedLabel : public QWidget {
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    // The full text.
    QString text() const { return text_; }
    void setText(const QString& text);

    // What is drawn at the current width.
    QString displayedText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
};

} // namespace quillmere
