#pragma once
// PlatformServices for systems without macOS. It answers for "com.apple.Notes"
// from the stand-in Notes library's state (<library>/app.json and
// <library>/runtime-state.json), opens files and URLs through QDesktopServices
// and reports no iCloud ubiquity. Any other bundle identifier is neither
// running nor installed.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "tools/PlatformServices.h"

namespace quillmere {

class StandinPlatformServices final : public PlatformServices {
public:
    explicit StandinPlatformServices(std::string libraryDirectory);

    // QUILLMERE_NOTES_LIBRARY when set, otherwise <applicationDir>/sample-library.
    static std::string defaultLibrary(std::string_view applicationDir);

    const std::string& libraryDirectory() const noexcept { return library_; }

    bool isApplicationRunning(std::string_view bundleIdentifier) override;
    std::optional<std::string> applicationLocation(std::string_view bundleIdentifier) override;
    QCoro::Task<bool> openApplicationInBackground(std::string applicationPath) override;
    void revealFile(std::string_view path) override;
    bool openFile(std::string_view path) override;
    bool openURL(std::string_view url) override;
    std::optional<bool> isUbiquitousItem(std::string_view directory) override;
    std::string homeDirectory() override;
    std::optional<std::string> desktopDirectory() override;
    std::string temporaryDirectory() override;

private:
    std::string library_;
};

} // namespace quillmere
