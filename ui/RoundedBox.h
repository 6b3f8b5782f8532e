#pragma once

#include <QWidget>

class QVBoxLayout;

namespace quillmere {

// A box on a rounded rectangle (corner radius 8, continuous corners) filled
// with the secondary colour at 8 % opacity, its content padded 14 and
// stretched to the full width. The welcome screen's notes and the Holvane box
// lie on it.
class RoundedBox : public QWidget {
    Q_OBJECT

public:
    static constexpr int padding = 14;
    static constexpr qreal cornerRadius = 8;
    static constexpr qreal fillOpacity = 0.08;

    explicit RoundedBox(QWidget* parent = nullptr);

    // The column that holds the box's content.
    QVBoxLayout* content() const { return content_; }

    // The colour the box is filled with in the current appearance.
    QColor fillColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* content_;
};

} // namespace quillmere
