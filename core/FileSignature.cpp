#include "core/FileSignature.h"

#include <array>
#include <cstring>

namespace quillmere::FileSignature {

namespace {

bool startsWith(std::span<const std::uint8_t> bytes, std::size_t offset, std::string_view magic) {
    return bytes.size() >= offset + magic.size() && std::memcmp(bytes.data() + offset, magic.data(), magic.size()) == 0;
}

// The ISO base media file (HEIF) brands of still images: HEVC-coded ones are
// "heic", the others the general "heif".
std::string_view isoBrandExtension(std::span<const std::uint8_t> bytes) {
    if (!startsWith(bytes, 4, "ftyp") || bytes.size() < 12) {
        return {};
    }
    const std::string_view brand(reinterpret_cast<const char*>(bytes.data() + 8), 4);
    constexpr std::array<std::string_view, 6> heic = {"heic", "heix", "heim", "heis", "hevc", "hevx"};
    for (const std::string_view candidate : heic) {
        if (brand == candidate) {
            return "heic";
        }
    }
    if (brand == "mif1" || brand == "msf1") {
        return "heif";
    }
    return {};
}

} // namespace

std::string_view extensionFor(std::span<const std::uint8_t> start) {
    using namespace std::string_view_literals;
    if (startsWith(start, 0, "\x89PNG\r\n\x1a\n"sv)) {
        return "png";
    }
    if (startsWith(start, 0, "\xFF\xD8\xFF"sv)) {
        return "jpg";
    }
    if (startsWith(start, 0, "GIF87a"sv) || startsWith(start, 0, "GIF89a"sv)) {
        return "gif";
    }
    if (startsWith(start, 0, "II*\0"sv) || startsWith(start, 0, "MM\0*"sv)) {
        return "tiff";
    }
    if (startsWith(start, 0, "RIFF"sv) && startsWith(start, 8, "WEBP"sv)) {
        return "webp";
    }
    if (startsWith(start, 0, "%PDF-"sv)) {
        return "pdf";
    }
    return isoBrandExtension(start);
}

} // namespace quillmere::FileSignature
