#include "core/FileSignature.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmere {
namespace {

std::string_view extensionOf(const std::string& bytes) {
    const std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
    return FileSignature::extensionFor(data);
}

std::string iso(const std::string& brand) {
    return std::string("\0\0\0\x18", 4) + "ftyp" + brand + std::string("\0\0\0\0", 4);
}

TEST(FileSignature, KnownFormatsAndNearMisses) {
    const std::pair<std::string, std::string_view> cases[] = {
        {"\x89PNG\r\n\x1a\n rest", "png"},
        {"\x89PNG\r\n\x1a", ""}, // one byte short
        {"\xFF\xD8\xFF\xE1", "jpg"},
        {"\xFF\xD8", ""},
        {"GIF87a", "gif"},
        {"GIF89a...", "gif"},
        {"GIF88a", ""},
        {std::string("II*\0", 4), "tiff"},
        {std::string("MM\0*", 4), "tiff"},
        {"II*", ""},
        {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "webp"},
        {std::string("RIFF\x10\0\0\0WAVEfmt ", 16), ""}, // a sound, not a picture
        {"%PDF-1.4", "pdf"},
        {"%PDF", ""},
        {iso("heic"), "heic"},
        {iso("heix"), "heic"},
        {iso("hevc"), "heic"},
        {iso("mif1"), "heif"},
        {iso("avif"), ""},
        {iso("isom"), ""},
        {"ftypheic", ""}, // the box must start four bytes in
        {"", ""},
        {"plain text", ""},
    };
    for (const auto& [bytes, expected] : cases) {
        EXPECT_EQ(extensionOf(bytes), expected) << bytes;
    }
}

TEST(FileSignature, LooksOnlyAtTheFirstBytes) {
    // What lies past the bytes it needs does not matter, so callers read no more.
    std::string png = "\x89PNG\r\n\x1a\n";
    png.resize(FileSignature::bytesNeeded, 'x');
    EXPECT_EQ(extensionOf(png), "png");
    EXPECT_EQ(extensionOf(iso("heic").substr(0, 12)), "heic");
}

} // namespace
} // namespace quillmere
