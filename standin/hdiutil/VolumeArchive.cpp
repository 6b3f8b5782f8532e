#include "VolumeArchive.h"

#include "Descriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quillmere::standin::VolumeArchive {

namespace {

constexpr std::uint8_t magic[8] = {'Q', 'M', 'V', 'O', 'L', '0', '0', '1'};
constexpr std::uint8_t endKind = 0;
constexpr std::uint8_t directoryKind = 1;
constexpr std::uint8_t fileKind = 2;
constexpr std::uint8_t linkKind = 3;
constexpr std::uint32_t maximumPath = 64 * 1024;
constexpr int maximumDepth = 512;

[[noreturn]] void fail(const std::string& what) {
    throw ToolFailure(what + ": " + std::strerror(errno));
}

void putNumber(BodyWriter& out, std::uint64_t value, int bytes) {
    std::uint8_t buffer[8];
    for (int i = 0; i < bytes; ++i) {
        buffer[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    out.write(buffer, static_cast<std::size_t>(bytes));
}

std::uint64_t getNumber(BodyReader& in, int bytes) {
    std::uint8_t buffer[8];
    in.read(buffer, static_cast<std::size_t>(bytes));
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        value |= static_cast<std::uint64_t>(buffer[i]) << (8 * i);
    }
    return value;
}

void putText(BodyWriter& out, std::string_view text) {
    putNumber(out, text.size(), 4);
    out.write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

std::string getText(BodyReader& in) {
    auto size = static_cast<std::uint32_t>(getNumber(in, 4));
    if (size > maximumPath) {
        throw ToolFailure("image data is corrupt");
    }
    std::string text(size, '\0');
    in.read(reinterpret_cast<std::uint8_t*>(text.data()), size);
    return text;
}

void putEntry(BodyWriter& out, std::uint8_t kind, const std::string& path, const struct stat& info) {
    out.write(&kind, 1);
    putText(out, path);
    putNumber(out, info.st_mode & 07777, 4);
    putNumber(out, static_cast<std::uint64_t>(info.st_mtim.tv_sec), 8);
    putNumber(out, static_cast<std::uint64_t>(info.st_mtim.tv_nsec), 4);
}

void packDirectory(int dirFd, const std::string& prefix, BodyWriter& out, int depth) {
    if (depth > maximumDepth) {
        throw ToolFailure("the volume's folders are nested too deeply");
    }
    int listFd = ::dup(dirFd);
    if (listFd < 0) {
        fail("can't read a folder");
    }
    DIR* dir = ::fdopendir(listFd);
    if (dir == nullptr) {
        ::close(listFd);
        fail("can't read a folder");
    }
    std::vector<std::string> names;
    errno = 0;
    while (dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
        }
    }
    int readError = errno;
    ::closedir(dir);
    if (readError != 0) {
        errno = readError;
        fail("can't read a folder");
    }
    std::sort(names.begin(), names.end());

    for (const auto& name : names) {
        std::string path = prefix.empty() ? name : prefix + "/" + name;
        struct stat info {};
        if (::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            fail(path);
        }
        if (S_ISDIR(info.st_mode)) {
            Descriptor child(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (child.fd < 0) {
                fail(path);
            }
            putEntry(out, directoryKind, path, info);
            packDirectory(child.fd, path, out, depth + 1);
        } else if (S_ISREG(info.st_mode)) {
            Descriptor file(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            if (file.fd < 0 || ::fstat(file.fd, &info) != 0) {
                fail(path);
            }
            putEntry(out, fileKind, path, info);
            auto size = static_cast<std::uint64_t>(info.st_size);
            putNumber(out, size, 8);
            SecretBuffer buffer(256 * 1024);
            std::uint64_t left = size;
            while (left > 0) {
                std::size_t want = left < buffer.size() ? static_cast<std::size_t>(left) : buffer.size();
                ssize_t got = ::read(file.fd, buffer.data(), want);
                if (got < 0 && errno == EINTR) {
                    continue;
                }
                if (got < 0) {
                    fail(path);
                }
                if (got == 0) {
                    throw ToolFailure(path + ": the file shrank while it was being saved");
                }
                out.write(buffer.data(), static_cast<std::size_t>(got));
                left -= static_cast<std::uint64_t>(got);
            }
        } else if (S_ISLNK(info.st_mode)) {
            std::vector<char> target(static_cast<std::size_t>(info.st_size) + 1);
            ssize_t length = ::readlinkat(dirFd, name.c_str(), target.data(), target.size());
            if (length < 0) {
                fail(path);
            }
            putEntry(out, linkKind, path, info);
            putText(out, std::string_view(target.data(), static_cast<std::size_t>(length)));
        }
        // sockets, pipes and devices have no place on a disk image: left out
    }
}

std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) {
            slash = path.size();
        }
        std::string part = path.substr(start, slash - start);
        if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string::npos) {
            throw ToolFailure("image data is corrupt");
        }
        parts.push_back(std::move(part));
        start = slash + 1;
    }
    return parts;
}

