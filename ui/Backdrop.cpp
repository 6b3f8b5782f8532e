#include "ui/Backdrop.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QPainter>

namespace quillmere {

namespace {

// The backdrop is decoration only: its accessible interface says it is
// invisible and has no children, so assistive technology passes over it.
class HiddenAccessible final : public QAccessibleWidget {
public:
    explicit HiddenAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::NoRole) {}

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.invisible = true;
        state.focusable = false;
        return state;
    }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    QString text(QAccessible::Text) const override { return {}; }
};

QAccessibleInterface* backdropAccessible(const QString& key, QObject* object) {
    if (key == QLatin1String(Backdrop::staticMetaObject.className()) && object && object->isWidgetType()) {
        return new HiddenAccessible(static_cast<QWidget*>(object));
    }
    return nullptr;
}

void installAccessibleFactory() {
    static const bool installed = [] {
        QAccessible::installFactory(backdropAccessible);
        return true;
    }();
    (void)installed;
}

} // namespace

Backdrop::Backdrop(QWidget* parent) : QWidget(parent) {
    installAccessibleFactory();
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
}

void Backdrop::setShowsNotepad(bool shows) {
    if (shows == showsNotepad_) {
        return;
    }
    showsNotepad_ = shows;
    update();
}

QColor Backdrop::backgroundColor() const {
    return Style::namedColor(QStringLiteral("HolvaneBackground"), colorScheme());
}

qreal Backdrop::notepadOpacity() const {
    return colorScheme() == Style::ColorScheme::dark ? Style::notepadOpacityDark : Style::notepadOpacityLight;
}

QRectF Backdrop::notepadRect() const {
    const QSizeF size = Style::notepadSize();
    return {notepadCentre.x() - size.width() / 2, notepadCentre.y() - size.height() / 2, size.width(), size.height()};
}

void Backdrop::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        update();
    }
}

void Backdrop::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), backgroundColor());
    if (showsNotepad_) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setOpacity(notepadOpacity());
        painter.drawPixmap(notepadRect().topLeft(), Style::notepad(devicePixelRatioF()));
    }
}

} // namespace quillmere
