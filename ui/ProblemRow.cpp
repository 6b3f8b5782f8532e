#include "ui/ProblemRow.h"

#include "ui/Style.h"

#include <QPainter>
#include <QPalette>
#include <QTextLayout>

#include <cmath>

namespace quillmere {

namespace {

QTextOption wrapping() {
    QTextOption option;
    // Wrap between words, and inside a word only when it is longer than the line.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return option;
}

// Lays the text out in lines of `width`; returns the height it takes.
int layoutText(QTextLayout& text, int width) {
    text.setTextOption(wrapping());
    text.beginLayout();
    qreal height = 0;
    for (QTextLine line = text.createLine(); line.isValid(); line = text.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    text.endLayout();
    return static_cast<int>(std::ceil(height));
}

int textHeight(const QString& text, const QFont& font, int width) {
    QTextLayout layout(text, font);
    return layoutText(layout, width);
}

void drawText(QPainter& painter, const QRect& rect, const QString& text, const QFont& font, const QColor& colour) {
    QTextLayout layout(text, font);
    layoutText(layout, rect.width());
    painter.setPen(colour);
    layout.draw(&painter, rect.topLeft());
}

} // namespace

QFont ProblemRow::titleFont() {
    return Style::font(Style::TextStyle::body, QFont::Medium);
}

QFont ProblemRow::captionFont() {
    return Style::font(Style::TextStyle::caption);
}

ProblemRow::Layout ProblemRow::layout(const Texts& texts, int width) {
    width = std::max(width, 1);
    Layout result;
    int y = verticalPadding;
    result.title = QRect(0, y, width, textHeight(texts.title, titleFont(), width));
    y = result.title.bottom() + 1 + spacing;
    result.folder = QRect(0, y, width, textHeight(texts.folder, captionFont(), width));
    y = result.folder.bottom() + 1 + spacing;
    result.reason = QRect(0, y, width, textHeight(texts.reason, captionFont(), width));
    result.height = result.reason.bottom() + 1 + verticalPadding;
    return result;
}

void ProblemRow::paint(QPainter& painter, const QRect& rect, const Texts& texts, const QPalette& palette) {
    const Layout parts = layout(texts, rect.width());
    const QPoint origin = rect.topLeft();
    const QColor primary = Style::color(Style::Tone::primary, palette);
    const QColor secondary = Style::color(Style::Tone::secondary, palette);
    painter.save();
    drawText(painter, parts.title.translated(origin), texts.title, titleFont(), primary);
    drawText(painter, parts.folder.translated(origin), texts.folder, captionFont(), secondary);
    drawText(painter, parts.reason.translated(origin), texts.reason, captionFont(), secondary);
    painter.restore();
}

ProblemRow::ProblemRow(const QString& folder, const QString& title, const QString& reason, QWidget* parent)
    : QWidget(parent), texts_{folder, title, reason} {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(title);
    setAccessibleDescription(folder + QStringLiteral(": ") + reason);
}

QSize ProblemRow::sizeHint() const {
    const int width = std::max(this->width(), 200);
    return {width, heightForWidth(width)};
}

void ProblemRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, rect(), texts_, palette());
}

} // namespace quillmere
