#pragma once

#include "ui/ScreenView.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace quillmere {

class ElidedLabel;

// The extract screen: progress of the run with the estimated time left, the
// folder being exported, and Stop.
class ExtractView : public ScreenView {
    Q_OBJECT

public:
    static constexpr int spacing = 14;

    explicit ExtractView(ExportModel& model, QWidget* parent = nullptr);

    // The counter's text, "1,203 of 2,400".
    static QString counterText(const ExportModel& model);

protected:
    void render() override;
    void restyle() override;

private:
    QProgressBar* progress_;
    QLabel* counter_;
    QLabel* timeLeft_;
    ElidedLabel* folder_;
    QLabel* keepOpen_;
    QPushButton* stop_;
};

} // namespace quillmere
