#pragma once
// Where the outside tools and the application's resources are. On macOS the
// tools are the system's and the resources are the app bundle's
// Contents/Resources; elsewhere the tools are the stand-ins installed beside
// the application executable and the resources are <application dir>/Resources.
#include <string>
#include <string_view>

namespace quillmere {

struct ToolPaths {
    std::string scriptHost;    // osascript
    std::string diskImageTool; // hdiutil
    std::string fileVaultTool; // fdesetup
    std::string resources;     // the folder holding "Scripts"

    // The paths for an application whose executable lives in applicationDir
    // (QCoreApplication::applicationDirPath()).
    static ToolPaths forApplication(std::string_view applicationDir);
};

} // namespace quillmere
