#pragma once
// Where the outside tools and the application's resources are. The
// application runs the system's tools: on macOS the real ones, with the app
// bundle's Contents/Resources; elsewhere there are none, and the stand-ins
// installed beside the application executable take their place, with
// <application dir>/Resources. Tests run the stand-ins on every system, so a
// test on a Mac never drives that Mac's Notes or disk-image tool.
#include <string>
#include <string_view>

namespace quillmere {

// Which tools a program runs: the system's, or the stand-ins beside it. The
// stand-ins are the tests' one override, given together to the tool paths
// and to the platform services (makePlatformServices).
enum class ToolSource { system, standins };

struct ToolPaths {
    std::string scriptHost;    // osascript
    std::string diskImageTool; // hdiutil
    std::string fileVaultTool; // fdesetup
    std::string resources;     // the folder holding "Scripts"

    // The paths for a program whose executable lives in applicationDir
    // (QCoreApplication::applicationDirPath()).
    static ToolPaths forApplication(std::string_view applicationDir, ToolSource source = ToolSource::system);
};

} // namespace quillmere
