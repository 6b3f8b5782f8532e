#include "ui/Application.h"

#include "core/PosixFileSystem.h"
#include "tools/Clock.h"
#include "tools/PlatformServices.h"
#include "tools/ToolPaths.h"
#include "tools/ToolServices.h"
#include "ui/ContentView.h"
#include "ui/FileDialogOpenPanel.h"
#include "ui/FileDialogSavePanel.h"
#include "ui/QuitOnSignal.h"
#include "ui/Style.h"

#include <QApplication>
#include <QTimer>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace quillmere::Application {

std::optional<std::string> displayProblem(const std::function<std::string(const char*)>& variable,
                                          std::string_view program) {
#if defined(Q_OS_MACOS) || defined(Q_OS_WIN)
    (void)variable;
    (void)program;
    return std::nullopt;
#else
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        if (!variable(name).empty()) {
            return std::nullopt;
        }
    }
    return std::string("Quillmere needs a display to open its window, and there is none: DISPLAY, WAYLAND_DISPLAY "
                       "and QT_QPA_PLATFORM are all unset.\n"
                       "Start it from a desktop session, or without one under a virtual X server:\n"
                       "    xvfb-run -a " +
                       std::string(program) + "\n");
#endif
}

ExportModel::Tools realTools(std::string_view applicationDir, ToolSource source) {
    const ToolPaths paths = ToolPaths::forApplication(applicationDir, source);
    std::shared_ptr<PlatformServices> platform = makePlatformServices(applicationDir, source);
    auto clock = std::make_shared<SystemClock>();
    // The real services hold references to the platform and the clock; each
    // keeps them alive for as long as it lives itself.
    std::shared_ptr<NotesService> notes(new RealNotesService(paths, *platform, *clock),
                                        [platform, clock](NotesService* service) { delete service; });
    std::shared_ptr<LocationService> location(new RealLocationService(paths, *platform),
                                              [platform](LocationService* service) { delete service; });
    ExportModel::Tools tools;
    tools.notes = std::move(notes);
    tools.diskImage = std::make_shared<RealDiskImageService>(paths);
    tools.location = std::move(location);
    tools.platform = std::move(platform);
    tools.clock = std::move(clock);
    tools.fileSystem = std::make_shared<PosixFileSystem>();
    return tools;
}

std::unique_ptr<ContentView> makeWindow(ExportModel& model, std::shared_ptr<PlatformServices> platform,
                                        std::function<void()> quit) {
    auto window = std::make_unique<ContentView>(model, std::move(platform), std::move(quit));
    window->setObjectName(QString::fromLatin1(windowIdentifier));
    window->setWindowTitle(QString::fromLatin1(windowTitle));
    // The window's size is its content's: the user cannot resize it.
    window->setFixedSize(windowWidth, windowHeight);
    return window;
}

void configure(QApplication& app) {
    // The application keeps Qt's default name (the executable's, or on macOS
    // the bundle's): under X11, Qt titles a hidden helper window with it, and
    // the only window titled "Quillmere" should be the one the user sees.
    // Closing the one window quits the application.
    QApplication::setQuitOnLastWindowClosed(true);
    Style::install(app);
}

// The full path of the running program, for the hint that says how to start
// it; the name it was started by when the system does not tell.
std::string programPath(const char* startedAs) {
    std::string path;
#if defined(__linux__)
    std::error_code error;
    path = std::filesystem::read_symlink("/proc/self/exe", error).string();
#elif defined(__APPLE__)
    // The first call says how long a buffer the path needs.
    std::uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::string buffer(size, '\0');
    if (size > 0 && _NSGetExecutablePath(buffer.data(), &size) == 0) {
        path.assign(buffer.c_str(), std::strlen(buffer.c_str()));
    }
#endif
    return path.empty() ? std::string(startedAs ? startedAs : "quillmere") : path;
}

std::function<void()> quitOnSignal(ExportModel& model, std::function<void()> quitApplication) {
    if (!quitApplication) {
        quitApplication = [] { QCoreApplication::quit(); };
    }
    auto told = std::make_shared<int>(0);
    return [&model, quitApplication, told] {
        // Told again, or the leaving takes too long: end at once. The
        // script host is ended and the work folder removed all the same.
        auto atOnce = [&model, quitApplication] {
            model.shutDown();
            quitApplication();
        };
        if (++*told > 1) {
            atOnce();
            return;
        }
        QTimer::singleShot(leaveDeadline, &model, atOnce);
        // As Quit: the run stops at once and saves its report, the image is
        // ejected; the system wants us gone, so a failed eject quits too.
        model.quit(quitApplication, true);
    };
}

namespace {

// The application's life from the window opening to the last window
// closing; `signalled` is the signal that ended it, or 0.
int runWindow(int argc, char** argv, int& signalled) {
    QApplication app(argc, argv);
    configure(app);

    ExportModel::Tools tools = realTools(QCoreApplication::applicationDirPath().toStdString());
    std::shared_ptr<PlatformServices> platform = tools.platform;
    ExportModel model(std::move(tools), std::make_shared<FileDialogSavePanel>());
    model.setOpenPanel(std::make_shared<FileDialogOpenPanel>());
    // What quitting leaves undone (a quit that did not wait, or the leaving
    // deadline passed): the running tool is ended and the work folder removed.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &model, [&model] { model.shutDown(); });
    // Being told to end (logging out, kill, Ctrl-C in a terminal) is a quit too.
    QuitOnSignal quitOnSignals(quitOnSignal(model));

    std::unique_ptr<ContentView> window = makeWindow(model, platform);
    window->show();
    const int status = app.exec();
    signalled = quitOnSignals.received();
    return status;
}

} // namespace

int run(int argc, char** argv) {
    const auto variable = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value ? value : "");
    };
    if (const auto problem = displayProblem(variable, programPath(argc > 0 ? argv[0] : nullptr))) {
        std::fputs(problem->c_str(), stderr);
        return 2;
    }

    int signalled = 0;
    const int status = runWindow(argc, argv, signalled);
    if (signalled != 0) {
        // Everything is cleaned up: now end as the signal asked, so that
        // whoever sent it sees that it took effect.
        std::signal(signalled, SIG_DFL);
        std::raise(signalled);
    }
    return status;
}

} // namespace quillmere::Application
