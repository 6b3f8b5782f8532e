#include "tools/DiskImage.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <utility>

#include <plist/plist.h>

#include "tools/ProcessRunner.h"
#include "tools/ToolText.h"

namespace quillmere::DiskImage {

namespace {

constexpr std::string_view createVerb = "create";
constexpr std::string_view attachVerb = "open";
constexpr std::string_view detachVerb = "eject";

struct PlistDeleter {
    void operator()(plist_t node) const noexcept { plist_free(node); }
};
using PlistPointer = std::unique_ptr<void, PlistDeleter>;

std::optional<std::string> stringValue(plist_t node) {
    if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) {
        return std::nullopt;
    }
    std::uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    if (text == nullptr) {
        return std::nullopt;
    }
    return std::string(text, static_cast<std::size_t>(length));
}

std::vector<std::uint8_t> passwordInput(SecretBytes& password) {
    // The storage itself moves on to the runner, which wipes it once written.
    return std::move(password).takeBytes();
}

} // namespace

Failure::Failure(Kind kind, std::string verb, std::string detail, std::string message)
    : kind_(kind), verb_(std::move(verb)), detail_(std::move(detail)), message_(std::move(message)) {}

Failure Failure::failed(std::string_view verb, std::string_view detail) {
    std::string message = "Couldn't " + std::string(verb) + " the disk image: " + std::string(detail);
    return Failure(Kind::failed, std::string(verb), std::string(detail), std::move(message));
}

Failure Failure::noMountPoint() {
    return Failure(Kind::noMountPoint, {}, {}, "The disk image was created, but macOS didn't open it.");
}

std::vector<std::string> createArguments(std::string_view imagePath, std::string_view volumeName) {
    return {"create",
            "-size",
            std::string(maximumSize),
            "-type",
            std::string(imageType),
            "-fs",
            std::string(fileSystem),
            "-volname",
            std::string(volumeName),
            "-encryption",
            std::string(encryption),
            "-stdinpass",
            std::string(imagePath)};
}

std::vector<std::string> attachArguments(std::string_view imagePath) {
    // "-owners on": a user-attached image ignores ownership otherwise, and any
    // local account could read the decrypted export while it is mounted.
    return {"attach", "-stdinpass", "-plist", "-owners", "on", std::string(imagePath)};
}

std::vector<std::string> detachArguments(std::string_view mountPoint) {
    return {"detach", std::string(mountPoint)};
}

std::string failureDetail(std::string_view errorText) {
    const std::string_view trimmed = ToolText::trimWhiteSpace(errorText);
    constexpr std::string_view prefix = "hdiutil: ";
    std::string detail;
    detail.reserve(trimmed.size());
    std::size_t from = 0;
    while (true) {
        const auto at = trimmed.find(prefix, from);
        if (at == std::string_view::npos) {
            detail.append(trimmed.substr(from));
            break;
        }
        detail.append(trimmed.substr(from, at - from));
        from = at + prefix.size();
    }
    return detail.empty() ? std::string("unknown error") : detail;
}

AttachAnswer readAttachAnswer(std::span<const std::uint8_t> plist) {
    AttachAnswer answer;
    if (plist.empty() || plist.size() > std::numeric_limits<std::uint32_t>::max()) {
        return answer;
    }
    plist_t parsed = nullptr;
    // Either encoding: plist_from_memory tells binary from XML by the header.
    plist_from_memory(reinterpret_cast<const char*>(plist.data()), static_cast<std::uint32_t>(plist.size()), &parsed);
    const PlistPointer root(parsed);
    if (parsed == nullptr || plist_get_node_type(parsed) != PLIST_DICT) {
        return answer;
    }
    plist_t entities = plist_dict_get_item(parsed, "system-entities");
    if (entities == nullptr || plist_get_node_type(entities) != PLIST_ARRAY) {
        return answer;
    }
    const std::uint32_t count = plist_array_get_size(entities);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (plist_get_node_type(plist_array_get_item(entities, i)) != PLIST_DICT) {
            // Not an array of dictionaries: nothing in it counts.
            return AttachAnswer{};
        }
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        plist_t entity = plist_array_get_item(entities, i);
        if (!answer.mountPoint) {
            answer.mountPoint = stringValue(plist_dict_get_item(entity, "mount-point"));
        }
        if (!answer.deviceEntry) {
            answer.deviceEntry = stringValue(plist_dict_get_item(entity, "dev-entry"));
        }
    }
    return answer;
}

QCoro::Task<> create(std::string tool, std::string imagePath, std::string volumeName, SecretBytes password) {
    const ProcessRunner::Result result =
        co_await ProcessRunner::run(std::move(tool), createArguments(imagePath, volumeName), passwordInput(password),
                                    ProcessRunner::diskImageCreateDeadline);
    if (result.status != 0) {
        throw Failure::failed(createVerb, failureDetail(result.errorText));
    }
}

QCoro::Task<std::string> attach(std::string tool, std::string imagePath, SecretBytes password) {
    const ProcessRunner::Result result = co_await ProcessRunner::run(
        tool, attachArguments(imagePath), passwordInput(password), ProcessRunner::diskImageAttachDeadline);
    if (result.status != 0) {
        throw Failure::failed(attachVerb, failureDetail(result.errorText));
    }
    AttachAnswer answer = readAttachAnswer(result.output);
    if (answer.mountPoint) {
        co_return std::move(*answer.mountPoint);
    }
    if (answer.deviceEntry) {
        // The image is attached but can't be used: don't leave the device behind.
        try {
            co_await ProcessRunner::run(tool, detachArguments(*answer.deviceEntry), std::nullopt,
                                        ProcessRunner::diskImageDetachDeadline);
        } catch (const std::exception&) {
        }
    }
    throw Failure::noMountPoint();
}

QCoro::Task<> detach(std::string tool, std::string mountPoint) {
    const ProcessRunner::Result result = co_await ProcessRunner::run(
        std::move(tool), detachArguments(mountPoint), std::nullopt, ProcessRunner::diskImageDetachDeadline);
    if (result.status != 0) {
        throw Failure::failed(detachVerb, failureDetail(result.errorText));
    }
}

} // namespace quillmere::DiskImage
