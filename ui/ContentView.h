#pragma once

#include "model/ExportModel.h"
#include "ui/ScreenView.h"
#include "ui/StepBar.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QFrame;

namespace quillmere {

class Backdrop;
class ErrorBanner;
class PlatformServices;

// The window's content: the step bar, a divider, the screen of the current
// step over the backdrop, and the error banner while there is an error. The
// Return key triggers the current screen's default button; Escape does
// nothing.
class ContentView : public QWidget {
    Q_OBJECT

public:
    static constexpr int screenPadding = 24;
    static constexpr QMargins stepBarPadding{24, 14, 24, 10};

    // The steps the step bar shows, in order, with their labels.
    static std::vector<StepBar::Entry> steps();

    // `platform` reveals and opens files for the report screen; `quit` ends
    // the application (QCoreApplication::quit when none is given).
    ContentView(ExportModel& model, std::shared_ptr<PlatformServices> platform, std::function<void()> quit = nullptr,
                QWidget* parent = nullptr);

    ExportModel& model() const { return model_; }
    StepBar* stepBar() const { return stepBar_; }
    Backdrop* backdrop() const { return backdrop_; }
    ErrorBanner* errorBanner() const { return banner_; }
    // The screen of the current step.
    ScreenView* screen() const { return screen_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // Closing the window quits as Quit does: a run under way is stopped and
    // its report saved, and the disk image the run mounted is ejected first.
    void closeEvent(QCloseEvent* event) override;

private:
    void render();
    void showScreen();

    ExportModel& model_;
    std::shared_ptr<PlatformServices> platform_;
    std::function<void()> quit_;
    StepBar* stepBar_;
    QWidget* screenArea_;
    Backdrop* backdrop_;
    QWidget* screenHolder_;
    ErrorBanner* banner_;
    QPointer<ScreenView> screen_;
    ExportModel::Step shownStep_ = ExportModel::Step::welcome;
};

} // namespace quillmere
