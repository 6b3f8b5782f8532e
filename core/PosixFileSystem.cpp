#include "core/PosixFileSystem.h"

#include "core/Descriptor.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <system_error>
#include <unistd.h>
#include <utility>

#ifdef __APPLE__
#include <sys/attr.h>
#include <sys/clonefile.h>
#endif
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

namespace quillmere {

namespace {

[[noreturn]] void throwErrno(int error) {
    // The description is the platform's own text for the error, as the report shows it.
    throw std::system_error(error, std::generic_category());
}

constexpr int directoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The components of a path below the export's top, each a plain name. A
// component that could leave the top ("..", ".", an absolute part) is refused.
bool plainComponents(const std::filesystem::path& relative, std::vector<std::string>& components) {
    for (const auto& part : relative) {
        const std::string name = part.string();
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
            return false;
        }
        components.push_back(name);
    }
    return true;
}

// The directory `base` (opened as named: the caller chose it) and then each
// component of `relative` opened without following a link. With
// `createMissing`, a missing component is made with mode 0700 on the way.
// When `held` is open, it stands for `base` (the export's top, opened once).
Descriptor openDirectory(const std::filesystem::path& base, int held, const std::vector<std::string>& components,
                         std::size_t count, bool createMissing) {
    Descriptor current(held >= 0 ? ::fcntl(held, F_DUPFD_CLOEXEC, 0)
                                 : ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!current) {
        throwErrno(errno);
    }
    for (std::size_t i = 0; i < count; ++i) {
        const char* name = components[i].c_str();
        int fd = ::openat(current.get(), name, directoryFlags);
        if (fd < 0 && errno == ENOENT && createMissing) {
            if (::mkdirat(current.get(), name, FileSystem::directoryMode) != 0 && errno != EEXIST) {
                throwErrno(errno);
            }
            fd = ::openat(current.get(), name, directoryFlags);
            if (fd >= 0) {
                ::fchmod(fd, FileSystem::directoryMode);
            }
        }
        if (fd < 0) {
            throwErrno(errno);
        }
        current.reset(fd);
    }
    return current;
}

// The directory that holds the last component of `relative`, and that
// component's name.
struct Parent {
    Descriptor directory;
    std::string name;
};

Parent openParent(const std::filesystem::path& base, int held, const std::filesystem::path& relative,
                  bool createMissing) {
    std::vector<std::string> components;
    if (!plainComponents(relative, components) || components.empty()) {
        throwErrno(EINVAL);
    }
    Parent parent{openDirectory(base, held, components, components.size() - 1, createMissing), components.back()};
    return parent;
}

timespec toTimespec(std::chrono::system_clock::time_point instant) {
    const auto since = instant.time_since_epoch();
    auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
    timespec result{};
    result.tv_sec = static_cast<time_t>(seconds.count());
    result.tv_nsec = static_cast<long>(nanoseconds.count());
    return result;
}

// The dates of an open entry. The modification date through futimens; the
// creation date only on macOS, where fsetattrlist can set it. Linux has no
// call that sets a file's birth time (statx only reads it), so there the
// creation date is left as the file system recorded it.
bool applyDates(int fd, const FileSystem::Dates& dates) {
    bool ok = true;
    if (dates.modified) {
        const timespec times[2] = {{0, UTIME_OMIT}, toTimespec(*dates.modified)};
        ok = ::futimens(fd, times) == 0 && ok;
    }
#ifdef __APPLE__
    if (dates.created) {
        attrlist attributes{};
        attributes.bitmapcount = ATTR_BIT_MAP_COUNT;
        attributes.commonattr = ATTR_CMN_CRTIME;
        timespec created = toTimespec(*dates.created);
        ok = ::fsetattrlist(fd, &attributes, &created, sizeof created, 0) == 0 && ok;
    }
#endif
    return ok;
}

// Creates the new file `name` in `directory` with mode 0600 exactly (the
// umask may only narrow the mode given to openat).
Descriptor createNewFile(int directory, const std::string& name) {
    Descriptor file(
        ::openat(directory, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, FileSystem::fileMode));
    if (!file) {
        throwErrno(errno);
    }
    ::fchmod(file.get(), FileSystem::fileMode);
    return file;
}

// The bytes of a regular file, all of them or its first `limit`; none for
// anything else or on a read error. O_NONBLOCK: a FIFO put in the file's
// place must not stall the export.
std::optional<std::vector<std::uint8_t>> readRegularFile(const std::filesystem::path& path,
                                                         std::optional<std::size_t> limit) noexcept {
    Descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    try {
        std::vector<std::uint8_t> bytes(limit ? *limit : static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 0));
        std::size_t filled = 0;
        for (;;) {
            if (filled == bytes.size()) {
                if (limit) {
                    break;
                }
                bytes.resize(bytes.size() + 4096); // the file may have grown
            }
            const ssize_t got = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                return std::nullopt;
            }
            if (got == 0) {
                break;
            }
            filled += static_cast<std::size_t>(got);
        }
        bytes.resize(filled);
        return bytes;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

std::optional<FileSystem::Status> PosixFileSystem::linkStatus(const std::filesystem::path& path) noexcept {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    Status status;
    status.size = info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    status.linkCount = static_cast<std::uint64_t>(info.st_nlink);
    if (S_ISREG(info.st_mode)) {
        status.type = EntryType::regularFile;
    } else if (S_ISDIR(info.st_mode)) {
        status.type = EntryType::directory;
    } else if (S_ISLNK(info.st_mode)) {
        status.type = EntryType::symbolicLink;
    }
    return status;
}

std::optional<std::filesystem::path> PosixFileSystem::resolvedPath(const std::filesystem::path& path) noexcept {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return std::nullopt;
    }
    try {
        std::filesystem::path result(resolved);
        std::free(resolved);
        return result;
    } catch (...) {
        std::free(resolved);
        return std::nullopt;
    }
}

