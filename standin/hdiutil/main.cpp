// Stand-in for macOS's disk-image tool, hdiutil, on systems without it.
//
//   hdiutil create -size 500g -type SPARSE -fs APFS -volname <name>
//                  -encryption AES-256 -stdinpass <image>
//   hdiutil attach [-owners on] [-nobrowse] [-readonly] -stdinpass -plist <image>
//   hdiutil detach <mount point>
//
// QUILLMERE_DETACH_BUSY (a number N, or "always") refuses the first N
// detaches of each attached volume, or all of them, as busy (README.md).
// The password comes on standard input only. An image is one file (see
// ImageFile.h) that holds the volume encrypted with AES-256-GCM under a
// random volume key, itself wrapped under a key derived from the password
// with scrypt. Attaching unpacks the volume into a new private folder (0700,
// under $XDG_RUNTIME_DIR when there is one, else the temporary folder), which
// is the mount point; detaching packs it back into the image with a fresh
// nonce and removes the plaintext. The volume key stays beside the mount
// point, as private as the plaintext itself, only while the volume is
// attached.

#include "Descriptor.h"
#include "ImageFile.h"
#include "SecretBuffer.h"
#include "VolumeArchive.h"

#include "core/ASCIICase.h"

#include <openssl/crypto.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quillmere::standin {
namespace {

constexpr const char* stateFileName = ".hdiutil-state";
// Beside it: how many detaches the busy switch has refused so far.
constexpr const char* refusalsFileName = ".detach-refusals";
// Beside a volume attached with -readonly: its detach packs nothing back.
constexpr const char* readOnlyFileName = ".read-only";
constexpr std::uint8_t stateMagic[8] = {'Q', 'M', 'S', 'T', 'A', 'T', 'E', '1'};

struct UsageError {
    std::string message;
};

// A detach refused as the system refuses a volume that is in use.
struct BusyFailure {
    unsigned device = 0;
};

std::string errnoText(int number) {
    return std::strerror(number);
}

std::string parentOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<std::string> realPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) {
        return std::nullopt;
    }
    return std::string(resolved);
}

bool endsWith(const std::string& text, const std::string& end) {
    if (text.size() < end.size()) {
        return false;
    }
    for (std::size_t i = 0; i < end.size(); ++i) {
        if (toASCIILower(text[text.size() - end.size() + i]) != end[i]) {
            return false;
        }
    }
    return true;
}

std::string xmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// A folder name for the volume: what macOS would show under /Volumes, with
// "/" shown as ":", no control characters and no leading dot.
std::string mountName(const std::string& volumeName) {
    std::string name;
    for (char c : volumeName) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            continue;
        }
        name += c == '/' ? ':' : c;
    }
    std::size_t start = name.find_first_not_of('.');
    name = start == std::string::npos ? std::string() : name.substr(start);
    if (name.size() > 200) {
        std::size_t cut = 200;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xc0) == 0x80) {
            --cut;
        }
        name.resize(cut);
    }
    return name.empty() ? "Untitled" : name;
}

// The folder holding every attached volume of this user: private, ours,
// and not a symbolic link.
std::string volumesFolder() {
    std::string base;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat info {};
    if (runtime != nullptr && runtime[0] == '/' && ::stat(runtime, &info) == 0 && S_ISDIR(info.st_mode) &&
        info.st_uid == ::getuid()) {
        base = std::string(runtime) + "/quillmere-volumes";
    } else {
        const char* temporary = std::getenv("TMPDIR");
        std::string tmp = temporary != nullptr && temporary[0] == '/' ? temporary : "/tmp";
        while (tmp.size() > 1 && tmp.back() == '/') {
            tmp.pop_back();
        }
        base = tmp + "/quillmere-volumes-" + std::to_string(::getuid());
    }
    if (::mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) {
        throw ToolFailure(base + ": " + errnoText(errno));
    }
    if (::lstat(base.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
        (info.st_mode & 077) != 0) {
        throw ToolFailure(base + " is not a private folder");
    }
    return base;
}

// What an attached volume leaves beside its mount point.
struct MountState {
    std::string image;
    std::string volumeName;
    unsigned device = 0;
    SecretBuffer volumeKey;
};

void writeState(const std::string& path, const MountState& state) {
    Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.fd < 0) {
        throw ToolFailure(path + ": " + errnoText(errno));
    }
    std::vector<std::uint8_t> head(stateMagic, stateMagic + 8);
    auto put32 = [&head](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            head.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    };
    put32(state.device);
    put32(static_cast<std::uint32_t>(state.image.size()));
    put32(static_cast<std::uint32_t>(state.volumeName.size()));
    head.insert(head.end(), state.image.begin(), state.image.end());
    head.insert(head.end(), state.volumeName.begin(), state.volumeName.end());
    writeAll(fd.fd, head.data(), head.size());
    writeAll(fd.fd, state.volumeKey.data(), state.volumeKey.size());
}

