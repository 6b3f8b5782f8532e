#pragma once
// The run's private work folder in the temporary directory, where the export
// script saves attachment files: its lock, its removal, and the sweep at
// start that removes what a Quillmere that was killed left behind.
//
// A run holds an exclusive flock on the lock file inside its work folder for
// as long as the run goes; the lock ends with the process, however it ends.
// So a work folder whose lock can be taken belongs to no running Quillmere.
#include "core/Descriptor.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

namespace quillmere::WorkFolder {

inline constexpr std::string_view prefix = "Quillmere-";
inline constexpr std::string_view lockFileName = ".lock";

// Creates the lock file in `folder` and takes its lock; nothing when either
// fails. The lock lasts as long as the descriptor.
std::optional<Descriptor> lock(const std::filesystem::path& folder) noexcept;

// Removes the folder and everything in it; links inside are removed, never
// followed. Failures are ignored.
void remove(const std::filesystem::path& folder) noexcept;

// Removes the stale work folders in `temporaryDirectory`: entries named
// "Quillmere-" and an upper-case UUID that are directories (not links),
// owned by this user, with mode 0700, and whose lock no process holds (or
// that have no lock file). Gives how many it removed.
std::size_t removeStale(const std::filesystem::path& temporaryDirectory) noexcept;

} // namespace quillmere::WorkFolder
