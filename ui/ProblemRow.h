#pragma once

#include <QFont>
#include <QRect>
#include <QString>
#include <QWidget>

class QPainter;
class QPalette;

namespace quillmere {

// One entry of the report's problem list: a column aligned left, 2 apart and
// padded 2 above and below, of the note's title in medium weight, then its
// folder and the reason in caption style and secondary colour; every text
// wraps onto as many lines as it needs.
//
// The list draws its rows with the same layout (paint and heightFor) rather
// than with one widget per row, so that a report with thousands of problems
// opens at once; the widget is that row on its own.
class ProblemRow : public QWidget {
    Q_OBJECT

public:
    static constexpr int spacing = 2;
    static constexpr int verticalPadding = 2;

    struct Texts {
        QString folder;
        QString title;
        QString reason;
    };

    // Where each text goes in a row of the given width, from its top left.
    struct Layout {
        QRect title;
        QRect folder;
        QRect reason;
        int height = 0;
    };

    static QFont titleFont();
    static QFont captionFont();
    static Layout layout(const Texts& texts, int width);
    static int heightFor(const Texts& texts, int width) { return layout(texts, width).height; }
    // Draws the row into `rect` with the colours of `palette`.
    static void paint(QPainter& painter, const QRect& rect, const Texts& texts, const QPalette& palette);

    ProblemRow(const QString& folder, const QString& title, const QString& reason, QWidget* parent = nullptr);

    QString folder() const { return texts_.folder; }
    QString title() const { return texts_.title; }
    QString reason() const { return texts_.reason; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return heightFor(texts_, width); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Texts texts_;
};

} // namespace quillmere
