#include "core/JSONText.h"

#include "core/UnicodeText.h"

namespace quillmere::JSONText {

void appendString(std::string& out, std::string_view text, bool plainASCII) {
    static constexpr char hex[] = "0123456789abcdef";
    auto escape = [&out](char32_t unit) {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) {
            out += hex[(unit >> shift) & 0xF];
        }
    };
    out += '"';
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80) {
            ++at;
            if (byte == '"' || byte == '\\') {
                out += '\\';
                out += static_cast<char>(byte);
            } else if (byte < 0x20 || (plainASCII && byte == 0x7F)) {
                escape(byte);
            } else {
                out += static_cast<char>(byte);
            }
            continue;
        }
        const UnicodeText::Decoded decoded = UnicodeText::decode(text, at);
        const char32_t c = decoded.valid ? decoded.codePoint : 0xFFFD;
        if (!plainASCII) {
            if (decoded.valid) {
                out.append(text.substr(at, decoded.length));
            } else {
                UnicodeText::appendUTF8(out, c);
            }
        } else if (c > 0xFFFF) {
            escape(0xD800 + ((c - 0x10000) >> 10));
            escape(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            escape(c);
        }
        at += decoded.length;
    }
    out += '"';
}

} // namespace quillmere::JSONText
