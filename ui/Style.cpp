#include "ui/Style.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHash>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <QWidget>

#include <algorithm>
#include <array>

// The compiled resources live in a static library, so they are registered by hand.
static void registerQuillmereResources() {
    Q_INIT_RESOURCE(quillmere);
}

namespace quillmere::Style {

namespace {

// Label colours as dimmer versions of the primary one (macOS secondary and
// tertiary label colours are the primary colour at these opacities).
constexpr qreal secondaryAlphaLight = 0.50;
constexpr qreal secondaryAlphaDark = 0.55;
constexpr qreal tertiaryAlphaLight = 0.26;
constexpr qreal tertiaryAlphaDark = 0.25;

const QString notepadPath = QStringLiteral(":/images/Notepad.svg");
const QString appIconPath = QStringLiteral(":/images/AppIcon.svg");

QColor withAlpha(QColor colour, qreal factor) {
    colour.setAlphaF(std::clamp(colour.alphaF() * factor, 0.0, 1.0));
    return colour;
}

} // namespace

int pixelSize(TextStyle style) {
    switch (style) {
    case TextStyle::largeTitle:
        return 26;
    case TextStyle::title2:
        return 17;
    case TextStyle::title3:
        return 15;
    case TextStyle::body:
        return 13;
    case TextStyle::callout:
        return 12;
    case TextStyle::caption:
        return 10;
    case TextStyle::caption2:
        return 10;
    }
    return 13;
}

QFont font(TextStyle style, QFont::Weight weight) {
    QFont result = QApplication::font();
    result.setPixelSize(pixelSize(style));
    result.setWeight(weight);
    return result;
}

QFont tabularDigits(const QFont& base) {
    const QFontMetricsF metrics(base);
    const qreal zero = metrics.horizontalAdvance(QLatin1Char('0'));
    bool tabular = true;
    for (char digit = '1'; digit <= '9'; ++digit) {
        if (!qFuzzyCompare(metrics.horizontalAdvance(QLatin1Char(digit)), zero)) {
            tabular = false;
            break;
        }
    }
    if (tabular) {
        return base;
    }
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPixelSize(base.pixelSize() > 0 ? base.pixelSize() : pixelSize(TextStyle::body));
    fixed.setWeight(base.weight());
    return fixed;
}

ColorScheme colorScheme(const QPalette& palette) {
    return palette.color(QPalette::Active, QPalette::Window).lightnessF() < 0.5 ? ColorScheme::dark
                                                                                : ColorScheme::light;
}

QColor systemOrange(ColorScheme scheme) {
    return scheme == ColorScheme::dark ? QColor(0xff, 0x9f, 0x0a) : QColor(0xff, 0x95, 0x00);
}

QColor color(Tone tone, const QPalette& palette) {
    const ColorScheme scheme = colorScheme(palette);
    const QColor primary = palette.color(QPalette::Active, QPalette::WindowText);
    switch (tone) {
    case Tone::primary:
        return primary;
    case Tone::secondary:
        return withAlpha(primary, scheme == ColorScheme::dark ? secondaryAlphaDark : secondaryAlphaLight);
    case Tone::tertiary:
        return withAlpha(primary, scheme == ColorScheme::dark ? tertiaryAlphaDark : tertiaryAlphaLight);
    case Tone::orange:
        return systemOrange(scheme);
    }
    return primary;
}

void applyTone(QWidget* widget, Tone tone, const QPalette& base, qreal opacity) {
    const QColor colour = withAlpha(color(tone, base), opacity);
    QPalette palette = widget->palette();
    if (palette.color(QPalette::Active, widget->foregroundRole()) == colour &&
        palette.color(QPalette::Inactive, widget->foregroundRole()) == colour) {
        return;
    }
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, widget->foregroundRole(), colour);
        palette.setColor(group, QPalette::Text, colour);
    }
    // Disabled text stays dimmer than enabled text of the same tone.
    palette.setColor(QPalette::Disabled, widget->foregroundRole(), withAlpha(colour, 0.5));
    palette.setColor(QPalette::Disabled, QPalette::Text, withAlpha(colour, 0.5));
    widget->setPalette(palette);
}

void apply(QWidget* widget, TextStyle style, QFont::Weight weight, Tone tone, const QPalette& base, qreal opacity) {
    widget->setFont(font(style, weight));
    applyTone(widget, tone, base, opacity);
}

QColor namedColor(const QString& name, ColorScheme scheme) {
    struct Variants {
        QColor light;
        QColor dark;
    };
    static QHash<QString, Variants> cache;
    auto found = cache.find(name);
    if (found == cache.end()) {
        Variants variants;
        QFile file(QStringLiteral(":/colors/%1.json").arg(name));
        if (file.open(QIODevice::ReadOnly)) {
            const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
            variants.light = QColor::fromString(object.value(QStringLiteral("light")).toString());
            variants.dark = QColor::fromString(object.value(QStringLiteral("dark")).toString());
            if (!variants.dark.isValid()) {
                variants.dark = variants.light;
            }
        }
        found = cache.insert(name, variants);
    }
    return scheme == ColorScheme::dark ? found->dark : found->light;
}

QString symbolPath(const QString& name) {
    return QStringLiteral(":/icons/%1.svg").arg(name);
}

