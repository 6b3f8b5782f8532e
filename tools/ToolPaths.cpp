#include "tools/ToolPaths.h"

#include <filesystem>

namespace quillmere {

ToolPaths ToolPaths::forApplication(std::string_view applicationDir) {
    const std::filesystem::path dir(applicationDir);
    ToolPaths paths;
#if defined(__APPLE__)
    paths.scriptHost = "/usr/bin/osascript";
    paths.diskImageTool = "/usr/bin/hdiutil";
    paths.fileVaultTool = "/usr/bin/fdesetup";
    // The executable is Contents/MacOS/quillmere; the resources are Contents/Resources.
    const std::filesystem::path bundleResources = (dir / ".." / "Resources").lexically_normal();
    std::error_code error;
    paths.resources =
        std::filesystem::is_directory(bundleResources, error) ? bundleResources.string() : (dir / "Resources").string();
#else
    // The stand-ins are installed beside the application, in the build tree and the install tree alike.
    paths.scriptHost = (dir / "osascript").string();
    paths.diskImageTool = (dir / "hdiutil").string();
    paths.fileVaultTool = (dir / "fdesetup").string();
    paths.resources = (dir / "Resources").string();
#endif
    return paths;
}

} // namespace quillmere
