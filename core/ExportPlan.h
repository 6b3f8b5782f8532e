#pragma once
// What one export will write, built from a scan: the folders in the order
// they are exported, each with its directory path, the path the user reads,
// the notes that go into it and the names its subfolders took; plus the
// folders left out and why.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ScanRecords.h"

namespace quillmere {

struct ExportPlan {
    struct Folder {
        // The folder's id from the scan.
        std::string id;
        // Directory names from the top of the export down to this folder: the
        // account's directory first, this folder's own last. Each is one safe
        // path component, unique among its siblings.
        std::vector<std::string> path;
        // The account name and the folder names as Notes shows them, joined
        // with " / ". Accounts that share a name start with their directory
        // name instead ("iCloud 2"), and sibling folders whose names look the
        // same (equal once composed, as the NFC and NFD spellings of "Café")
        // are shown by their directory names ("Café", "Café 2"), so that the
        // report tells them apart as the folders on disk do.
        std::string displayPath;
        // The notes to export here, in Notes' order, without notes placed in an earlier folder.
        std::vector<ScanNote> notes;
        // The scan's listing error for this folder.
        std::optional<std::string> error;
        // The directory names of this folder's exported child folders, in order.
        std::vector<std::string> childNames;

        // The folder's directory below the top of the export: `path` joined with "/".
        std::string directory() const;

        bool operator==(const Folder&) const = default;
    };

    // Parents before their children, siblings and accounts in Notes' order.
    std::vector<Folder> folders;
    // Accounts in the scan, including those without folders.
    std::int64_t accountCount = 0;
    // One line per folder left out, in the order met, e.g. "iCloud / Recently Deleted (Recently Deleted)".
    std::vector<std::string> skipped;
    // The notes of the skipped Recently Deleted folders (their own notes only).
    std::int64_t skippedNoteCount = 0;

    // An empty plan.
    ExportPlan() = default;

    // The plan for `scan`. Recently Deleted folders are exported only when
    // `includeRecentlyDeleted`; smart folders never are. Never fails: folders
    // that do not fit the tree (a parent that does not exist, a folder that is
    // its own parent, parents that form a loop) are exported as top-level
    // folders. A folder id is planned once in the whole export, where it comes
    // first: a folder whose parent is in another account is listed in both.
    ExportPlan(const ScanResult& scan, bool includeRecentlyDeleted);

    // True when `name`, trimmed of tabs and spaces (Zs) at both ends and
    // lower-cased (full mapping, no locale), is canonically equivalent to one
    // of the names Notes gives its Recently Deleted folder in its languages.
    static bool isRecentlyDeleted(std::string_view name);

    // Notes in all folders, locked ones included.
    std::int64_t noteCount() const;
    // Notes in all folders that are locked.
    std::int64_t lockedCount() const;
    // Folders to export.
    std::int64_t folderCount() const;

    bool operator==(const ExportPlan&) const = default;
};

} // namespace quillmere
