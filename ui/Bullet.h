#pragma once

#include "ui/Style.h"

#include <QString>
#include <QWidget>

class QLabel;

namespace quillmere {

// One row aligned on the first text baseline, 8 apart: "•" and the text, which
// wraps onto as many lines as it needs.
class Bullet : public QWidget {
    Q_OBJECT

public:
    static constexpr int spacing = 8;

    explicit Bullet(const QString& text, Style::TextStyle style = Style::TextStyle::body,
                    Style::Tone tone = Style::Tone::primary, QWidget* parent = nullptr);

    QString text() const;
    QLabel* textLabel() const { return text_; }
    QLabel* bulletLabel() const { return bullet_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void render();

    Style::TextStyle style_;
    Style::Tone tone_;
    QLabel* bullet_;
    QLabel* text_;
};

} // namespace quillmere
