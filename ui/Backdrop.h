#pragma once

#include "ui/Style.h"

#include <QWidget>

namespace quillmere {

// The tinted background behind the screens: the colour "HolvaneBackground"
// and, when asked, the image "Notepad" faintly over it, centred at (465, 300)
// from the top left. Screen readers skip it.
class Backdrop : public QWidget {
    Q_OBJECT

public:
    static constexpr QPointF notepadCentre{465, 300};

    explicit Backdrop(QWidget* parent = nullptr);

    bool showsNotepad() const { return showsNotepad_; }
    void setShowsNotepad(bool shows);

    // The system's current appearance, as the palette says.
    Style::ColorScheme colorScheme() const { return Style::colorScheme(palette()); }
    QColor backgroundColor() const;
    // The opacity the notepad is drawn at in the current appearance.
    qreal notepadOpacity() const;
    // Where the notepad lies, in the backdrop's coordinates.
    QRectF notepadRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    bool showsNotepad_ = false;
};

} // namespace quillmere
