#include "ui/RoundedBox.h"

#include "ui/Style.h"

#include <QPainter>
#include <QVBoxLayout>

namespace quillmere {

RoundedBox::RoundedBox(QWidget* parent) : QWidget(parent), content_(new QVBoxLayout(this)) {
    content_->setContentsMargins(padding, padding, padding, padding);
    content_->setSpacing(0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

QColor RoundedBox::fillColor() const {
    QColor colour = Style::color(Style::Tone::secondary, palette());
    colour.setAlphaF(colour.alphaF() * fillOpacity);
    return colour;
}

void RoundedBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    Style::fillContinuousRoundedRect(painter, QRectF(rect()), cornerRadius, fillColor());
}

} // namespace quillmere
