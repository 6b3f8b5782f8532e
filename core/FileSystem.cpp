#include "core/FileSystem.h"

#include <cerrno>
#include <system_error>

namespace quillmere {

std::optional<std::vector<std::uint8_t>> FileSystem::readStart(const std::filesystem::path& path,
                                                               std::size_t size) noexcept {
    auto bytes = readFile(path);
    if (bytes && bytes->size() > size) {
        bytes->resize(size);
    }
    return bytes;
}

void FileSystem::holdRoot(const std::filesystem::path&) {}

void FileSystem::flush(const std::filesystem::path&) {}

bool FileSystem::removeEntry(const std::filesystem::path&, const std::filesystem::path&) noexcept {
    return false;
}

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
