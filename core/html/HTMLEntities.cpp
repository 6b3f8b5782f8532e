#include "core/html/HTMLEntities.h"

#include "core/ASCIICase.h"
#include "core/UnicodeText.h"
#include "core/html/ByteScan.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace quillmere::HTMLEntities {

constexpr std::array<NamedEntity, 36> namedEntities = {{
    {"amp", U'\u0026'},   {"lt", U'\u003C'},    {"gt", U'\u003E'},    {"quot", U'\u0022'},   {"apos", U'\u0027'},
    {"nbsp", U'\u00A0'},  {"ndash", U'\u2013'}, {"mdash", U'\u2014'}, {"hellip", U'\u2026'}, {"lsquo", U'\u2018'},
    {"rsquo", U'\u2019'}, {"ldquo", U'\u201C'}, {"rdquo", U'\u201D'}, {"bull", U'\u2022'},   {"middot", U'\u00B7'},
    {"copy", U'\u00A9'},  {"reg", U'\u00AE'},   {"trade", U'\u2122'}, {"deg", U'\u00B0'},    {"euro", U'\u20AC'},
    {"pound", U'\u00A3'}, {"yen", U'\u00A5'},   {"cent", U'\u00A2'},  {"times", U'\u00D7'},  {"divide", U'\u00F7'},
    {"laquo", U'\u00AB'}, {"raquo", U'\u00BB'}, {"para", U'\u00B6'},  {"sect", U'\u00A7'},   {"shy", U'\u00AD'},
    {"zwj", U'\u200D'},   {"zwnj", U'\u200C'},  {"larr", U'\u2190'},  {"rarr", U'\u2192'},   {"uarr", U'\u2191'},
    {"darr", U'\u2193'},
}};

