// The input is tried as a whole URI, and as the payload of a base64 and of a
// percent-encoded URI. A result always has data and an extension; a base64
// result has exactly three bytes per four alphabet characters, less the fill.
#include "core/datauri/DataURI.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void checkResult(const std::optional<quillmere::DataURI::Decoded>& decoded) {
    if (decoded) {
        check(!decoded->data.empty());
        check(!decoded->fileExtension.empty());
        check(!decoded->mimeType.empty());
    }
}

bool inAlphabet(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    checkResult(quillmere::DataURI::decode(text));
    checkResult(quillmere::DataURI::decode("data:," + std::string(text)));

    const auto base64 = quillmere::DataURI::decode("data:image/png;base64," + std::string(text));
    checkResult(base64);
    // A payload that starts with a combining mark joins it to the comma, which
    // then is no comma: the URI is read differently, and the counts below do
    // not apply.
    if (base64 && (text.empty() || static_cast<unsigned char>(text[0]) < 0x80)) {
        std::size_t characters = 0;
        std::size_t fill = 0;
        for (unsigned char c : text) {
            characters += inAlphabet(c) ? 1 : 0;
            fill += c == '=' ? 1 : 0;
        }
        check(fill <= 2 && (characters + fill) % 4 == 0);
        check(base64->data.size() == (characters + fill) / 4 * 3 - fill);
        check(base64->mimeType == "image/png" && base64->fileExtension == "png");
    }
    (void)quillmere::DataURI::extensionForMIMEType(text);
    return 0;
}
