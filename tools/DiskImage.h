#pragma once
// The three uses of the disk-image tool: create the encrypted image, attach
// it (its volume is mounted), detach it. The password goes to the tool on its
// standard input only: its exact UTF-8 bytes, then the zero byte that ends a
// passphrase read with -stdinpass.
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <qcoro/qcorotask.h>

#include "tools/Secret.h"

namespace quillmere::DiskImage {

inline constexpr std::string_view maximumSize = "500g";
inline constexpr std::string_view imageType = "SPARSE";
inline constexpr std::string_view fileSystem = "APFS";
inline constexpr std::string_view encryption = "AES-256";
inline constexpr std::string_view imageExtension = "sparseimage";

class Failure : public std::exception {
public:
    enum class Kind { failed, noMountPoint };

    // "Couldn't <verb> the disk image: <detail>"
    static Failure failed(std::string_view verb, std::string_view detail);
    static Failure noMountPoint();

    Kind kind() const noexcept { return kind_; }
    // The tool refused because the volume is in use: its message ends in
    // "Resource busy", the system's text for EBUSY ("couldn't unmount
    // "disk4" - Resource busy"). Worth trying again a moment later.
    bool busy() const noexcept;
    // The tool found nothing at the path it was given ("No such file or directory").
    bool nothingThere() const noexcept;
    const std::string& verb() const noexcept { return verb_; }
    const std::string& detail() const noexcept { return detail_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    Failure(Kind kind, std::string verb, std::string detail, std::string message);
    Kind kind_;
    std::string verb_;
    std::string detail_;
    std::string message_;
};

// The command lines, without the executable.
std::vector<std::string> createArguments(std::string_view imagePath, std::string_view volumeName);
std::vector<std::string> attachArguments(std::string_view imagePath);
std::vector<std::string> detachArguments(std::string_view mountPoint);

// The detail of a failure from the tool's error text: trimmed, every
// "hdiutil: " removed, "unknown error" when nothing is left.
std::string failureDetail(std::string_view errorText);

// What the attach answer says: the XML property list "-plist" asks for, read
// without expanding any entity (a document that declares some is refused).
struct AttachAnswer {
    // The first "mount-point" string among "system-entities", in order.
    std::optional<std::string> mountPoint;
    // The first "dev-entry" string among "system-entities", for a detach when no mount point was found.
    std::optional<std::string> deviceEntry;
};
// Never throws; anything unreadable gives an answer with neither.
AttachAnswer readAttachAnswer(std::span<const std::uint8_t> plist);

// tool is the disk-image tool's path. Throws Failure, or the launch error /
// ProcessRunner::Failure unchanged.
QCoro::Task<> create(std::string tool, std::string imagePath, std::string volumeName, Secret password);
// Returns the mount point. When the tool succeeds but no mount point can be
// read, detaches the answer's first device as a best effort and throws noMountPoint.
QCoro::Task<std::string> attach(std::string tool, std::string imagePath, Secret password);
QCoro::Task<> detach(std::string tool, std::string mountPoint);

} // namespace quillmere::DiskImage
