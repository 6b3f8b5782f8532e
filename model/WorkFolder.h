#pragma once
// The run's private work folder in the temporary directory, where the export
// script saves attachment files: its lock, its removal, and the sweep at
// start that removes what a Quillmere that was killed left behind.
//
// A run holds an exclusive flock on the lock file inside its work folder for
// as long as the run goes; the lock ends with the process, however it ends.
// So a work folder whose lock can be taken belongs to no running Quillmere.
// The folder is made under a staging name that the sweep never touches,
// locked there, and only then renamed to its own name: no folder of a live
// run is ever under its own name without its lock held. The sweep reads
// lock files only (flock needs no write access), and changes nothing of a
// folder whose lock is held.
#include "core/Descriptor.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace quillmere::WorkFolder {

inline constexpr std::string_view prefix = "Quillmere-";
inline constexpr std::string_view lockFileName = ".lock";

// Ends the name of a work folder while it is being made.
inline constexpr std::string_view stagingSuffix = ".making";

// Creates the lock file in `folder` (read-only, 0400) and takes its lock;
// nothing when either fails. The lock lasts as long as the descriptor.
std::optional<Descriptor> lock(const std::filesystem::path& folder) noexcept;

// Locks the new, empty folder `staging` and renames it to `folder`, which
// must not exist; gives the lock, or nothing (and removes `staging`) when a
// step fails.
std::optional<Descriptor> lockAndPublish(const std::filesystem::path& staging,
                                         const std::filesystem::path& folder) noexcept;

// Removes the folder and everything in it; links inside are removed, never
// followed. Failures are ignored.
void remove(const std::filesystem::path& folder) noexcept;

// The first mount a run records is in ".mount", each further one in
// ".mount-2", ".mount-3", ...: one path a file, so a path is never cut.
inline constexpr std::string_view mountFileName = ".mount";
// The most mounts one work folder records.
inline constexpr int mountRecordLimit = 8;

// Records in the run's work folder where a disk image it attached is mounted
// (the new export's, and an earlier export's it reads), so that a later start
// can eject a volume that a killed run left open. False when it could not be
// written.
bool recordMount(const std::filesystem::path& folder, const std::filesystem::path& mountPoint) noexcept;

// Removes the stale work folders in `temporaryDirectory`: entries named
// "Quillmere-" and an upper-case UUID that are directories (not links),
// owned by this user, with mode 0700, and whose lock no process holds (or
// that have no lock file). Gives how many it removed; the mount points they
// recorded are added to `strandedMounts` when it is given.
std::size_t removeStale(const std::filesystem::path& temporaryDirectory,
                        std::vector<std::filesystem::path>* strandedMounts = nullptr) noexcept;

} // namespace quillmere::WorkFolder
