#include "core/html/HTMLEntities.h"

#include "core/ASCIICase.h"
#include "core/UnicodeText.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace quillmere::HTMLEntities {

namespace {

constexpr NamedEntity entityTable[] = {
#include "core/html/HTMLEntityTable.inc"
};

// The longest name, without its ";".
constexpr std::size_t longestName = [] {
    std::size_t longest = 0;
    for (const NamedEntity& entity : entityTable) {
        longest = std::max(longest, entity.name.size() - (entity.name.ends_with(';') ? 1 : 0));
    }
    return longest;
}();

// The table is sorted, each name once, and no replacement outgrows
// maxDecodedLength. It fails to compile otherwise.
constexpr bool tableIsSound() {
    for (std::size_t i = 0; i < std::size(entityTable); ++i) {
        const NamedEntity& entity = entityTable[i];
        if (i > 0 && !(entityTable[i - 1].name < entity.name)) {
            return false;
        }
        const std::size_t referenceLength = entity.name.size() + 1; // with the "&"
        if (entity.replacement.empty() || entity.replacement.size() > maxDecodedLength(referenceLength)) {
            return false;
        }
    }
    return true;
}
static_assert(std::size(entityTable) == 2231, "the named references of HTML");
static_assert(tableIsSound(), "sorted, and no replacement longer than maxDecodedLength allows");

} // namespace

std::span<const NamedEntity> namedEntities() {
    return entityTable;
}

namespace {

// The longest body of a numeric reference: a window of 12 characters holds
// the "&", at most 10 characters of body and the ";".
constexpr std::size_t maxNumericBodyLength = 10;

bool isASCIIByte(char c) {
    return static_cast<unsigned char>(c) < 0x80;
}

bool isASCIILetterOrDigit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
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

// The names written with their ";", in an open-addressing table keyed by a
// hash of the name without it: one hash of a few bytes, a probe or two and
// one comparison find a name, with nothing allocated. Built when compiled.
constexpr std::uint32_t nameHash(std::string_view name) {
    std::uint32_t hash = 2166136261u; // FNV-1a
    for (const char c : name) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    }
    return hash;
}
constexpr std::size_t slotCount = 4096; // a power of two, about twice the names
constexpr std::uint16_t emptySlot = 0xFFFF;
static_assert(std::size(entityTable) < emptySlot);
constexpr std::array<std::uint16_t, slotCount> nameSlots = [] {
    std::array<std::uint16_t, slotCount> slots{};
    slots.fill(emptySlot);
    for (std::size_t i = 0; i < std::size(entityTable); ++i) {
        const std::string_view name = entityTable[i].name;
        if (!name.ends_with(';')) {
            continue;
        }
        std::size_t slot = nameHash(name.substr(0, name.size() - 1)) & (slotCount - 1);
        while (slots[slot] != emptySlot) {
            slot = (slot + 1) & (slotCount - 1);
        }
        slots[slot] = static_cast<std::uint16_t>(i);
    }
    return slots;
}();

// The entry of the reference written "&" + body + ";", or nothing.
const NamedEntity* findNamed(std::string_view body) {
    if (body.empty() || body.size() > longestName) {
        return nullptr;
    }
    for (std::size_t slot = nameHash(body) & (slotCount - 1);; slot = (slot + 1) & (slotCount - 1)) {
        const std::uint16_t index = nameSlots[slot];
        if (index == emptySlot) {
            return nullptr;
        }
        const std::string_view name = entityTable[index].name;
        if (name.size() == body.size() + 1 && name.starts_with(body)) {
            return &entityTable[index];
        }
    }
}

// The code point of a numeric reference body ("#" and digits), if valid.
std::optional<char32_t> numericCodePoint(std::string_view body) {
    const bool hex = body.size() >= 2 && (body[1] == 'x' || body[1] == 'X');
    const auto value = parseNumber(body.substr(hex ? 2 : 1), hex ? 16 : 10);
    if (!value || *value > 0x10FFFF || (*value >= 0xD800 && *value <= 0xDFFF)) {
        return std::nullopt;
    }
    return static_cast<char32_t>(*value);
}

// Appends what a reference body stands for; false, appending nothing, when
// it is not a valid reference.
bool appendResolved(std::string& out, std::string_view body) {
    if (!body.empty() && body.front() == '#') {
        const auto codePoint = numericCodePoint(body);
        if (codePoint) {
            UnicodeText::appendUTF8(out, *codePoint);
        }
        return codePoint.has_value();
    }
    const NamedEntity* entity = findNamed(body);
    if (entity) {
        out.append(entity->replacement);
    }
    return entity != nullptr;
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

// Where the body of the reference whose "&" stands at `amp` ends (its ";"),
// or npos. A numeric body is what stands before the first ";" within the
// window; a name is a run of ASCII letters and digits, no longer than the
// longest name, right before its ";". A body with anything else can never
// resolve, so the scan stops there.
std::size_t bodyEnd(std::string_view text, std::size_t amp) {
    if (amp + 1 < text.size() && text[amp + 1] == '#') {
        const std::size_t limit = std::min(text.size(), amp + 2 + maxNumericBodyLength);
        for (std::size_t p = amp + 1; p < limit && isASCIIByte(text[p]); ++p) {
            if (text[p] == ';') {
                return p;
            }
        }
        return std::string_view::npos;
    }
    const std::size_t limit = std::min(text.size(), amp + 2 + longestName);
    std::size_t p = amp + 1;
    while (p < limit && isASCIILetterOrDigit(text[p])) {
        ++p;
    }
    return p < limit && text[p] == ';' ? p : std::string_view::npos;
}

} // namespace

std::optional<std::string> resolve(std::string_view body) {
    std::string text;
    if (!appendResolved(text, body)) {
        return std::nullopt;
    }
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
    out.reserve(out.size() + maxDecodedLength(text.size()));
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
        const std::size_t semicolon = bodyEnd(text, amp);
        if (semicolon != std::string_view::npos && UnicodeText::standsAlone(text, semicolon) &&
            appendResolved(out, text.substr(amp + 1, semicolon - amp - 1))) {
            copied = semicolon + 1;
            continue;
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
                out.append(findNamed(name)->replacement);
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