QPixmap symbol(const QString& name, const QColor& colour, int size, qreal devicePixelRatio) {
    QSvgRenderer renderer(symbolPath(name));
    if (!renderer.isValid() || size <= 0) {
        return {};
    }
    const QSizeF natural = renderer.defaultSize().isEmpty() ? QSizeF(1, 1) : QSizeF(renderer.defaultSize());
    const qreal ratio = std::max<qreal>(devicePixelRatio, 1.0);
    const QSize pixels(std::max(1, qRound(size * natural.width() / natural.height() * ratio)),
                       std::max(1, qRound(size * ratio)));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
        // The drawings are black shapes: keep their coverage, take the colour given.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), colour);
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

QSize notepadSize() {
    static const QSize size = QSvgRenderer(notepadPath).defaultSize();
    return size;
}

QPixmap notepad(qreal devicePixelRatio) {
    static QPixmap cached;
    const qreal ratio = std::max<qreal>(devicePixelRatio, 1.0);
    if (cached.isNull() || !qFuzzyCompare(cached.devicePixelRatio(), ratio)) {
        QSvgRenderer renderer(notepadPath);
        const QSize size = renderer.defaultSize();
        QImage image((QSizeF(size) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(image.size())));
        painter.end();
        cached = QPixmap::fromImage(image);
        cached.setDevicePixelRatio(ratio);
    }
    return cached;
}

QIcon applicationIcon() {
    static QIcon icon;
    if (icon.isNull()) {
        QSvgRenderer renderer(appIconPath);
        for (const int side : {16, 32, 64, 96, 128, 192, 256, 512}) {
            QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            renderer.render(&painter, QRectF(0, 0, side, side));
            painter.end();
            icon.addPixmap(QPixmap::fromImage(image));
        }
    }
    return icon;
}

void fillContinuousRoundedRect(QPainter& painter, const QRectF& rect, qreal radius, const QColor& colour) {
    // Continuous corners: each corner is a cubic that leaves the straight edge
    // gently (almost no curvature where it joins) instead of a circular arc that
    // starts abruptly. The curve starts 1.528 radii from the corner, as on macOS.
    const qreal reach = std::min({radius * 1.528, rect.width() / 2, rect.height() / 2});
    const qreal pull = reach * 0.2;
    const qreal l = rect.left();
    const qreal t = rect.top();
    const qreal r = rect.right();
    const qreal b = rect.bottom();
    QPainterPath path;
    path.moveTo(l + reach, t);
    path.lineTo(r - reach, t);
    path.cubicTo(r - pull, t, r, t + pull, r, t + reach);
    path.lineTo(r, b - reach);
    path.cubicTo(r, b - pull, r - pull, b, r - reach, b);
    path.lineTo(l + reach, b);
    path.cubicTo(l + pull, b, l, b - pull, l, b - reach);
    path.lineTo(l, t + reach);
    path.cubicTo(l, t + pull, l + pull, t, l + reach, t);
    path.closeSubpath();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(path, colour);
    painter.restore();
}

QPalette lightPalette() {
    QPalette palette;
    const QColor window(0xec, 0xec, 0xec);
    const QColor text(0x1d, 0x1d, 0x1f);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::AlternateBase, QColor(0xf4, 0xf5, 0xf5));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor(0xfb, 0xfb, 0xfb));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::Light, Qt::white);
    palette.setColor(QPalette::Midlight, QColor(0xe3, 0xe3, 0xe3));
    palette.setColor(QPalette::Mid, QColor(0xc4, 0xc4, 0xc4));
    palette.setColor(QPalette::Dark, QColor(0x9e, 0x9e, 0x9e));
    palette.setColor(QPalette::Shadow, QColor(0x76, 0x76, 0x76));
    palette.setColor(QPalette::Highlight, QColor(0x00, 0x7a, 0xff));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, QColor(0x00, 0x68, 0xda));
    palette.setColor(QPalette::LinkVisited, QColor(0x00, 0x68, 0xda));
    palette.setColor(QPalette::ToolTipBase, QColor(0xff, 0xff, 0xe1));
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, QColor(0x1d, 0x1d, 0x1f, 0x60));
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, QColor(0x1d, 0x1d, 0x1f, 0x60));
    }
    return palette;
}

QPalette darkPalette() {
    QPalette palette;
    const QColor window(0x26, 0x26, 0x28);
    const QColor text(0xf2, 0xf2, 0xf7);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    // Text fields, check boxes and radio buttons are filled with Base: it is
    // lighter than the dark backdrop so that they stand out from it.
    palette.setColor(QPalette::Base, QColor(0x3a, 0x3a, 0x3c));
    palette.setColor(QPalette::AlternateBase, QColor(0x2c, 0x2c, 0x2e));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor(0x48, 0x48, 0x4a));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::Light, QColor(0x5a, 0x5a, 0x5c));
    palette.setColor(QPalette::Midlight, QColor(0x48, 0x48, 0x4a));
    palette.setColor(QPalette::Mid, QColor(0x3a, 0x3a, 0x3c));
    palette.setColor(QPalette::Dark, QColor(0x1c, 0x1c, 0x1e));
    palette.setColor(QPalette::Shadow, Qt::black);
    palette.setColor(QPalette::Highlight, QColor(0x0a, 0x84, 0xff));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, QColor(0x41, 0x9c, 0xff));
    palette.setColor(QPalette::LinkVisited, QColor(0x41, 0x9c, 0xff));
    palette.setColor(QPalette::ToolTipBase, QColor(0x3a, 0x3a, 0x3c));
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, QColor(0xf2, 0xf2, 0xf7, 0x60));
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, QColor(0xf2, 0xf2, 0xf7, 0x60));
    }
    return palette;
}

void install(QApplication& app) {
    registerQuillmereResources();
    QFont body = QApplication::font();
    body.setPixelSize(pixelSize(TextStyle::body));
    app.setFont(body);
    app.setWindowIcon(applicationIcon());
}

} // namespace quillmere::Style