std::optional<MountState> readState(const std::string& path) {
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (fd.fd < 0 || ::fstat(fd.fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid() ||
        info.st_size < 20 + 32 || info.st_size > 20 + 2 * 65536 + 32) {
        return std::nullopt;
    }
    SecretBuffer bytes(static_cast<std::size_t>(info.st_size));
    try {
        readAll(fd.fd, bytes.data(), bytes.size());
    } catch (const ToolFailure&) {
        return std::nullopt;
    }
    if (std::memcmp(bytes.data(), stateMagic, 8) != 0) {
        return std::nullopt;
    }
    auto get32 = [&bytes](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            v |= static_cast<std::uint32_t>(bytes.data()[at + static_cast<std::size_t>(i)]) << (8 * i);
        }
        return v;
    };
    MountState state;
    state.device = get32(8);
    std::size_t imageLength = get32(12);
    std::size_t nameLength = get32(16);
    if (20 + imageLength + nameLength + 32 != bytes.size()) {
        return std::nullopt;
    }
    const char* text = reinterpret_cast<const char*>(bytes.data()) + 20;
    state.image.assign(text, imageLength);
    state.volumeName.assign(text + imageLength, nameLength);
    state.volumeKey.append(bytes.data() + 20 + imageLength + nameLength, 32);
    return state;
}

// Zeroes the key on disk before the state file goes.
void eraseState(int attachFd) {
    Descriptor fd(::openat(attachFd, stateFileName, O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (fd.fd >= 0 && ::fstat(fd.fd, &info) == 0 && S_ISREG(info.st_mode)) {
        std::vector<std::uint8_t> zeros(static_cast<std::size_t>(info.st_size), 0);
        try {
            writeAll(fd.fd, zeros.data(), zeros.size());
            ::fsync(fd.fd);
        } catch (const ToolFailure&) {
            // removed below all the same
        }
    }
    ::unlinkat(attachFd, stateFileName, 0);
}

struct Attached {
    std::string folder; // the private folder made for this attach
    std::string mountPoint;
    MountState state;
};

std::vector<Attached> attachedVolumes(const std::string& base) {
    std::vector<Attached> found;
    DIR* dir = ::opendir(base.c_str());
    if (dir == nullptr) {
        return found;
    }
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name.rfind("volume-", 0) != 0) {
            continue;
        }
        std::string folder = base + "/" + name;
        auto state = readState(folder + "/" + stateFileName);
        if (!state) {
            continue;
        }
        Attached attached{folder, "", std::move(*state)};
        if (DIR* inner = ::opendir(folder.c_str())) {
            while (dirent* e = ::readdir(inner)) {
                std::string child = e->d_name;
                if (child != "." && child != ".." && child != stateFileName && child != refusalsFileName &&
                    child != readOnlyFileName) {
                    attached.mountPoint = folder + "/" + child;
                }
            }
            ::closedir(inner);
        }
        found.push_back(std::move(attached));
    }
    ::closedir(dir);
    return found;
}

SecretBuffer readPasswordFromInput(bool stdinpass, const char* verb) {
    SecretBuffer password;
    if (!stdinpass) {
        throw UsageError{std::string(verb) + ": the stand-in reads the password only from standard input: "
                                             "give -stdinpass"};
    }
    if (!SecretBuffer::readPassword(STDIN_FILENO, password)) {
        throw ToolFailure("can't read the password: " + errnoText(errno));
    }
    return password;
}

std::optional<ImageHeader> readHeader(int fd) {
    std::uint8_t bytes[ImageHeader::size];
    try {
        readAll(fd, bytes, sizeof bytes);
    } catch (const ToolFailure&) {
        return std::nullopt;
    }
    return ImageHeader::decode(bytes, sizeof bytes);
}

