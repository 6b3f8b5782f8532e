#pragma once

#include "ui/ScreenView.h"

#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QSpacerItem;
class QWidget;

namespace quillmere {

class HolvaneBox;
class PlatformServices;
class ProblemList;

// The report screen: the outcome of the run, what went wrong with which note,
// and what to do next (reveal or open the report, eject the disk image, start
// over or quit).
class ReportView : public ScreenView {
    Q_OBJECT

public:
    static constexpr int spacing = 12;
    static constexpr int extraSpaceAboveBox = 8;

    // `platform` reveals and opens the report file; `quit` ends the application.
    ReportView(ExportModel& model, std::shared_ptr<PlatformServices> platform, std::function<void()> quit,
               QWidget* parent = nullptr);

    QPushButton* defaultButton() const override { return quit_; }

    ProblemList* problemList() const { return list_; }

protected:
    void render() override;
    void restyle() override;

private:
    void renderReport();
    void setBoxGap(int height);

    std::shared_ptr<PlatformServices> platform_;
    std::function<void()> quitApplication_;
    QWidget* reportPart_;
    QLabel* summary_;
    QLabel* counts_;
    QWidget* stopped_;
    QLabel* stoppedIcon_;
    QLabel* stoppedText_;
    ProblemList* list_;
    QLabel* allInFull_;
    QSpacerItem* boxGap_;
    HolvaneBox* box_;
    QWidget* filler_;
    QLabel* savedAs_;
    QPushButton* showInFinder_;
    QPushButton* openReport_;
    QPushButton* eject_;
    QPushButton* startOver_;
    QPushButton* quit_;
};

} // namespace quillmere
