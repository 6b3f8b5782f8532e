#pragma once

// Small helpers for reading what the window shows.

#include "ui/Style.h"

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QList>
#include <QPalette>
#include <QString>
#include <QWidget>

namespace quillmere::testing {

// The visible button with this text under root, or null.
inline QAbstractButton* findButton(const QWidget* root, const QString& text) {
    for (QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
        if (button->text() == text && button->isVisibleTo(root->window())) {
            return button;
        }
    }
    return nullptr;
}

// Whether a button with this text is shown under root.
inline bool showsButton(const QWidget* root, const QString& text) {
    return findButton(root, text) != nullptr;
}

// The texts of the visible labels under root, in order.
inline QStringList visibleTexts(const QWidget* root) {
    QStringList texts;
    for (const QLabel* label : root->findChildren<QLabel*>()) {
        if (label->isVisibleTo(root->window()) && !label->text().isEmpty()) {
            texts.push_back(label->text());
        }
    }
    return texts;
}

// The colour a widget draws its text in.
inline QColor textColor(const QWidget* widget) {
    return widget->palette().color(QPalette::Active, widget->foregroundRole());
}

// The colour of a tone for the application's current palette, times opacity.
inline QColor toneColor(Style::Tone tone, qreal opacity = 1.0) {
    QColor colour = Style::color(tone, QApplication::palette());
    colour.setAlphaF(colour.alphaF() * opacity);
    return colour;
}

inline bool sameColor(const QColor& a, const QColor& b) {
    return a.rgba() == b.rgba();
}

// How many pixels of the image differ clearly from its top-left pixel, the
// background: a rendered text has plenty, a blank area none.
inline int inkPixels(const QImage& image) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    if (rgb.isNull()) {
        return 0;
    }
    const QRgb background = rgb.pixel(0, 0);
    int count = 0;
    for (int y = 0; y < rgb.height(); ++y) {
        for (int x = 0; x < rgb.width(); ++x) {
            const QRgb p = rgb.pixel(x, y);
            const int difference = std::abs(qRed(p) - qRed(background)) + std::abs(qGreen(p) - qGreen(background)) +
                                   std::abs(qBlue(p) - qBlue(background));
            if (difference > 120) {
                ++count;
            }
        }
    }
    return count;
}

// The visible labels under root whose text is cut short: a wrapped text
// shorter than it needs for its width, or a label reaching outside one of
// the widgets that hold it (which then clip it). Their texts, for a message.
inline QStringList labelsCutShort(const QWidget* root) {
    QStringList cut;
    for (const QLabel* label : root->findChildren<QLabel*>()) {
        if (!label->isVisibleTo(root->window()) || (label->text().isEmpty() && label->pixmap().isNull())) {
            continue;
        }
        bool clipped = label->wordWrap() && label->height() < label->heightForWidth(label->width());
        QRect area = label->rect();
        for (const QWidget* inner = label; !clipped && inner != root && inner->parentWidget();
             inner = inner->parentWidget()) {
            area.translate(inner->pos());
            clipped = !inner->parentWidget()->rect().contains(area);
        }
        if (clipped) {
            cut.push_back(label->text().isEmpty() ? label->objectName() : label->text());
        }
    }
    return cut;
}

// Switches the whole application to the light or the dark appearance.
inline void useAppearance(Style::ColorScheme scheme) {
    QApplication::setPalette(scheme == Style::ColorScheme::dark ? Style::darkPalette() : Style::lightPalette());
    QApplication::processEvents();
}

} // namespace quillmere::testing