std::optional<std::vector<std::uint8_t>> PosixFileSystem::readFile(const std::filesystem::path& path) noexcept {
    return readRegularFile(path, std::nullopt);
}

bool PosixFileSystem::removeFile(const std::filesystem::path& path) noexcept {
    return ::unlink(path.c_str()) == 0;
}

std::optional<std::vector<std::uint8_t>> PosixFileSystem::readStart(const std::filesystem::path& path,
                                                                    std::size_t size) noexcept {
    return readRegularFile(path, size);
}

void PosixFileSystem::holdRoot(const std::filesystem::path& root) {
    Descriptor opened(::open(root.c_str(), directoryFlags));
    if (!opened) {
        throwErrno(errno);
    }
    heldRoot_ = std::move(opened);
    heldRootPath_ = root;
}

void PosixFileSystem::releaseRoot() noexcept {
    heldRoot_.reset();
    heldRootPath_.clear();
}

int PosixFileSystem::heldFor(const std::filesystem::path& base) const noexcept {
    return heldRoot_ && base == heldRootPath_ ? heldRoot_.get() : -1;
}

bool PosixFileSystem::removeEntry(const std::filesystem::path& base, const std::filesystem::path& relative) noexcept {
    try {
        Parent parent = openParent(base, heldFor(base), relative, false);
        if (::unlinkat(parent.directory.get(), parent.name.c_str(), 0) == 0) {
            return true;
        }
        return (errno == EISDIR || errno == EPERM) &&
               ::unlinkat(parent.directory.get(), parent.name.c_str(), AT_REMOVEDIR) == 0;
    } catch (...) {
        return false;
    }
}

void PosixFileSystem::gainedEntry(const std::filesystem::path& base, const std::filesystem::path& relative) {
    unflushed_.emplace(base, relative);
}

