#include "tests/support/FileTree.h"

#include "tests/support/TemporaryDirectory.h"

#include <chrono>

namespace quillmere::testing {

void PrintTo(const FileTreeEntry& entry, std::ostream* out) {
    *out << entry.type << ' ' << std::oct << entry.permissions << std::dec << ' ' << entry.modified << ' '
         << entry.content.size() << " bytes \"" << entry.content.substr(0, 60) << '"';
}

FileTree fileTree(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    FileTree tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& path = it->path();
        const fs::file_status status = fs::symlink_status(path);
        FileTreeEntry entry;
        entry.permissions = static_cast<unsigned>(status.permissions());
        if (fs::is_symlink(status)) {
            entry.type = 'l';
            entry.content = fs::read_symlink(path).string();
        } else if (fs::is_directory(status)) {
            entry.type = 'd';
        } else if (fs::is_regular_file(status)) {
            entry.type = 'f';
            entry.content = readFile(path);
            entry.modified =
                std::chrono::duration_cast<std::chrono::nanoseconds>(fs::last_write_time(path).time_since_epoch())
                    .count();
        }
        tree.emplace(path.lexically_relative(root).generic_string(), std::move(entry));
    }
    return tree;
}

} // namespace quillmere::testing
