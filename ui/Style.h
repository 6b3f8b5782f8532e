#pragma once

// The one place where the window's style vocabulary meets Qt: the semantic text
// styles at their macOS sizes, the label colours taken from the palette, the
// system orange, the symbol icons, and the two named resources (the colour
// "HolvaneBackground" and the image "Notepad").
//
// Sizes are macOS points. Qt on macOS draws one point as one device-independent
// pixel, so the styles are given in pixels and the window keeps its proportions
// on every system, whatever the screen's nominal dots per inch.

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPalette>
#include <QPixmap>
#include <QString>

class QApplication;
class QWidget;
class QPainter;
class QRectF;

namespace quillmere::Style {

enum class TextStyle { largeTitle, title2, title3, body, callout, caption, caption2 };

// The semantic label colours. Secondary and tertiary are the primary label
// colour made progressively dimmer; orange is the system's orange.
enum class Tone { primary, secondary, tertiary, orange };

// Light or dark, as the system's current appearance says.
enum class ColorScheme { light, dark };

// The size of a text style in device-independent pixels (macOS points).
int pixelSize(TextStyle style);

// The application's font in the given style and weight.
QFont font(TextStyle style, QFont::Weight weight = QFont::Normal);

// A font like `base` whose digits all have the same width, so a counter does
// not jitter while it counts. The base font itself when its digits already are
// tabular; the system's fixed-pitch font in the same size otherwise.
QFont tabularDigits(const QFont& base);

// The appearance a palette stands for: dark when its window colour is dark.
ColorScheme colorScheme(const QPalette& palette);

// A semantic colour for text drawn with this palette.
QColor color(Tone tone, const QPalette& palette);

// The system orange of the appearance (macOS systemOrange).
QColor systemOrange(ColorScheme scheme);

// Styles a label (or any widget that draws text in its foreground role): the
// font of the text style and weight, the colour of the tone taken from `base`,
// times `opacity`.
void apply(QWidget* widget, TextStyle style, QFont::Weight weight, Tone tone, const QPalette& base,
           qreal opacity = 1.0);

// Only the colour part of apply().
void applyTone(QWidget* widget, Tone tone, const QPalette& base, qreal opacity = 1.0);

// A colour resource by name, in the variant for the appearance ("HolvaneBackground").
// An unknown name gives an invalid colour.
QColor namedColor(const QString& name, ColorScheme scheme);

// The path of a symbol icon in the compiled resources ("chevron.right" and the like).
QString symbolPath(const QString& name);

// A symbol icon drawn `size` pixels high in `color`, for a device pixel ratio.
QPixmap symbol(const QString& name, const QColor& color, int size, qreal devicePixelRatio = 1.0);

// The image "Notepad": its natural size, and the picture at that size for a
// device pixel ratio (drawn once, so that it can be laid over the backdrop at
// any opacity as one picture).
QSize notepadSize();
QPixmap notepad(qreal devicePixelRatio = 1.0);

// The application's icon.
QIcon applicationIcon();

// Fills a rounded rectangle with continuous (curvature-matched) corners.
void fillContinuousRoundedRect(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color);

// The opacity of the notepad image over the backdrop in each appearance.
inline constexpr qreal notepadOpacityLight = 0.12;
inline constexpr qreal notepadOpacityDark = 0.07;

// The palettes used for the two appearances where the system gives none of
// its own (tests, and systems without a platform theme).
QPalette lightPalette();
QPalette darkPalette();

// Sets the application-wide default font (body style) and makes the compiled
// resources available. Called once by the application entry and by tests.
void install(QApplication& app);

} // namespace quillmere::Style