void PosixFileSystem::createDirectory(const std::filesystem::path& base, const std::filesystem::path& relative) {
    Parent parent = openParent(base, heldFor(base), relative, true);
    // The missing directories on the way were made too: each one's parent
    // gained it.
    for (std::filesystem::path above = relative.parent_path();; above = above.parent_path()) {
        gainedEntry(base, above);
        if (above.empty()) {
            break;
        }
    }
    if (::mkdirat(parent.directory.get(), parent.name.c_str(), directoryMode) != 0) {
        throwErrno(errno);
    }
    Descriptor created(::openat(parent.directory.get(), parent.name.c_str(), directoryFlags));
    if (created) {
        ::fchmod(created.get(), directoryMode);
    }
}

ssize_t PosixFileSystem::writeSome(int fd, const void* data, std::size_t size) noexcept {
    return ::write(fd, data, size);
}

// fsync hands the data and attributes to the drive. On macOS the drive may
// keep them in its cache, and lose or reorder them at a power cut; F_FULLFSYNC
// also flushes that cache, for everything fsync'd before, so it is needed only
// once for many files. A file system that does not support it gets a plain
// fsync. Elsewhere fsync itself flushes the drive's cache.
int PosixFileSystem::sync(int fd, bool drive) noexcept {
#ifdef F_FULLFSYNC
    if (drive && ::fcntl(fd, F_FULLFSYNC) == 0) {
        return 0;
    }
#else
    (void)drive;
#endif
    int result;
    do {
        result = ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

int PosixFileSystem::writeAll(int fd, const std::uint8_t* data, std::size_t size) noexcept {
    std::size_t written = 0;
    while (written < size) {
        const std::size_t chunk = std::min<std::size_t>(size - written, SSIZE_MAX);
        const ssize_t count = writeSome(fd, data + written, chunk);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return count < 0 ? errno : EIO;
        }
        written += static_cast<std::size_t>(count);
    }
    return 0;
}

void PosixFileSystem::writeFile(const std::filesystem::path& base, const std::filesystem::path& relative,
                                std::span<const std::uint8_t> bytes, const Dates& dates) {
    Parent parent = openParent(base, heldFor(base), relative, false);
    Descriptor file = createNewFile(parent.directory.get(), parent.name);
    int error = writeAll(file.get(), bytes.data(), bytes.size());
    if (error == 0) {
        applyDates(file.get(), dates);
        error = sync(file.get(), false);
    }
    if (error == 0 && file.close() != 0) {
        error = errno;
    }
    if (error != 0) {
        file.reset();
        ::unlinkat(parent.directory.get(), parent.name.c_str(), 0);
        throwErrno(error);
    }
    gainedEntry(base, relative.parent_path());
}

namespace {

// Whether a rename that must not replace anything was refused for the flag
// that says so rather than for the move itself: a file system without that
// operation (exFAT, FAT, SMB and NFS shares) answers ENOTSUP or EINVAL, and
// a kernel without the call ENOSYS.
bool noReplaceRefused(int error) {
    // (ENOTSUP and EOPNOTSUPP are one number on Linux, two on macOS.)
    constexpr int refusals[] = {EINVAL, ENOSYS, ENOTSUP, EOPNOTSUPP};
    return std::find(std::begin(refusals), std::end(refusals), error) != std::end(refusals);
}

// A file system without hard links: linkat answers one of these.
bool noHardLinks(int error) {
    constexpr int refusals[] = {EPERM, ENOTSUP, EOPNOTSUPP, EMLINK};
    return std::find(std::begin(refusals), std::end(refusals), error) != std::end(refusals);
}

// The move where no rename can refuse to replace: a new hard link, which
// never replaces anything (EEXIST), then the old name goes. A file system
// without hard links is handled like another volume (EXDEV): the caller
// copies instead.
void linkIntoPlace(const std::filesystem::path& from, int directory, const std::string& name) {
    if (::linkat(AT_FDCWD, from.c_str(), directory, name.c_str(), 0) != 0) {
        const int error = errno;
        throwErrno(noHardLinks(error) ? EXDEV : error);
    }
    ::unlink(from.c_str());
}

} // namespace

void PosixFileSystem::renameFile(const std::filesystem::path& from, const std::filesystem::path& base,
                                 const std::filesystem::path& relative) {
    Parent parent = openParent(base, heldFor(base), relative, false);
    // Someone else wrote the file (the export script): its data is flushed
    // here, once it is in place.
    const auto flushMoved = [&] {
        gainedEntry(base, relative.parent_path());
        Descriptor moved(
            ::openat(parent.directory.get(), parent.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        const int error = moved ? sync(moved.get(), false) : errno;
        if (error != 0) {
            throwErrno(error);
        }
    };
    if (renameNoReplace(from, parent.directory.get(), parent.name) == 0) {
        flushMoved();
        return;
    }
    if (!noReplaceRefused(errno)) {
        throwErrno(errno);
    }
    linkIntoPlace(from, parent.directory.get(), parent.name);
    flushMoved();
}

int PosixFileSystem::renameNoReplace(const std::filesystem::path& from, int directory,
                                     const std::string& name) noexcept {
#if defined(__APPLE__)
    return ::renameatx_np(AT_FDCWD, from.c_str(), directory, name.c_str(), RENAME_EXCL);
#elif defined(__linux__) && defined(RENAME_NOREPLACE)
    return ::renameat2(AT_FDCWD, from.c_str(), directory, name.c_str(), RENAME_NOREPLACE);
#else
    (void)from;
    (void)directory;
    (void)name;
    errno = ENOSYS;
    return -1;
#endif
}

void PosixFileSystem::copyFile(const std::filesystem::path& from, const std::filesystem::path& base,
                               const std::filesystem::path& relative) {
    Descriptor source(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!source) {
        throwErrno(errno);
    }
    struct stat info {};
    if (::fstat(source.get(), &info) != 0) {
        throwErrno(errno);
    }
    if (!S_ISREG(info.st_mode)) {
        throwErrno(EINVAL);
    }
    Parent parent = openParent(base, heldFor(base), relative, false);
    Descriptor target = createNewFile(parent.directory.get(), parent.name);
    int error = copyContent(source.get(), target.get());
    if (error == 0) {
        error = sync(target.get(), false);
    }
    if (error == 0 && target.close() != 0) {
        error = errno;
    }
    if (error != 0) {
        target.reset();
        ::unlinkat(parent.directory.get(), parent.name.c_str(), 0);
        throwErrno(error);
    }
    gainedEntry(base, relative.parent_path());
}

int PosixFileSystem::copyContent(int source, int target) noexcept {
    std::vector<std::uint8_t> buffer;
    try {
        buffer.resize(readBufferSize(source));
    } catch (...) {
        return ENOMEM;
    }
    off_t offset = 0;
    for (;;) {
        const ssize_t got = ::pread(source, buffer.data(), buffer.size(), offset);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return errno;
        }
        if (got == 0) {
            return 0;
        }
        if (const int error = writeAll(target, buffer.data(), static_cast<std::size_t>(got)); error != 0) {
            return error;
        }
        offset += got;
    }
}

Descriptor PosixFileSystem::openFile(const std::filesystem::path& base, const std::filesystem::path& relative) {
    Parent parent = openParent(base, heldFor(base), relative, false);
    Descriptor file(
        ::openat(parent.directory.get(), parent.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file) {
        throwErrno(errno);
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        throwErrno(errno);
    }
    if (!S_ISREG(info.st_mode)) {
        throwErrno(EINVAL);
    }
    return file;
}

namespace {

// Errors that say only that this pair of files can't share blocks: another
// volume, or a file system without clones. The content is copied instead.
bool cloneUnavailable(int error) {
    return error == EXDEV || error == ENOTSUP || error == EOPNOTSUPP || error == ENOTTY || error == EINVAL ||
           error == EBADF || error == ENOSYS || error == EPERM;
}

} // namespace

bool PosixFileSystem::cloneFile(int source, const std::filesystem::path& base, const std::filesystem::path& relative,
                                const Dates& dates) {
    Parent parent = openParent(base, heldFor(base), relative, false);
    const int directory = parent.directory.get();
    const char* name = parent.name.c_str();
    bool cloned = false;
    Descriptor target;
#ifdef __APPLE__
    // A clone takes the source's mode and extended attributes; the mode is
    // set again below. The source is never followed: it is an open file.
    if (::fclonefileat(source, directory, name, 0) == 0) {
        target.reset(::openat(directory, name, O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!target) {
            const int error = errno;
            ::unlinkat(directory, name, 0);
            throwErrno(error);
        }
        cloned = true;
    } else if (!cloneUnavailable(errno)) {
        throwErrno(errno);
    }
#endif
    if (!cloned) {
        target = createNewFile(directory, name);
        int error = 0;
#ifdef __linux__
        // A reflink where the file system has them (btrfs, xfs); it shares
        // data only, so mode and dates are set here as for a copy.
        if (::ioctl(target.get(), FICLONE, source) == 0) {
            cloned = true;
        } else if (!cloneUnavailable(errno)) {
            error = errno;
        }
#endif
        if (!cloned && error == 0) {
            error = copyContent(source, target.get());
        }
        if (error != 0) {
            target.reset();
            ::unlinkat(directory, name, 0);
            throwErrno(error);
        }
    }
    ::fchmod(target.get(), fileMode);
    applyDates(target.get(), dates);
#ifdef __linux__
    // An update clones thousands of files: the flush syncs them together.
    int error = 0;
    unsyncedClones_.insert(base);
#else
    int error = sync(target.get(), false);
#endif
    if (error == 0 && target.close() != 0) {
        error = errno;
    }
    if (error != 0) {
        target.reset();
        ::unlinkat(directory, name, 0);
        throwErrno(error);
    }
    gainedEntry(base, relative.parent_path());
    return cloned;
}

bool PosixFileSystem::setAttributes(const std::filesystem::path& base, const std::filesystem::path& relative,
                                    unsigned mode, const Dates& dates) noexcept {
    try {
        Parent parent = openParent(base, heldFor(base), relative, false);
        Descriptor entry(
            ::openat(parent.directory.get(), parent.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!entry) {
            return false;
        }
        bool ok = ::fchmod(entry.get(), static_cast<mode_t>(mode)) == 0;
        ok = applyDates(entry.get(), dates) && ok;
        // The new attributes go to the drive as the file's data did.
        ok = sync(entry.get(), false) == 0 && ok;
        return ok;
    } catch (...) {
        return false;
    }
}

void PosixFileSystem::flush(const std::filesystem::path& base) {
    const int held = heldFor(base);
    Descriptor top(held >= 0 ? ::fcntl(held, F_DUPFD_CLOEXEC, 0)
                             : ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top) {
        throwErrno(errno);
    }
    int error = 0;
    if (unsyncedClones_.erase(base) > 0) {
#ifdef __linux__
        // The data of the files cloned below `base`, all at once: syncfs
        // waits for the whole file system's writeback and reports its errors.
        if (::syncfs(top.get()) != 0) {
            error = errno;
        }
#endif
    }
    for (auto entry = unflushed_.begin(); entry != unflushed_.end();) {
        if (entry->first != base) {
            ++entry;
            continue;
        }
        std::vector<std::string> components;
        if (plainComponents(entry->second, components)) {
            try {
                Descriptor directory = openDirectory(base, held, components, components.size(), false);
                error = error != 0 ? error : sync(directory.get(), false);
            } catch (const std::system_error& failure) {
                // A directory that is gone has nothing left to keep.
                if (failure.code().value() != ENOENT) {
                    error = error != 0 ? error : failure.code().value();
                }
            }
        }
        entry = unflushed_.erase(entry);
    }
    // Last, the drive's cache, for all that was handed to it above and before.
    error = error != 0 ? error : sync(top.get(), true);
    if (error != 0) {
        throwErrno(error);
    }
}

} // namespace quillmere
