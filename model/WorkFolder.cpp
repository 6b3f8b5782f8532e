#include "model/WorkFolder.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace quillmere::WorkFolder {

namespace {

constexpr int directoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// "Quillmere-" and a UUID in its upper-case text form, as a run names its folder.
bool isWorkFolderName(std::string_view name) {
    if (!name.starts_with(prefix)) {
        return false;
    }
    name.remove_prefix(prefix.size());
    if (name.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

// True when no running process holds the lock of the work folder `folder`
// (an open directory). The lock taken to find out is kept in `taken` so that
// nobody can take the folder over while it is removed.
bool isStale(int folder, Descriptor& taken) {
    // Read-only: a lock needs no more, and the lock file stays as it is.
    Descriptor lockFile(
        ::openat(folder, std::string(lockFileName).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!lockFile) {
        return errno == ENOENT; // a folder of a run that died before it locked it
    }
    if (::flock(lockFile.get(), LOCK_EX | LOCK_NB) != 0) {
        return false;
    }
    taken = std::move(lockFile);
    return true;
}

} // namespace

std::optional<Descriptor> lock(const std::filesystem::path& folder) noexcept {
    Descriptor directory(::open(folder.c_str(), directoryFlags));
    if (!directory) {
        return std::nullopt;
    }
    Descriptor lockFile(::openat(directory.get(), std::string(lockFileName).c_str(),
                                 O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0400));
    if (!lockFile || ::flock(lockFile.get(), LOCK_EX | LOCK_NB) != 0) {
        return std::nullopt;
    }
    return lockFile;
}

std::optional<Descriptor> lockAndPublish(const std::filesystem::path& staging,
                                         const std::filesystem::path& folder) noexcept {
    std::optional<Descriptor> locked = lock(staging);
    bool moved = false;
    if (locked) {
#if defined(__APPLE__)
        moved = ::renamex_np(staging.c_str(), folder.c_str(), RENAME_EXCL) == 0;
#elif defined(__linux__) && defined(RENAME_NOREPLACE)
        moved = ::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, folder.c_str(), RENAME_NOREPLACE) == 0;
        if (!moved && (errno == EINVAL || errno == ENOSYS)) {
            // Without a no-replace rename: the name is a new UUID, and a
            // directory rename replaces only an empty directory.
            struct stat existing {};
            moved = ::lstat(folder.c_str(), &existing) != 0 && errno == ENOENT &&
                    ::rename(staging.c_str(), folder.c_str()) == 0;
        }
#else
        struct stat existing {};
        moved = ::lstat(folder.c_str(), &existing) != 0 && errno == ENOENT &&
                ::rename(staging.c_str(), folder.c_str()) == 0;
#endif
    }
    if (!moved) {
        WorkFolder::remove(staging);
        return std::nullopt;
    }
    return locked;
}

void remove(const std::filesystem::path& folder) noexcept {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

namespace {

// The name of the record of the run's `index`th mount, from 1.
std::string mountRecordName(int index) {
    std::string name(mountFileName);
    if (index > 1) {
        name += '-';
        name += std::to_string(index);
    }
    return name;
}

} // namespace

bool recordMount(const std::filesystem::path& folder, const std::filesystem::path& mountPoint) noexcept {
    Descriptor directory(::open(folder.c_str(), directoryFlags));
    if (!directory) {
        return false;
    }
    // The first free name: a record is never replaced.
    Descriptor file;
    for (int index = 1; index <= mountRecordLimit && !file; ++index) {
        try {
            file = Descriptor(::openat(directory.get(), mountRecordName(index).c_str(),
                                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        } catch (...) {
            return false;
        }
        if (!file && errno != EEXIST) {
            return false;
        }
    }
    if (!file) {
        return false;
    }
    const std::string text = mountPoint.string();
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t count = ::write(file.get(), text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        written += static_cast<std::size_t>(count);
    }
    // It must survive the crash it is there for.
    return ::fsync(file.get()) == 0;
}

namespace {

// The mount point recorded in the stale folder's file `name`, if any: an absolute path.
std::optional<std::filesystem::path> recordedMount(int folder, const std::string& name) {
    Descriptor file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file) {
        return std::nullopt;
    }
    char buffer[4096];
    std::string text;
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0 || text.size() > 16 * sizeof buffer) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(count));
    }
    if (text.empty() || text.front() != '/' || text.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    return std::filesystem::path(text);
}

} // namespace

std::size_t removeStale(const std::filesystem::path& temporaryDirectory,
                        std::vector<std::filesystem::path>* strandedMounts) noexcept {
    if (temporaryDirectory.empty()) {
        return 0;
    }
    Descriptor top(::open(temporaryDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top) {
        return 0;
    }
    std::vector<std::string> candidates;
    {
        Descriptor listing(::fcntl(top.get(), F_DUPFD_CLOEXEC, 0));
        DIR* entries = listing ? ::fdopendir(listing.get()) : nullptr;
        if (entries == nullptr) {
            return 0;
        }
        listing.release(); // closedir closes it
        try {
            while (const dirent* entry = ::readdir(entries)) {
                if (isWorkFolderName(entry->d_name)) {
                    candidates.emplace_back(entry->d_name);
                }
            }
        } catch (...) {
        }
        ::closedir(entries);
    }

    std::size_t removed = 0;
    for (const std::string& name : candidates) {
        struct stat named {};
        if (::fstatat(top.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(named.st_mode) ||
            named.st_uid != ::geteuid() || (named.st_mode & 07777) != 0700) {
            continue;
        }
        Descriptor folder(::openat(top.get(), name.c_str(), directoryFlags));
        struct stat opened {};
        if (!folder || ::fstat(folder.get(), &opened) != 0 || opened.st_dev != named.st_dev ||
            opened.st_ino != named.st_ino) {
            continue;
        }
        Descriptor taken;
        if (!isStale(folder.get(), taken)) {
            continue;
        }
        try {
            // Records are made in order of their names; one that couldn't
            // be written is still there, empty, so the first missing one ends them.
            for (int index = 1; strandedMounts && index <= mountRecordLimit; ++index) {
                const std::string name = mountRecordName(index);
                struct stat record {};
                if (::fstatat(folder.get(), name.c_str(), &record, AT_SYMLINK_NOFOLLOW) != 0) {
                    break;
                }
                if (auto mount = recordedMount(folder.get(), name)) {
                    strandedMounts->push_back(std::move(*mount));
                }
            }
            WorkFolder::remove(temporaryDirectory / name);
            ++removed;
        } catch (...) {
        }
    }
    return removed;
}

} // namespace quillmere::WorkFolder
