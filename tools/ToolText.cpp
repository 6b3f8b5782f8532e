#include "tools/ToolText.h"

#include "core/UnicodeText.h"

namespace quillmere::ToolText {

std::string decodeLossy(std::span<const std::uint8_t> bytes) {
    return UnicodeText::toValidUTF8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string_view trimWhiteSpace(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto decoded = UnicodeText::decode(text, begin);
        if (!decoded.valid || !UnicodeText::isWhiteSpace(decoded.codePoint)) {
            break;
        }
        begin += decoded.length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        const auto decoded = UnicodeText::decodeBefore(text, end);
        if (!decoded.valid || decoded.length == 0 || !UnicodeText::isWhiteSpace(decoded.codePoint)) {
            break;
        }
        end -= decoded.length;
    }
    return text.substr(begin, end - begin);
}

} // namespace quillmere::ToolText
