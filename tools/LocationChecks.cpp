#include "tools/LocationChecks.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "core/UnicodeText.h"
#include "tools/PlatformServices.h"
#include "tools/ProcessRunner.h"
#include "tools/ToolText.h"

namespace quillmere {

std::optional<std::string> placeProblem(const std::filesystem::path& folder) {
    const std::string quoted = "\u201C" + folder.string() + "\u201D";
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return "The folder " + quoted +
                   " doesn't exist, so Quillmere can't create the export there. Choose "
                   "another place.";
        }
        return "Quillmere can't reach the folder " + quoted + " (" + std::strerror(errno) + "). Choose another place.";
    }
    if (!S_ISDIR(info.st_mode)) {
        return quoted + " is a file, not a folder, so Quillmere can't create the export in it. Choose another "
                        "place.";
    }
    // Permission bits alone do not tell: the administrator passes them, and
    // a read-only volume or a system folder refuses anyway.
    std::string probe = (folder / ".Quillmere-check-XXXXXX").string();
    if (::mkdtemp(probe.data()) == nullptr) {
        const int error = errno;
        return "Quillmere can't create anything in the folder " + quoted + " (" + std::strerror(error) +
               "). Choose another place.";
    }
    ::rmdir(probe.c_str());
    return std::nullopt;
}

namespace {

constexpr std::string_view mobileDocuments = "/Library/Mobile Documents";
constexpr std::string_view cloudStorage = "/Library/CloudStorage/";

// The path with "." and ".." removed, then with symbolic links resolved as far
// as the path exists, in NFC. Location and home go through the same steps, so
// a home reached through a link still matches.
std::string resolvedPath(std::string_view path) {
    std::filesystem::path standardised = std::filesystem::path(path).lexically_normal();
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(standardised, error);
    if (error) {
        resolved = standardised;
    }
    std::string text = resolved.string();
    // Keep no trailing separator ("/a/b/" and "/a/b" are one place), except for the root.
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
#if defined(__APPLE__)
    // As NSURL does: /private/var/... is /var/... when that exists.
    constexpr std::string_view privatePrefix = "/private/";
    if (text.starts_with(privatePrefix)) {
        std::string without = text.substr(privatePrefix.size() - 1);
        if (std::filesystem::exists(without, error)) {
            text = std::move(without);
        }
    }
#endif
    return UnicodeText::toNFC(text);
}

std::string parentDirectory(std::string_view location) {
    std::filesystem::path path(location);
    while (path.has_relative_path() && path.filename().empty()) {
        path = path.parent_path(); // "/a/b/" names /a/b
    }
    return path.parent_path().string();
}

} // namespace

std::string syncWarning(std::string_view service) {
    if (service == iCloudDriveService) {
        return std::string(iCloudDriveWarning);
    }
    return "This location is synced by " + std::string(service) + ", so the export will be uploaded there.";
}

std::optional<std::string> syncService(std::string_view location, PlatformServices& platform) {
    const std::string path = resolvedPath(location);
    const std::string home = resolvedPath(platform.homeDirectory());

    if (path.starts_with(home + std::string(mobileDocuments))) {
        return std::string(iCloudDriveService);
    }
    const std::string storage = home + std::string(cloudStorage);
    if (path.starts_with(storage)) {
        std::string_view rest = std::string_view(path).substr(storage.size());
        while (rest.starts_with('/')) {
            rest.remove_prefix(1);
        }
        const std::string_view provider = rest.substr(0, rest.find('/'));
        if (provider.starts_with("Dropbox")) {
            return "Dropbox";
        }
        if (provider.starts_with("OneDrive")) {
            return "OneDrive";
        }
        if (provider.starts_with("GoogleDrive")) {
            return "Google Drive";
        }
        if (provider.starts_with("Box")) {
            return "Box";
        }
        return "a cloud storage service";
    }
    if (path.find("/Dropbox/") != std::string::npos || path.ends_with("/Dropbox")) {
        return "Dropbox";
    }
    // The location itself, not the resolved path, as the system manages it.
    const std::optional<bool> ubiquitous = platform.isUbiquitousItem(parentDirectory(location));
    if (ubiquitous && *ubiquitous) {
        return std::string(iCloudDriveService);
    }
    return std::nullopt;
}

FileVaultState fileVaultStateFromOutput(std::span<const std::uint8_t> output) {
    const std::string text = ToolText::decodeLossy(output);
    const std::string_view answer = ToolText::trimWhiteSpace(text);
    if (answer == "true") {
        return FileVaultState::on;
    }
    if (answer == "false") {
        return FileVaultState::off;
    }
    return FileVaultState::undetermined;
}

QCoro::Task<FileVaultState> fileVaultState(std::string fileVaultTool) {
    std::vector<std::string> arguments{std::string("isactive")};
    FileVaultState state = FileVaultState::undetermined;
    try {
        const ProcessRunner::Result result = co_await ProcessRunner::run(
            std::move(fileVaultTool), std::move(arguments), std::nullopt, ProcessRunner::fileVaultQueryDeadline);
        // Only what it printed counts, whatever its status.
        state = fileVaultStateFromOutput(result.output);
    } catch (const std::exception&) {
        // A run that fails tells nothing.
    }
    co_return state;
}

QCoro::Task<std::vector<std::string>> locationWarnings(std::string location, bool isImage, std::string fileVaultTool,
                                                       PlatformServices& platform) {
    std::vector<std::string> warnings;
    if (!isImage) {
        if (const auto service = syncService(location, platform)) {
            warnings.push_back(syncWarning(*service));
        }
    }
    if (co_await fileVaultState(std::move(fileVaultTool)) == FileVaultState::off) {
        warnings.emplace_back(fileVaultOffWarning);
    }
    co_return warnings;
}

} // namespace quillmere
