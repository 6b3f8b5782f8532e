#pragma once
// A temporary export and work folder for each test, a file system that fails
// on demand, and small readers for what landed on disk.

#include "core/PosixFileSystem.h"
#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace quillmere::testing {

namespace fs = std::filesystem;

inline void writeBytes(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline unsigned modeOf(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return 0;
    }
    return info.st_mode & 07777;
}

inline std::chrono::system_clock::time_point modificationOf(const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

// The names in a directory, sorted.
inline std::vector<std::string> entriesOf(const fs::path& directory) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(directory, ec)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The real file system with faults put in on demand: writes that stop with an
// error after a number of bytes or that go out a few bytes at a time, and
// errors from directory creation, file creation and renames. A rename can
// also answer EXDEV, as between two volumes, so that the copy runs.
class FailingFileSystem : public PosixFileSystem {
public:
    // Writes fail with `writeError` once this many bytes went out in total.
    std::optional<std::size_t> failAfterBytes;
    int writeError = ENOSPC;
    // Each write call takes at most this many bytes.
    std::optional<std::size_t> shortWrites;
    // createDirectory, writeFile and renameFile fail with these errors when set.
    std::optional<int> createDirectoryError;
    std::optional<int> writeFileError;
    std::optional<int> renameError;
    // The no-replace rename itself fails with this error, as on a file
    // system that refuses its flag; renameFile then moves the file its own way.
    std::optional<int> noReplaceError;
    // When set, only the writes of files it picks are cut by failAfterBytes
    // (counted per file); others go through whole.
    std::function<bool(const fs::path&)> failWriteOf;

    // Flushes fail with this error when set.
    std::optional<int> syncError;

    std::size_t bytesWritten = 0;
    int renames = 0;
    int copies = 0;
    // Every flush, in order: the inode flushed, and whether the drive's cache was asked too.
    std::vector<std::pair<ino_t, bool>> syncs;

    void createDirectory(const fs::path& base, const fs::path& relative) override {
        if (createDirectoryError) {
            throw std::system_error(*createDirectoryError, std::generic_category());
        }
        PosixFileSystem::createDirectory(base, relative);
    }
    void writeFile(const fs::path& base, const fs::path& relative, std::span<const std::uint8_t> bytes,
                   const Dates& dates) override {
        if (writeFileError) {
            throw std::system_error(*writeFileError, std::generic_category());
        }
        struct Unpick {
            bool& picked;
            ~Unpick() { picked = true; }
        } unpick{picked_};
        if (failWriteOf) {
            picked_ = failWriteOf(relative);
            bytesWritten = 0;
        }
        PosixFileSystem::writeFile(base, relative, bytes, dates);
    }
    void renameFile(const fs::path& from, const fs::path& base, const fs::path& relative) override {
        ++renames;
        if (renameError) {
            throw std::system_error(*renameError, std::generic_category());
        }
        PosixFileSystem::renameFile(from, base, relative);
    }
    void copyFile(const fs::path& from, const fs::path& base, const fs::path& relative) override {
        ++copies;
        PosixFileSystem::copyFile(from, base, relative);
    }

protected:
    int renameNoReplace(const fs::path& from, int directory, const std::string& name) noexcept override {
        if (noReplaceError) {
            errno = *noReplaceError;
            return -1;
        }
        return PosixFileSystem::renameNoReplace(from, directory, name);
    }
    ssize_t writeSome(int fd, const void* data, std::size_t size) noexcept override {
        if (shortWrites) {
            size = std::min(size, *shortWrites);
        }
        if (failAfterBytes && picked_) {
            if (bytesWritten >= *failAfterBytes) {
                errno = writeError;
                return -1;
            }
            size = std::min(size, *failAfterBytes - bytesWritten);
        }
        const ssize_t count = PosixFileSystem::writeSome(fd, data, size);
        if (count > 0) {
            bytesWritten += static_cast<std::size_t>(count);
        }
        return count;
    }

    int sync(int fd, bool drive) noexcept override {
        struct stat info {};
        ::fstat(fd, &info);
        syncs.emplace_back(info.st_ino, drive);
        return syncError ? *syncError : PosixFileSystem::sync(fd, drive);
    }

private:
    bool picked_ = true;
};

} // namespace quillmere::testing
