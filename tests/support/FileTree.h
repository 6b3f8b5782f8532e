#pragma once
// Everything below a directory as a test compares it: each entry's type,
// permissions, modification time and content, links never followed.
#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>

namespace quillmere::testing {

struct FileTreeEntry {
    // 'f' a regular file, 'd' a directory, 'l' a symbolic link, '?' anything else.
    char type = '?';
    unsigned permissions = 0;
    // The modification time in nanoseconds since the epoch; 0 for a directory,
    // whose time changes whenever an entry is added.
    std::int64_t modified = 0;
    // A file's bytes, a link's target.
    std::string content;

    bool operator==(const FileTreeEntry&) const = default;
};

// For test failures: the type, permissions, time and the content's size and start.
void PrintTo(const FileTreeEntry& entry, std::ostream* out);

// Relative path ("/"-separated) to entry, for every entry below `root`.
using FileTree = std::map<std::string, FileTreeEntry>;
FileTree fileTree(const std::filesystem::path& root);

} // namespace quillmere::testing