// Opens the directory that holds the last component, walking from the root
// without following any symbolic link.
int openParent(int rootFd, const std::vector<std::string>& parts) {
    int fd = ::dup(rootFd);
    if (fd < 0) {
        fail("can't open the volume");
    }
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        int next = ::openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        if (next < 0) {
            throw ToolFailure("image data is corrupt");
        }
        fd = next;
    }
    return fd;
}

struct PendingDirectory {
    std::vector<std::string> parts;
    mode_t mode;
    timespec times[2];
};

} // namespace

void pack(int rootFd, std::string_view volumeName, BodyWriter& out) {
    out.write(magic, sizeof magic);
    putText(out, volumeName);
    packDirectory(rootFd, "", out, 0);
    out.write(&endKind, 1);
    out.finish();
}

void packEmpty(std::string_view volumeName, BodyWriter& out) {
    out.write(magic, sizeof magic);
    putText(out, volumeName);
    out.write(&endKind, 1);
    out.finish();
}

std::string readVolumeName(BodyReader& in) {
    std::uint8_t start[8];
    in.read(start, sizeof start);
    if (std::memcmp(start, magic, sizeof magic) != 0) {
        throw ToolFailure("image data is corrupt");
    }
    return getText(in);
}

void unpack(BodyReader& in, int rootFd) {
    std::vector<PendingDirectory> directories;
    SecretBuffer buffer(256 * 1024);
    for (;;) {
        std::uint8_t kind = 0;
        in.read(&kind, 1);
        if (kind == endKind) {
            break;
        }
        if (kind != directoryKind && kind != fileKind && kind != linkKind) {
            throw ToolFailure("image data is corrupt");
        }
        std::string path = getText(in);
        auto parts = components(path);
        if (static_cast<int>(parts.size()) > maximumDepth) {
            throw ToolFailure("image data is corrupt");
        }
        auto mode = static_cast<mode_t>(getNumber(in, 4) & 0777);
        timespec times[2];
        times[1].tv_sec = static_cast<time_t>(getNumber(in, 8));
        times[1].tv_nsec = static_cast<long>(getNumber(in, 4) % 1000000000u);
        times[0] = times[1];

        Descriptor parent(openParent(rootFd, parts));
        const char* name = parts.back().c_str();
        if (kind == directoryKind) {
            if (::mkdirat(parent.fd, name, 0700) != 0) {
                fail(path);
            }
            directories.push_back({parts, mode, {times[0], times[1]}});
        } else if (kind == fileKind) {
            std::uint64_t size = getNumber(in, 8);
            Descriptor file(::openat(parent.fd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (file.fd < 0) {
                fail(path);
            }
            while (size > 0) {
                std::size_t take = size < buffer.size() ? static_cast<std::size_t>(size) : buffer.size();
                in.read(buffer.data(), take);
                writeAll(file.fd, buffer.data(), take);
                size -= take;
            }
            ::fchmod(file.fd, mode);
            ::futimens(file.fd, times);
        } else {
            std::string target = getText(in);
            if (::symlinkat(target.c_str(), parent.fd, name) != 0) {
                fail(path);
            }
            ::utimensat(parent.fd, name, times, AT_SYMLINK_NOFOLLOW);
        }
    }
    if (!in.atEnd()) {
        throw ToolFailure("image data is corrupt");
    }
    // children first, so writing into them stayed possible until now
    for (auto it = directories.rbegin(); it != directories.rend(); ++it) {
        Descriptor parent(openParent(rootFd, it->parts));
        Descriptor dir(::openat(parent.fd, it->parts.back().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (dir.fd >= 0) {
            ::fchmod(dir.fd, it->mode);
            ::futimens(dir.fd, it->times);
        }
    }
}

bool removeTree(int parentFd, const std::string& name) {
    struct stat info {};
    if (::fstatat(parentFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT;
    }
    if (!S_ISDIR(info.st_mode)) {
        return ::unlinkat(parentFd, name.c_str(), 0) == 0;
    }
    int fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // a folder we may not read: let its owner in, then try again
        if (::fchmodat(parentFd, name.c_str(), 0700, 0) != 0) {
            return false;
        }
        fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
    }
    ::fchmod(fd, 0700);
    bool removed = true;
    int listFd = ::dup(fd);
    DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (dir == nullptr) {
        if (listFd >= 0) {
            ::close(listFd);
        }
        ::close(fd);
        return false;
    }
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
        }
    }
    ::closedir(dir);
    for (const auto& child : names) {
        removed = removeTree(fd, child) && removed;
    }
    ::close(fd);
    return ::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) == 0 && removed;
}

} // namespace quillmere::standin::VolumeArchive
