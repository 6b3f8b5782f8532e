#pragma once
// Warnings about a chosen export location: synced to a cloud service, or on a
// disk without FileVault. Nothing here reports an error: what can't be
// determined gives no warning.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <qcoro/qcorotask.h>

namespace quillmere {

class PlatformServices;

enum class FileVaultState { on, off, undetermined };

inline constexpr std::string_view iCloudDriveService = "iCloud Drive";
inline constexpr std::string_view iCloudDriveWarning =
    "This location is in iCloud Drive, so the export will sync to iCloud like your other files there.";
inline constexpr std::string_view fileVaultOffWarning =
    "FileVault is off, so the export isn't encrypted on this Mac's disk.";

// "This location is synced by <service>, so the export will be uploaded
// there.", or the iCloud Drive text for "iCloud Drive".
std::string syncWarning(std::string_view service);

// The service that syncs location (an absolute path, which need not exist
// yet), or none. The location and the home directory are both standardised
// and resolved through symbolic links; prefixes compare NFC forms.
std::optional<std::string> syncService(std::string_view location, PlatformServices& platform);

// The FileVault state from fdesetup's standard output.
FileVaultState fileVaultStateFromOutput(std::span<const std::uint8_t> output);

// Runs "<fileVaultTool> isactive"; a failed run is undetermined.
QCoro::Task<FileVaultState> fileVaultState(std::string fileVaultTool);

// What stops the export from being made in `folder`, the folder the chosen
// location lies in, as a sentence that names it: it doesn't exist, it isn't
// a folder, or nothing can be created in it (read-only, no permission, a
// system folder). None when the export can be made there. The last is
// found by trying: a hidden folder is made in it and removed again, so the
// answer holds for every user, the administrator too.
std::optional<std::string> placeProblem(const std::filesystem::path& folder);

// At most two texts, the sync warning (folders only) first, then the FileVault one.
// platform must outlive the call.
QCoro::Task<std::vector<std::string>> locationWarnings(std::string location, bool isImage, std::string fileVaultTool,
                                                       PlatformServices& platform);

} // namespace quillmere
