#include "tools/ToolPaths.h"

#include <filesystem>

namespace quillmere {

namespace {

// The stand-ins are installed beside the application, in the build tree and the install tree alike.
ToolPaths standinsBeside(const std::filesystem::path& dir) {
    ToolPaths paths;
    paths.scriptHost = (dir / "osascript").string();
    paths.diskImageTool = (dir / "hdiutil").string();
    paths.fileVaultTool = (dir / "fdesetup").string();
    paths.resources = (dir / "Resources").string();
    return paths;
}

} // namespace

ToolPaths ToolPaths::forApplication(std::string_view applicationDir, ToolSource source) {
    const std::filesystem::path dir(applicationDir);
#if defined(__APPLE__)
    if (source == ToolSource::system) {
        ToolPaths paths;
        paths.scriptHost = "/usr/bin/osascript";
        paths.diskImageTool = "/usr/bin/hdiutil";
        paths.fileVaultTool = "/usr/bin/fdesetup";
        // The executable is Contents/MacOS/Quillmere; the resources are Contents/Resources.
        const std::filesystem::path bundleResources = (dir / ".." / "Resources").lexically_normal();
        std::error_code error;
        paths.resources = std::filesystem::is_directory(bundleResources, error) ? bundleResources.string()
                                                                                : (dir / "Resources").string();
        return paths;
    }
#else
    (void)source; // the system has no tools of its own: the stand-ins are all there is
#endif
    return standinsBeside(dir);
}

} // namespace quillmere
