#pragma once

#include "model/ExportModel.h"
#include "tools/ToolPaths.h"

#include <QString>

class QApplication;

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

class ContentView;
class PlatformServices;

// The application entry: one model, one fixed-size window, and closing the
// window quits.
namespace Application {

inline constexpr int windowWidth = 620;
inline constexpr int windowHeight = 520;
inline constexpr const char* windowTitle = "Quillmere";
inline constexpr const char* windowIdentifier = "main";

// Why Qt could not open a window here, or none when it can. On systems with
// a windowing system of their own there is always a display; elsewhere Qt
// needs DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM, and aborts without them.
// `variable` reads an environment variable (empty when unset); the hint names
// `program`, the full path of the executable, to start under a virtual X server.
std::optional<std::string> displayProblem(const std::function<std::string(const char*)>& variable,
                                          std::string_view program);

// The real tools, for an application whose executable is in applicationDir:
// the system's, or with ToolSource::standins (the tests') the stand-ins
// beside it, on every system.
ExportModel::Tools realTools(std::string_view applicationDir, ToolSource source = ToolSource::system);

// The one window: a ContentView titled "Quillmere", fixed at 620 x 520.
std::unique_ptr<ContentView> makeWindow(ExportModel& model, std::shared_ptr<PlatformServices> platform,
                                        std::function<void()> quit = nullptr);

// The application-wide settings: quitting when the last (the only) window
// closes, the style and the compiled resources.
void configure(QApplication& app);

// How long a signal's leaving may take (the run's report, the eject) before
// the application ends without finishing it.
inline constexpr std::chrono::milliseconds leaveDeadline = std::chrono::seconds(30);

// What SIGTERM, SIGINT and SIGHUP do: quit as Quit does (a run stops at once
// and saves its report, the disk image is ejected), then `quitApplication`
// (QCoreApplication::quit when none is given), even if the eject fails. A
// second signal, or leaveDeadline passing, quits at once: the running tool
// is ended and the work folder removed.
std::function<void()> quitOnSignal(ExportModel& model, std::function<void()> quitApplication = nullptr);

// Runs the application; what main() returns. After a signal ended it, it
// ends by that signal once everything is cleaned up.
int run(int argc, char** argv);

} // namespace Application
} // namespace quillmere
