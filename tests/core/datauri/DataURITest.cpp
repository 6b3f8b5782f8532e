#include "core/datauri/DataURI.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quillmere;

namespace {

std::vector<std::uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

struct DecodeCase {
    std::string input;
    std::string mimeType;
    std::string data;
    std::string fileExtension;
};

const std::vector<DecodeCase>& decodeCases() {
    static const std::vector<DecodeCase> cases = {
        {"data:image/png;base64,iVBORw0KGgo=", "image/png", "\x89PNG\r\n\x1a\n", "png"},
        {"DATA:Image/JPEG;BASE64,/9j/", "image/jpeg", "\xff\xd8\xff", "jpg"},
        {"data:image/png;base64,iVBO\r\nRw0K\n  Ggo=", "image/png", "\x89PNG\r\n\x1a\n", "png"},
        {"data:image/gif;base64,R0lG\tOD lh", "image/gif", "GIF89a", "gif"},
        {"data:image/png;base64,*iVBORw0K!Ggo=*", "image/png", "\x89PNG\r\n\x1a\n", "png"},
        {"data:,Hello%2C%20World", "text/plain", "Hello, World", "plain"},
        {"data:;base64,SGk=", "base64", "Hi", "bin"},
        {"data:text/plain;base64,SGk=", "text/plain", "Hi", "plain"},
        {"data:text/plain;charset=utf-8;base64,SGk=", "text/plain", "Hi", "plain"},
        {"data: image/webp ; base64 ,UklG", "image/webp", "RIF", "webp"},
        {"data:;;image/png;;base64,SGk=", "image/png", "Hi", "png"},
        {"data: ;base64,SGk=", "text/plain", "Hi", "plain"},
        {"data:text/plain,%E2%82%AC", "text/plain", "\xE2\x82\xAC", "plain"},
        {"data:text/plain,a+b", "text/plain", "a+b", "plain"},
        {"data:text/plain,%e2%82%ac", "text/plain", "\xE2\x82\xAC", "plain"},
        {"data:text/plain,\xE2\x82\xAC", "text/plain", "\xE2\x82\xAC", "plain"},
        {"data:image/svg+xml,%3Csvg%2F%3E", "image/svg+xml", "<svg/>", "svg"},
        {"data:application/pdf;base64,JVBERi0=", "application/pdf", "%PDF-", "pdf"},
        {"data:image/png;base64,SGVsbG8sIFdvcmxkIQ==", "image/png", "Hello, World!", "png"},
        {"data:image/png;base64,SGk=  \n", "image/png", "Hi", "png"},
        {"data:image/png;base64,SGk= =", "", "", ""},
        {"data:image/png;base64,", "", "", ""},
        {"data:image/png;base64", "", "", ""},
        {"data:,", "", "", ""},
        {"image.png", "", "", ""},
        {"data", "", "", ""},
        {"dat:,x", "", "", ""},
        {" data:,x", "", "", ""},
        {"data:text/plain,%FF", "", "", ""},
        {"data:text/plain,%zz", "", "", ""},
        {"data:text/plain,%4", "", "", ""},
        {"data:text/plain,100%", "", "", ""},
        {"data:text/plain,%C0%80", "", "", ""},    // overlong
        {"data:text/plain,%ED%A0%80", "", "", ""}, // surrogate
        {"data:text/plain,\xFF", "", "", ""},
        {"data:image/png;base64,SGk", "", "", ""},  // not a whole group
        {"data:image/png;base64,S===", "", "", ""}, // too much fill
        {"data:image/png;base64,SG=k", "", "", ""}, // fill in the middle
        {"data:image/png;base64,SGk=SGk=", "", "", ""},
        {"data:image/png;base64,====", "", "", ""},
        {"data:image/png;base64,!!!!", "", "", ""},
        {"data:image/png;base64,SGk%3D", "", "", ""}, // base64 is not percent-decoded first
        // A comma with a combining mark is not the comma.
        {"data:text/plain,\xCC\x81"
         "a",
         "", "", ""},
    };
    return cases;
}

class DecodeTable : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, Decodes) {
    const DecodeCase& c = GetParam();
    const auto decoded = DataURI::decode(c.input);
    if (c.data.empty()) {
        EXPECT_FALSE(decoded.has_value()) << c.input;
        return;
    }
    ASSERT_TRUE(decoded.has_value()) << c.input;
    EXPECT_EQ(*decoded, (DataURI::Decoded{c.mimeType, bytes(c.data), c.fileExtension})) << c.input;
}

INSTANTIATE_TEST_SUITE_P(DataURI, DecodeTable, testing::ValuesIn(decodeCases()));

TEST(DataURI, ExtensionTableAndFallback) {
    const std::pair<const char*, const char*> cases[] = {
        {"image/png", "png"},
        {"image/jpeg", "jpg"},
        {"image/jpg", "jpg"},
        {"image/pjpeg", "jpg"},
        {"image/gif", "gif"},
        {"image/heic", "heic"},
        {"image/heif", "heif"},
        {"image/tiff", "tiff"},
        {"image/webp", "webp"},
        {"image/bmp", "bmp"},
        {"image/svg+xml", "svg"},
        {"application/pdf", "pdf"},
        {"video/mp4", "mp4"},
        {"audio/mpeg", "mpeg"},
        {"image/avif", "avif"},
        {"application/octet-stream", "bin"},
        {"image/x-icon", "bin"},
        {"text/markdown", "bin"},
        {"image/", "image"},
        {"/", "bin"},
        {"", "bin"},
        {"IMAGE/PNG", "PNG"},
        {"a//b//", "b"},
        {"x/\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},     // letters beyond ASCII
        {"x/e\xCC\x81t\xC3\xA9s", "e\xCC\x81t\xC3\xA9s"}, // five characters, six code points
        {"x/\xD9\xA3\xD9\xA4", "\xD9\xA3\xD9\xA4"},       // numbers beyond ASCII
        {"x/a b", "bin"},
        {"x/a.b", "bin"},
    };
    for (const auto& [mimeType, extension] : cases) {
        EXPECT_EQ(DataURI::extensionForMIMEType(mimeType), extension) << mimeType;
    }
}

TEST(DataURI, LargeImageDecodesExactly) {
    // Every byte value, many times over, with line breaks every 76 characters.
    std::vector<std::uint8_t> original(3 * 1024 * 1024 + 2);
    for (std::size_t i = 0; i < original.size(); ++i) {
        original[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    }
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string encoded;
    for (std::size_t i = 0; i < original.size(); i += 3) {
        const std::uint32_t a = original[i];
        const std::uint32_t b = i + 1 < original.size() ? original[i + 1] : 0;
        const std::uint32_t c = i + 2 < original.size() ? original[i + 2] : 0;
        const std::uint32_t bits = a << 16 | b << 8 | c;
        encoded += alphabet[bits >> 18 & 63];
        encoded += alphabet[bits >> 12 & 63];
        encoded += i + 1 < original.size() ? alphabet[bits >> 6 & 63] : '=';
        encoded += i + 2 < original.size() ? alphabet[bits & 63] : '=';
        if (encoded.size() % 77 == 76) {
            encoded += '\n';
        }
    }
    const auto decoded = DataURI::decode("data:image/jpeg;base64," + encoded);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->mimeType, "image/jpeg");
    EXPECT_EQ(decoded->fileExtension, "jpg");
    EXPECT_TRUE(decoded->data == original);
}

} // namespace
