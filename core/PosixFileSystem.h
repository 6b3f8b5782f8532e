#pragma once

#include "core/Descriptor.h"
#include "core/FileSystem.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <sys/types.h>
#include <utility>

namespace quillmere {

// The file system of the machine, through POSIX calls. Below `base` it walks
// with directory descriptors (openat with O_DIRECTORY|O_NOFOLLOW), creates
// directories with mkdirat and files with O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC,
// both with their final mode, and writes until every byte is out. The
// export's top, once held, is reached through its open descriptor and never
// by its path again.
//
// Written means on the disk: every file it writes, copies or renames into
// place is flushed (fsync) before the call returns, and flush() flushes the
// directories that gained entries, then the drive's cache (F_FULLFSYNC on
// macOS, where fsync only hands the data to the drive). Flushing each file
// at once is cheap while its descriptor is open; the directories and the
// drive's cache, the costly part, are flushed once per flush().
class PosixFileSystem : public FileSystem {
public:
    std::optional<Status> linkStatus(const std::filesystem::path& path) noexcept override;
    std::optional<std::filesystem::path> resolvedPath(const std::filesystem::path& path) noexcept override;
    std::optional<std::vector<std::uint8_t>> readFile(const std::filesystem::path& path) noexcept override;
    bool removeFile(const std::filesystem::path& path) noexcept override;
    std::optional<std::vector<std::uint8_t>> readStart(const std::filesystem::path& path,
                                                       std::size_t size) noexcept override;

    void holdRoot(const std::filesystem::path& root) override;
    void releaseRoot() noexcept override;

    void createDirectory(const std::filesystem::path& base, const std::filesystem::path& relative) override;
    void writeFile(const std::filesystem::path& base, const std::filesystem::path& relative,
                   std::span<const std::uint8_t> bytes, const Dates& dates) override;
    void renameFile(const std::filesystem::path& from, const std::filesystem::path& base,
                    const std::filesystem::path& relative) override;
    void copyFile(const std::filesystem::path& from, const std::filesystem::path& base,
                  const std::filesystem::path& relative) override;
    Descriptor openFile(const std::filesystem::path& base, const std::filesystem::path& relative) override;
    bool cloneFile(int source, const std::filesystem::path& base, const std::filesystem::path& relative,
                   const Dates& dates) override;
    bool removeEntry(const std::filesystem::path& base, const std::filesystem::path& relative) noexcept override;
    bool setAttributes(const std::filesystem::path& base, const std::filesystem::path& relative, unsigned mode,
                       const Dates& dates) noexcept override;
    void flush(const std::filesystem::path& base) override;

protected:
    // One write(2) call; returns what it wrote or -1 with errno set. Tests
    // override it to cut writes short or fail after some bytes.
    virtual ssize_t writeSome(int fd, const void* data, std::size_t size) noexcept;
    // Flushes what was written through fd to the drive (fsync), and with
    // `drive` also the drive's cache (F_FULLFSYNC where there is one). Gives
    // 0 or the errno value. Tests override it to watch or fail the flushes.
    virtual int sync(int fd, bool drive) noexcept;
    // One rename of `from` to `name` in `directory` that refuses to replace
    // an entry there: renameatx_np with RENAME_EXCL on macOS, renameat2 with
    // RENAME_NOREPLACE on Linux. 0, or -1 with errno set; where the file
    // system refuses the flag itself, renameFile moves the file another way
    // that never replaces anything either. Tests override it to refuse.
    virtual int renameNoReplace(const std::filesystem::path& from, int directory, const std::string& name) noexcept;

private:
    // The held root's descriptor when `base` is its path, else -1.
    int heldFor(const std::filesystem::path& base) const noexcept;

    // Writes all `size` bytes through writeSome, again after EINTR. Gives 0,
    // or the error: errno, or EIO for a write that wrote nothing.
    int writeAll(int fd, const std::uint8_t* data, std::size_t size) noexcept;

    // Copies `source` from its start into `target` through writeAll. Gives 0 or the error.
    int copyContent(int source, int target) noexcept;

    // The directory `relative` below `base` (or one of its ancestors) gained
    // an entry that the next flush must make durable.
    void gainedEntry(const std::filesystem::path& base, const std::filesystem::path& relative);

    Descriptor heldRoot_;
    std::filesystem::path heldRootPath_;
    // Directories with entries not yet flushed: base, then the path below it.
    std::set<std::pair<std::filesystem::path, std::filesystem::path>> unflushed_;
    // Bases below which files were cloned or copied whose data the next
    // flush makes durable all at once (on Linux, where one syncfs of the
    // file system costs far less than a flush of each of thousands of
    // files); elsewhere each is flushed as it is made, and this stays empty.
    std::set<std::filesystem::path> unsyncedClones_;
};

} // namespace quillmere
