#include "core/TextRepair.h"

#include <cstdint>
#include <cstring>
#include <optional>

#include <simdjson.h>

namespace quillmere::TextRepair {

namespace {

// The four hex digits at `at`, or none.
std::optional<unsigned> hexUnit(const char* text, std::size_t size, std::size_t at) {
    if (at + 4 > size) {
        return std::nullopt;
    }
    unsigned unit = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const char c = text[i];
        unit <<= 4;
        if (c >= '0' && c <= '9') {
            unit |= static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            unit |= static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            unit |= static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
    }
    return unit;
}

bool isHigh(unsigned unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLow(unsigned unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

} // namespace

bool isValidUTF8(std::string_view bytes) {
    return simdjson::validate_utf8(bytes.data(), bytes.size());
}

std::string repairedUTF8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::size_t size = bytes.size();
    std::size_t i = 0;
    while (i < size) {
        const std::uint8_t lead = data[i];
        if (lead < 0x80) {
            // A run of ASCII goes over in one piece.
            std::size_t end = i + 1;
            while (end < size && data[end] < 0x80) {
                ++end;
            }
            out.append(bytes.data() + i, end - i);
            i = end;
            continue;
        }
        // How many continuation bytes follow, and the range the first of them
        // must fall in (the rest are 80..BF): this rules out overlong forms,
        // surrogates and code points above U+10FFFF.
        std::size_t need = 0;
        std::uint8_t lower = 0x80;
        std::uint8_t upper = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            need = 1;
        } else if (lead == 0xE0) {
            need = 2;
            lower = 0xA0;
        } else if (lead == 0xED) {
            need = 2;
            upper = 0x9F;
        } else if (lead >= 0xE1 && lead <= 0xEF) {
            need = 2;
        } else if (lead == 0xF0) {
            need = 3;
            lower = 0x90;
        } else if (lead >= 0xF1 && lead <= 0xF3) {
            need = 3;
        } else if (lead == 0xF4) {
            need = 3;
            upper = 0x8F;
        } else {
            out += replacementCharacter;
            ++i;
            continue;
        }
        std::size_t next = i + 1;
        std::size_t taken = 0;
        while (taken < need && next < size) {
            const std::uint8_t c = data[next];
            if (c < (taken == 0 ? lower : 0x80) || c > (taken == 0 ? upper : 0xBF)) {
                break;
            }
            ++taken;
            ++next;
        }
        if (taken == need) {
            out.append(bytes.data() + i, next - i);
        } else {
            // The bytes so far are one bad unit; the byte that broke the
            // sequence starts over.
            out += replacementCharacter;
        }
        i = next;
    }
    return out;
}

std::size_t repairSurrogateEscapes(char* text, std::size_t size) {
    std::size_t repaired = 0;
    std::size_t i = 0;
    while (i < size) {
        const void* found = std::memchr(text + i, '\\', size - i);
        if (found == nullptr) {
            break;
        }
        i = static_cast<std::size_t>(static_cast<const char*>(found) - text);
        if (i + 1 >= size || text[i + 1] != 'u') {
            i += 2; // any other escape, an escaped backslash too, is two bytes
            continue;
        }
        const auto unit = hexUnit(text, size, i + 2);
        if (!unit) {
            i += 2; // malformed: the parser says so
            continue;
        }
        if (isHigh(*unit) && i + 7 < size && text[i + 6] == '\\' && text[i + 7] == 'u') {
            if (const auto low = hexUnit(text, size, i + 8); low && isLow(*low)) {
                i += 12; // a pair
                continue;
            }
        }
        if (isHigh(*unit) || isLow(*unit)) {
            std::memcpy(text + i + 2, "FFFD", 4);
            ++repaired;
        }
        i += 6;
    }
    return repaired;
}

std::string withoutNUL(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    for (const char c : text) {
        if (c == '\0') {
            out += replacementCharacter;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace quillmere::TextRepair
