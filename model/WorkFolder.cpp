#include "model/WorkFolder.h"

#include <cerrno>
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
    Descriptor lockFile(::openat(folder, std::string(lockFileName).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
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
                                 O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lockFile || ::flock(lockFile.get(), LOCK_EX | LOCK_NB) != 0) {
        return std::nullopt;
    }
    return lockFile;
}

void remove(const std::filesystem::path& folder) noexcept {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

std::size_t removeStale(const std::filesystem::path& temporaryDirectory) noexcept {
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
            WorkFolder::remove(temporaryDirectory / name);
            ++removed;
        } catch (...) {
        }
    }
    return removed;
}

} // namespace quillmere::WorkFolder
