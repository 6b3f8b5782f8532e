#pragma once
// The application services the program needs from the system. On macOS they
// are NSRunningApplication, NSWorkspace and NSURL resource values; elsewhere a
// stand-in answers for "com.apple.Notes" from the stand-in Notes state.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <qcoro/qcorotask.h>

#include "tools/ToolPaths.h"

namespace quillmere {

class PlatformServices {
public:
    virtual ~PlatformServices() = default;

    // Is an application with this bundle identifier running?
    virtual bool isApplicationRunning(std::string_view bundleIdentifier) = 0;
    // The absolute path of the installed application, or none when it isn't installed.
    virtual std::optional<std::string> applicationLocation(std::string_view bundleIdentifier) = 0;
    // Asks the system to open the application at applicationPath without
    // bringing it to the front; completes when the request has completed,
    // true when it succeeded.
    virtual QCoro::Task<bool> openApplicationInBackground(std::string applicationPath) = 0;

    // Shows the file selected in the file manager.
    virtual void revealFile(std::string_view path) = 0;
    // Opens a file with its default application; true when the request was made.
    virtual bool openFile(std::string_view path) = 0;
    // Opens a URL (for example a System Settings pane or a web address).
    virtual bool openURL(std::string_view url) = 0;

    // Is the directory managed by iCloud? None when the value can't be read.
    virtual std::optional<bool> isUbiquitousItem(std::string_view directory) = 0;

    // The user's home directory (absolute).
    virtual std::string homeDirectory() = 0;
    // The user's Desktop directory, none when there is none.
    virtual std::optional<std::string> desktopDirectory() = 0;
    // The system's temporary directory for this user.
    virtual std::string temporaryDirectory() = 0;
};

// The platform's implementation for source ToolSource::system: the macOS one
// on Apple systems, the stand-in elsewhere. For ToolSource::standins (the
// tests' override) the stand-in on every system. The stand-in finds its
// Notes library beside applicationDir unless QUILLMERE_NOTES_LIBRARY names one.
std::unique_ptr<PlatformServices> makePlatformServices(std::string_view applicationDir,
                                                       ToolSource source = ToolSource::system);

// The stand-in implementation, on every system.
std::unique_ptr<PlatformServices> makeStandinPlatformServices(std::string_view applicationDir);

} // namespace quillmere
