#include "ui/Spinner.h"

#include "ui/Style.h"

#include <QPainter>
#include <QTimerEvent>

namespace quillmere {

namespace {
constexpr int spokes = 8;
constexpr int frameMilliseconds = 100;
} // namespace

Spinner::Spinner(QWidget* parent) : QWidget(parent) {
    setFixedSize(side, side);
    setAccessibleName(QStringLiteral("In progress"));
}

void Spinner::showEvent(QShowEvent*) {
    timer_.start(frameMilliseconds, this);
}

void Spinner::hideEvent(QHideEvent*) {
    timer_.stop();
}

void Spinner::timerEvent(QTimerEvent* event) {
    if (event->timerId() == timer_.timerId()) {
        phase_ = (phase_ + 1) % spokes;
        update();
    }
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    const QColor base = Style::color(Style::Tone::primary, palette());
    const qreal outer = side / 2.0 - 1.0;
    const qreal inner = outer * 0.45;
    for (int i = 0; i < spokes; ++i) {
        // The spoke at the phase is the darkest, the ones behind it fade.
        const int age = (phase_ - i + spokes) % spokes;
        QColor colour = base;
        colour.setAlphaF(base.alphaF() * (1.0 - 0.8 * age / spokes));
        QPen pen(colour, 1.8, Qt::SolidLine, Qt::RoundCap);
        painter.setPen(pen);
        painter.save();
        painter.rotate(360.0 * i / spokes);
        painter.drawLine(QPointF(0, -inner), QPointF(0, -outer));
        painter.restore();
    }
}

} // namespace quillmere
