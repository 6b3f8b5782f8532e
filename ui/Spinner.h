#pragma once

#include <QBasicTimer>
#include <QWidget>

namespace quillmere {

// A small indeterminate progress indicator: a ring of spokes that turns while
// the spinner is shown.
class Spinner : public QWidget {
    Q_OBJECT

public:
    static constexpr int side = 16;

    explicit Spinner(QWidget* parent = nullptr);

    QSize sizeHint() const override { return {side, side}; }
    bool isSpinning() const { return timer_.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    QBasicTimer timer_;
    int phase_ = 0;
};

} // namespace quillmere