// ----------------------------------------------------------------------------

int create(const std::vector<std::string>& args) {
    std::string type = "UDIF";
    std::string volumeName = "untitled";
    std::string encryption;
    bool stdinpass = false;
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) {
                throw UsageError{"create: " + a + " needs a value"};
            }
            return args[++i];
        };
        if (a == "-size" || a == "-fs" || a == "-layout" || a == "-format") {
            value();
        } else if (a == "-type") {
            type = value();
        } else if (a == "-volname") {
            volumeName = value();
        } else if (a == "-encryption") {
            encryption = value();
        } else if (a == "-stdinpass") {
            stdinpass = true;
        } else if (a == "-quiet" || a == "-plist") {
            // nothing to say either way
        } else if (!a.empty() && a[0] == '-') {
            throw UsageError{"create: unknown option " + a};
        } else {
            paths.push_back(a);
        }
    }
    if (paths.size() != 1) {
        throw UsageError{"create: give exactly one image path"};
    }
    if (type != "SPARSE") {
        throw UsageError{"create: the stand-in makes only -type SPARSE images"};
    }
    if (encryption != "AES-256" && encryption != "AES-128") {
        throw UsageError{"create: the stand-in makes only encrypted images: give -encryption AES-256"};
    }
    // hdiutil names a sparse image with its extension when the path lacks it
    std::string image = paths[0];
    if (!endsWith(image, ".sparseimage")) {
        image += ".sparseimage";
    }
    struct stat info {};
    if (::lstat(image.c_str(), &info) == 0) {
        throw ToolFailure("File exists");
    }
    SecretBuffer password = readPasswordFromInput(stdinpass, "create");

    SecretBuffer volumeKey;
    ImageHeader header = newHeader(password, volumeKey);
    password.clear();

    Descriptor fd(::open(image.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.fd < 0) {
        throw ToolFailure(errno == EEXIST ? "File exists" : errnoText(errno));
    }
    try {
        auto bytes = header.encode();
        writeAll(fd.fd, bytes.data(), bytes.size());
        BodyWriter writer(fd.fd, volumeKey, header);
        VolumeArchive::packEmpty(volumeName, writer);
        if (::fsync(fd.fd) != 0) {
            throw ToolFailure(errnoText(errno));
        }
    } catch (...) {
        ::unlink(image.c_str());
        throw;
    }
    std::printf("created: %s\n", image.c_str());
    return 0;
}

