#include "core/FileSystem.h"

#include <cerrno>
#include <system_error>

namespace quillmere {

void FileSystem::moveFile(const std::filesystem::path& from, const std::filesystem::path& base,
                          const std::filesystem::path& relative) {
    try {
        renameFile(from, base, relative);
        return;
    } catch (const std::system_error& error) {
        // The work folder sits in the temporary directory and the export on
        // another volume (a disk image always): copy, then remove the source.
        if (error.code() != std::error_code(EXDEV, std::generic_category())) {
            throw;
        }
    }
    copyFile(from, base, relative);
    removeFile(from);
}

} // namespace quillmere
