#include "core/Emoji.h"

#include "core/UnicodeText.h"

#include <unordered_set>
#include <vector>

namespace quillmere::Emoji {

namespace {

namespace U = UnicodeText;

// Code points that shape an emoji without adding to what it shows.
bool isUnnamedPart(char32_t c) {
    return c == U::zeroWidthJoiner || U::isVariationSelector(c) || (c >= 0x1F3FB && c <= 0x1F3FF) ||
           U::isTagCharacter(c) || c == U::combiningEnclosingKeycap;
}

bool isASCIILetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// "BLACK RIGHT-POINTING TRIANGLE" becomes "Black Right-Pointing Triangle": a
// letter is capitalised when it starts the name or follows a non-letter.
std::string capitalisedName(std::string_view name) {
    std::string out = U::toLower(name);
    bool afterLetter = false;
    for (char& c : out) {
        const bool letter = isASCIILetter(c);
        if (letter && !afterLetter && c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
        afterLetter = letter;
    }
    return out;
}

// The name of a pair of regional indicators, "Flag " and the two letters.
std::string flagName(char32_t first, char32_t second) {
    std::string out = "Flag ";
    out.push_back(static_cast<char>('A' + (first - 0x1F1E6)));
    out.push_back(static_cast<char>('A' + (second - 0x1F1E6)));
    return out;
}

// The names one emoji character adds, in order.
void appendNames(std::string_view c, std::vector<std::string>& names) {
    const std::vector<char32_t> points = U::codePoints(c);
    std::vector<char32_t> indicators;
    for (const char32_t point : points) {
        if (U::isRegionalIndicator(point)) {
            indicators.push_back(point);
        }
    }
    if (indicators.size() == 2) {
        names.push_back(flagName(indicators[0], indicators[1]));
        return;
    }
    for (const char32_t point : points) {
        if (isUnnamedPart(point)) {
            continue;
        }
        const std::string name = U::characterName(point);
        if (!name.empty()) {
            names.push_back(capitalisedName(name));
        }
    }
}

} // namespace

bool isEmoji(std::string_view c) {
    // Every emoji needs a non-ASCII code point: Emoji_Presentation, a code
    // point above U+238C, U+FE0F or U+20E3.
    if (c.empty() || U::isASCII(c)) {
        return false;
    }
    const U::Decoded first = U::decode(c, 0);
    bool selectorOrKeycap = false;
    for (std::size_t at = 0; at < c.size();) {
        const U::Decoded decoded = U::decode(c, at);
        if (U::isEmojiPresentation(decoded.codePoint)) {
            return true;
        }
        if (decoded.codePoint == U::variationSelector16 || decoded.codePoint == U::combiningEnclosingKeycap) {
            selectorOrKeycap = true;
        }
        at += decoded.length;
    }
    return U::isEmoji(first.codePoint) && (first.codePoint > 0x238C || selectorOrKeycap);
}

std::string stripped(std::string_view text) {
    if (U::isASCII(text)) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size());
    const std::vector<std::size_t> boundaries = U::characterBoundaries(text);
    for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
        const std::string_view c = text.substr(boundaries[i], boundaries[i + 1] - boundaries[i]);
        if (isEmoji(c)) {
            continue;
        }
        bool visible = false;
        for (std::size_t at = 0; at < c.size() && !visible;) {
            const U::Decoded decoded = U::decode(c, at);
            visible = decoded.codePoint != U::zeroWidthJoiner && !U::isVariationSelector(decoded.codePoint);
            at += decoded.length;
        }
        if (visible) {
            out.append(c);
        }
    }
    return out;
}

std::optional<std::string> names(std::string_view text) {
    if (U::isASCII(text)) {
        return std::nullopt;
    }
    constexpr std::size_t shown = 4;
    std::vector<std::string> kept;
    std::unordered_set<std::string> seen;
    std::vector<std::string> found;
    const std::vector<std::size_t> boundaries = U::characterBoundaries(text);
    for (std::size_t i = 0; i + 1 < boundaries.size() && kept.size() < shown; ++i) {
        const std::string_view c = text.substr(boundaries[i], boundaries[i + 1] - boundaries[i]);
        if (!isEmoji(c)) {
            continue;
        }
        found.clear();
        appendNames(c, found);
        for (std::string& name : found) {
            if (kept.size() < shown && seen.insert(name).second) {
                kept.push_back(std::move(name));
            }
        }
    }
    if (kept.empty()) {
        return std::nullopt;
    }
    std::string out;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) {
            out += ", ";
        }
        out += kept[i];
    }
    return out;
}

} // namespace quillmere::Emoji