namespace {

// The longest body that can fit: a window of 12 characters holds the "&", at
// most 10 characters of body and the ";".
constexpr std::size_t maxBodyLength = 10;

bool isASCIIByte(char c) {
    return static_cast<unsigned char>(c) < 0x80;
}

int digitValue(char c, unsigned radix) {
    const int value = hexDigitValue(c);
    return value >= 0 && static_cast<unsigned>(value) < radix ? value : -1;
}

// An unsigned 32-bit number in `radix`: digits only, after an optional "+";
// a "-" is accepted only in front of a value of zero.
std::optional<std::uint32_t> parseNumber(std::string_view digits, unsigned radix) {
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : digits) {
        const int digit = digitValue(c, radix);
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * radix + static_cast<std::uint64_t>(digit);
        if (value > 0xFFFFFFFFull) {
            return std::nullopt;
        }
    }
    if (negative && value != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// The names, each in a slot of its own picked by multiplying its key: one
// multiplication, one load and one comparison find a name. The multiplier
// was chosen so that no two names share a slot; the table fails to compile
// if they would.
constexpr std::uint64_t nameMultiplier = 0xd2496f8f97b0d7e7;
constexpr std::size_t nameSlot(std::uint64_t key) {
    return static_cast<std::size_t>((key * nameMultiplier) >> 58);
}
constexpr std::array<const NamedEntity*, 64> nameSlots = [] {
    std::array<const NamedEntity*, 64> slots{};
    for (const NamedEntity& entity : namedEntities) {
        if (entity.name.size() > 8) {
            throw "a name too long for its key";
        }
        const NamedEntity*& slot = slots[nameSlot(ByteScan::key8(entity.name))];
        if (slot != nullptr) {
            throw "two names share a slot";
        }
        slot = &entity;
    }
    return slots;
}();

const NamedEntity* findNamed(std::string_view name) {
    if (name.empty() || name.size() > 8) {
        return nullptr;
    }
    const NamedEntity* entity = nameSlots[nameSlot(ByteScan::key8(name))];
    return entity != nullptr && entity->name == name ? entity : nullptr;
}

// The code point a reference body stands for, if it is a valid reference.
std::optional<char32_t> resolveCodePoint(std::string_view body) {
    if (!body.empty() && body.front() == '#') {
        const bool hex = body.size() >= 2 && (body[1] == 'x' || body[1] == 'X');
        const auto value = parseNumber(body.substr(hex ? 2 : 1), hex ? 16 : 10);
        if (!value || *value > 0x10FFFF || (*value >= 0xD800 && *value <= 0xDFFF)) {
            return std::nullopt;
        }
        return static_cast<char32_t>(*value);
    }
    if (const NamedEntity* entity = findNamed(body)) {
        return entity->codePoint;
    }
    return std::nullopt;
}

// The references most bodies use, with their replacements in UTF-8.
struct CommonReference {
    std::string_view written; // after the "&", with the ";"
    std::string_view replacement;
};
constexpr std::array<CommonReference, 5> commonReferences = {{
    {"amp;", "&"},
    {"lt;", "<"},
    {"gt;", ">"},
    {"quot;", "\""},
    {"nbsp;", "\xC2\xA0"},
}};

// The common reference written at `amp`, when plain ASCII stands on both of
// its sides: no character can then straddle the "&" or the ";", so it
// resolves as the full rules would resolve it.
const CommonReference* commonReferenceAt(std::string_view text, std::size_t amp) {
    if (amp > 0 && !isASCIIByte(text[amp - 1])) {
        return nullptr;
    }
    const std::string_view rest = text.substr(amp + 1);
    for (const CommonReference& reference : commonReferences) {
        if (rest.starts_with(reference.written)) {
            const std::size_t after = reference.written.size();
            return after == rest.size() || isASCIIByte(rest[after]) ? &reference : nullptr;
        }
    }
    return nullptr;
}

} // namespace

std::optional<std::string> resolve(std::string_view body) {
    const auto codePoint = resolveCodePoint(body);
    if (!codePoint) {
        return std::nullopt;
    }
    std::string text;
    UnicodeText::appendUTF8(text, *codePoint);
    return text;
}

std::string decode(std::string_view text) {
    std::string out;
    appendDecoded(out, text);
    return out;
}

void appendDecoded(std::string& out, std::string_view text) {
    std::size_t amp = text.find('&');
    if (amp == std::string_view::npos) {
        out.append(text);
        return;
    }
    out.reserve(out.size() + text.size());
    std::size_t copied = 0;
    for (; amp != std::string_view::npos; amp = text.find('&', copied)) {
        out.append(text.substr(copied, amp - copied));
        copied = amp + 1;
        if (const CommonReference* common = commonReferenceAt(text, amp)) {
            out.append(common->replacement);
            copied += common->written.size();
            continue;
        }
        if (!UnicodeText::standsAlone(text, amp)) {
            // Part of a larger character (for instance "&" with a combining
            // mark): not a reference, copied as it is.
            out.push_back('&');
            continue;
        }
        // The body ends at the first ";" within the window. A body that is not
        // plain ASCII can never resolve, so the scan stops at the first byte
        // that is not.
        const std::size_t limit = std::min(text.size(), amp + 2 + maxBodyLength);
        std::size_t semicolon = std::string_view::npos;
        for (std::size_t p = amp + 1; p < limit && isASCIIByte(text[p]); ++p) {
            if (text[p] == ';') {
                semicolon = p;
                break;
            }
        }
        if (semicolon != std::string_view::npos && UnicodeText::standsAlone(text, semicolon)) {
            if (const auto codePoint = resolveCodePoint(text.substr(amp + 1, semicolon - amp - 1))) {
                UnicodeText::appendUTF8(out, *codePoint);
                copied = semicolon + 1;
                continue;
            }
        }
        // A few names are also accepted without their ";", unless a letter, a
        // number or "=" follows (as in "&copy2024" or a query "&amp=1").
        const std::string_view rest = text.substr(amp + 1);
        bool decoded = false;
        for (std::string_view name : legacyEntityNames) {
            if (!rest.starts_with(name)) {
                continue;
            }
            const std::size_t after = amp + 1 + name.size();
            if (after < text.size() && !UnicodeText::standsAlone(text, after - 1)) {
                break; // the name's last letter carries a mark: not this name, and no other starts alike
            }
            bool blocked = false;
            if (after < text.size()) {
                if (text[after] == '=') {
                    blocked = UnicodeText::standsAlone(text, after);
                } else {
                    const char32_t next = UnicodeText::decode(text, after).codePoint;
                    blocked = UnicodeText::isLetter(next) || UnicodeText::isNumeric(next);
                }
            }
            if (!blocked) {
                UnicodeText::appendUTF8(out, findNamed(name)->codePoint);
                copied = after;
                decoded = true;
            }
            break;
        }
        if (!decoded) {
            out.push_back('&');
        }
    }
    out.append(text.substr(copied));
}

} // namespace quillmere::HTMLEntities