// Sets the modes of the tree below `fd`. `readOnly` takes every write bit
// off: a volume attached with -readonly refuses writes, as the real one does
// (EROFS); root, whom mode bits don't stop, is held by its detach, which
// packs nothing back. Otherwise its folders get their write bit back, so
// that its plaintext can be removed.
void setTreeModes(int fd, bool readOnly) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return;
    }
    if (S_ISDIR(info.st_mode)) {
        if (!readOnly) {
            ::fchmod(fd, 0700);
        }
        if (DIR* entries = ::fdopendir(::dup(fd))) {
            while (const dirent* entry = ::readdir(entries)) {
                const std::string name = entry->d_name;
                if (name == "." || name == "..") {
                    continue;
                }
                Descriptor child(::openat(fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
                if (child.fd >= 0) {
                    setTreeModes(child.fd, readOnly);
                }
            }
            ::closedir(entries);
        }
    }
    if (readOnly) {
        ::fchmod(fd, info.st_mode & 0555);
    }
}

int attach(const std::vector<std::string>& args) {
    bool stdinpass = false;
    bool plist = false;
    bool readOnly = false;
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-stdinpass") {
            stdinpass = true;
        } else if (a == "-plist") {
            plist = true;
        } else if (a == "-readonly") {
            readOnly = true;
        } else if (a == "-owners") {
            if (i + 1 >= args.size() || (args[i + 1] != "on" && args[i + 1] != "off")) {
                throw UsageError{"attach: -owners needs on or off"};
            }
            ++i;
        } else if (a == "-nobrowse" || a == "-noverify" || a == "-noautoopen" || a == "-quiet" || a == "-readwrite" ||
                   a == "-noautofsck") {
            // no meaning for a folder volume
        } else if (!a.empty() && a[0] == '-') {
            throw UsageError{"attach: unknown option " + a};
        } else {
            paths.push_back(a);
        }
    }
    if (paths.size() != 1) {
        throw UsageError{"attach: give exactly one image path"};
    }
    auto image = realPath(paths[0]);
    if (!image) {
        throw ToolFailure(errnoText(errno));
    }
    Descriptor fd(::open(image->c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (fd.fd < 0 || ::fstat(fd.fd, &info) != 0) {
        throw ToolFailure(errnoText(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        throw ToolFailure("image not recognized");
    }
    ::flock(fd.fd, LOCK_SH);
    auto header = readHeader(fd.fd);
    if (!header) {
        throw ToolFailure("image not recognized");
    }
    SecretBuffer password = readPasswordFromInput(stdinpass, "attach");
    auto volumeKey = unwrapVolumeKey(*header, password);
    password.clear();
    if (!volumeKey) {
        throw ToolFailure("Authentication error");
    }

    std::string base = volumesFolder();
    for (const auto& attached : attachedVolumes(base)) {
        if (attached.state.image == *image) {
            throw ToolFailure("Resource busy");
        }
    }

    std::string folderTemplate = base + "/volume-XXXXXX";
    std::vector<char> buffer(folderTemplate.begin(), folderTemplate.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
        throw ToolFailure(errnoText(errno));
    }
    std::string folder(buffer.data());
    Descriptor baseFd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));

    std::string mountPoint;
    unsigned device = 0;
    try {
        BodyReader reader(fd.fd, static_cast<std::uint64_t>(info.st_size) - ImageHeader::size, *volumeKey, *header);
        std::string volumeName = VolumeArchive::readVolumeName(reader);
        mountPoint = folder + "/" + mountName(volumeName);
        std::uint8_t random[2];
        randomBytes(random, sizeof random);
        device = 4 + (static_cast<unsigned>(random[0]) << 8 | random[1]) % 90;

        // the reader still needs the key: the state gets a copy of its own
        MountState state{*image, volumeName, device, SecretBuffer()};
        state.volumeKey.append(volumeKey->data(), volumeKey->size());
        writeState(folder + "/" + stateFileName, state);
        if (::mkdir(mountPoint.c_str(), 0700) != 0) {
            throw ToolFailure(errnoText(errno));
        }
        Descriptor rootFd(::open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (rootFd.fd < 0) {
            throw ToolFailure(errnoText(errno));
        }
        VolumeArchive::unpack(reader, rootFd.fd);
        ::fchmod(rootFd.fd, 0700);
        if (readOnly) {
            Descriptor marker(::open((folder + "/" + readOnlyFileName).c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (marker.fd < 0) {
                throw ToolFailure(errnoText(errno));
            }
            setTreeModes(rootFd.fd, true);
        }
    } catch (...) {
        if (baseFd.fd >= 0) {
            Descriptor folderFd(::openat(baseFd.fd, nameOf(folder).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
            if (folderFd.fd >= 0) {
                eraseState(folderFd.fd);
            }
            VolumeArchive::removeTree(baseFd.fd, nameOf(folder));
        }
        throw;
    }

    std::string disk = "/dev/disk" + std::to_string(device);
    std::string volumeDisk = "/dev/disk" + std::to_string(device + 1) + "s1";
    if (plist) {
        std::printf("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                    "<plist version=\"1.0\">\n"
                    "<dict>\n"
                    "\t<key>system-entities</key>\n"
                    "\t<array>\n"
                    "\t\t<dict>\n"
                    "\t\t\t<key>content-hint</key>\n"
                    "\t\t\t<string>GUID_partition_scheme</string>\n"
                    "\t\t\t<key>dev-entry</key>\n"
                    "\t\t\t<string>%s</string>\n"
                    "\t\t\t<key>potentially-mountable</key>\n"
                    "\t\t\t<false/>\n"
                    "\t\t</dict>\n"
                    "\t\t<dict>\n"
                    "\t\t\t<key>content-hint</key>\n"
                    "\t\t\t<string>Apple_APFS</string>\n"
                    "\t\t\t<key>dev-entry</key>\n"
                    "\t\t\t<string>%ss1</string>\n"
                    "\t\t\t<key>potentially-mountable</key>\n"
                    "\t\t\t<false/>\n"
                    "\t\t</dict>\n"
                    "\t\t<dict>\n"
                    "\t\t\t<key>content-hint</key>\n"
                    "\t\t\t<string>41504653-0000-11AA-AA11-00306543ECAC</string>\n"
                    "\t\t\t<key>dev-entry</key>\n"
                    "\t\t\t<string>%s</string>\n"
                    "\t\t\t<key>mount-point</key>\n"
                    "\t\t\t<string>%s</string>\n"
                    "\t\t\t<key>potentially-mountable</key>\n"
                    "\t\t\t<true/>\n"
                    "\t\t\t<key>volume-kind</key>\n"
                    "\t\t\t<string>apfs</string>\n"
                    "\t\t</dict>\n"
                    "\t</array>\n"
                    "</dict>\n"
                    "</plist>\n",
                    disk.c_str(), disk.c_str(), volumeDisk.c_str(), xmlEscape(mountPoint).c_str());
    } else {
        std::printf("%s          \tGUID_partition_scheme          \t\n%ss1        \tApple_APFS                     "
                    "\t\n%s        \t41504653-0000-11AA-AA11-00306543ECAC\t%s\n",
                    disk.c_str(), disk.c_str(), volumeDisk.c_str(), mountPoint.c_str());
    }
    return 0;
}

// The busy switch, QUILLMERE_DETACH_BUSY: a number N refuses the first N
// detaches of each attached volume, "always" every one of them.
bool refusedAsBusy(const Attached& attached) {
    const char* setting = std::getenv("QUILLMERE_DETACH_BUSY");
    if (setting == nullptr || setting[0] == '\0') {
        return false;
    }
    if (std::string(setting) == "always") {
        return true;
    }
    char* end = nullptr;
    const long limit = std::strtol(setting, &end, 10);
    if (*end != '\0' || limit <= 0) {
        throw UsageError{"QUILLMERE_DETACH_BUSY must be a positive number or \"always\""};
    }
    const std::string path = attached.folder + "/" + refusalsFileName;
    long refused = 0;
    if (FILE* file = std::fopen(path.c_str(), "r")) {
        if (std::fscanf(file, "%ld", &refused) != 1) {
            refused = 0;
        }
        std::fclose(file);
    }
    if (refused >= limit) {
        return false;
    }
    Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    const std::string count = std::to_string(refused + 1) + "\n";
    if (fd.fd >= 0) {
        writeAll(fd.fd, reinterpret_cast<const std::uint8_t*>(count.data()), count.size());
    }
    return true;
}

int detach(const std::vector<std::string>& args) {
    std::vector<std::string> targets;
    for (const auto& a : args) {
        if (a == "-force" || a == "-quiet") {
            continue;
        }
        if (!a.empty() && a[0] == '-') {
            throw UsageError{"detach: unknown option " + a};
        }
        targets.push_back(a);
    }
    if (targets.size() != 1) {
        throw UsageError{"detach: give exactly one mount point"};
    }
    std::string base = volumesFolder();
    std::optional<Attached> found;
    for (auto& attached : attachedVolumes(base)) {
        const std::string& t = targets[0];
        auto realTarget = realPath(t);
        std::string device = "/dev/disk" + std::to_string(attached.state.device);
        bool byMount = !attached.mountPoint.empty() && realTarget &&
                       realPath(attached.mountPoint).value_or(std::string()) == *realTarget;
        bool byDevice =
            t == device || t == device + "s1" || t == "/dev/disk" + std::to_string(attached.state.device + 1) + "s1";
        if (byMount || byDevice) {
            found = std::move(attached);
            break;
        }
    }
    if (!found || found->mountPoint.empty()) {
        throw ToolFailure("No such file or directory");
    }
    if (refusedAsBusy(*found)) {
        throw BusyFailure{found->state.device};
    }

    Descriptor baseFd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    Descriptor folderFd(::openat(baseFd.fd, nameOf(found->folder).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    struct stat marker {};
    if (folderFd.fd >= 0 && ::fstatat(folderFd.fd, readOnlyFileName, &marker, AT_SYMLINK_NOFOLLOW) == 0) {
        // Attached read-only: the image stays exactly as it was.
        Descriptor rootFd(::open(found->mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (rootFd.fd >= 0) {
            setTreeModes(rootFd.fd, false);
        }
        eraseState(folderFd.fd);
        if (!VolumeArchive::removeTree(baseFd.fd, nameOf(found->folder))) {
            throw ToolFailure("the volume's folder couldn't be removed: " + found->folder);
        }
        std::printf("\"disk%u\" ejected.\n", found->state.device);
        return 0;
    }

    // Pack into a new file beside the image and rename it over, so the
    // image is whole at every moment; the plaintext goes only after that.
    const std::string& image = found->state.image;
    Descriptor old(::open(image.c_str(), O_RDONLY | O_CLOEXEC));
    if (old.fd < 0) {
        throw ToolFailure(image + ": " + errnoText(errno));
    }
    ::flock(old.fd, LOCK_EX);
    auto header = readHeader(old.fd);
    struct stat imageInfo {};
    if (!header || ::fstat(old.fd, &imageInfo) != 0) {
        throw ToolFailure("image not recognized");
    }
    randomBytes(header->bodyNonce.data(), header->bodyNonce.size());

    std::string temporaryTemplate = parentOf(image) + "/." + nameOf(image) + ".XXXXXX";
    std::vector<char> buffer(temporaryTemplate.begin(), temporaryTemplate.end());
    buffer.push_back('\0');
    Descriptor fresh(::mkostemp(buffer.data(), O_CLOEXEC));
    if (fresh.fd < 0) {
        throw ToolFailure(image + ": " + errnoText(errno));
    }
    std::string temporary(buffer.data());
    try {
        Descriptor rootFd(::open(found->mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (rootFd.fd < 0) {
            throw ToolFailure(errnoText(errno));
        }
        auto bytes = header->encode();
        writeAll(fresh.fd, bytes.data(), bytes.size());
        BodyWriter writer(fresh.fd, found->state.volumeKey, *header);
        VolumeArchive::pack(rootFd.fd, found->state.volumeName, writer);
        ::fchmod(fresh.fd, imageInfo.st_mode & 0777);
        if (::fsync(fresh.fd) != 0 || ::rename(temporary.c_str(), image.c_str()) != 0) {
            throw ToolFailure(errnoText(errno));
        }
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    Descriptor imageDir(::open(parentOf(image).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (imageDir.fd >= 0) {
        ::fsync(imageDir.fd);
    }

    if (folderFd.fd >= 0) {
        eraseState(folderFd.fd);
    }
    if (!VolumeArchive::removeTree(baseFd.fd, nameOf(found->folder))) {
        throw ToolFailure("the volume was saved, but its folder couldn't be removed: " + found->folder);
    }
    std::printf("\"disk%u\" ejected.\n", found->state.device);
    return 0;
}

} // namespace
} // namespace quillmere::standin

int main(int argc, char** argv) {
    using namespace quillmere::standin;
    if (argc < 2) {
        std::fputs("Usage: hdiutil <verb> <options>\n"
                   "  create -size <size> -type SPARSE -fs <fs> -volname <name> -encryption AES-256 "
                   "-stdinpass <image>\n"
                   "  attach [-owners on] [-readonly] -stdinpass [-plist] <image>\n"
                   "  detach <mount point>\n",
                   stderr);
        return 1;
    }
    std::string verb = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    try {
        if (verb == "create") {
            return create(args);
        }
        if (verb == "attach") {
            return attach(args);
        }
        if (verb == "detach" || verb == "eject") {
            return detach(args);
        }
        std::fprintf(stderr, "hdiutil: unknown verb %s\n", verb.c_str());
        return 1;
    } catch (const BusyFailure& e) {
        // As the real tool says it, with the status of EBUSY.
        std::fprintf(stderr, "hdiutil: couldn't unmount \"disk%u\" - Resource busy\n", e.device);
        return EBUSY;
    } catch (const UsageError& e) {
        std::fprintf(stderr, "hdiutil: %s\n", e.message.c_str());
        return 1;
    } catch (const ToolFailure& e) {
        std::fprintf(stderr, "hdiutil: %s failed - %s\n", verb == "eject" ? "detach" : verb.c_str(), e.what());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "hdiutil: %s failed - %s\n", verb.c_str(), e.what());
        return 1;
    }
}
