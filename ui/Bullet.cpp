#include "ui/Bullet.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>

namespace quillmere {

Bullet::Bullet(const QString& text, Style::TextStyle style, Style::Tone tone, QWidget* parent)
    : QWidget(parent), style_(style), tone_(tone), bullet_(new QLabel(QStringLiteral("\u2022"), this)),
      text_(new QLabel(text, this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    bullet_->setTextFormat(Qt::PlainText);
    text_->setTextFormat(Qt::PlainText);
    text_->setWordWrap(true);
    text_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Both labels use the same font and start at the top, so their first
    // lines share one baseline.
    row->addWidget(bullet_, 0, Qt::AlignTop);
    row->addWidget(text_, 1, Qt::AlignTop);
    render();
}

QString Bullet::text() const {
    return text_->text();
}

void Bullet::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        render();
    }
}

void Bullet::render() {
    const QPalette base = palette();
    Style::apply(bullet_, style_, QFont::Normal, tone_, base);
    Style::apply(text_, style_, QFont::Normal, tone_, base);
}

} // namespace quillmere
