#pragma once

// What every name from FileNames::safeName promises, checked from the outside:
// shared by the tests and the fuzz target.

#include "core/Emoji.h"
#include "core/FileNames.h"
#include "core/UnicodeText.h"

#include <string>
#include <string_view>
#include <vector>

namespace quillmere::checks {

// "" when `name` keeps every promise of a cleaned name, otherwise what it breaks.
inline std::string brokenGuarantee(std::string_view name) {
    namespace U = UnicodeText;
    if (name.empty()) {
        return "the name is empty";
    }
    if (!U::isValidUTF8(name)) {
        return "the name is not well-formed UTF-8";
    }
    if (name.find('/') != std::string_view::npos || name.find(':') != std::string_view::npos) {
        return "the name holds a slash or a colon";
    }
    if (name.size() > FileNames::maxBytes) {
        return "the name is longer than the byte limit";
    }
    const char32_t first = U::decode(name, 0).codePoint;
    if (first == U'.' || first == U' ') {
        return "the name begins with a dot or a space";
    }
    if (U::isWhiteSpace(first)) {
        return "the name begins with white space";
    }
    if (U::isWhiteSpace(U::decodeBefore(name, name.size()).codePoint)) {
        return "the name ends with white space";
    }
    const std::vector<std::string_view> characters = U::characters(name);
    if (characters.size() > FileNames::maxCharacters) {
        return "the name has more characters than the limit";
    }
    bool previousWasSpace = false;
    for (const std::string_view c : characters) {
        bool onlyControls = true;
        for (const char32_t point : U::codePoints(c)) {
            onlyControls = onlyControls && (U::isControlOrFormat(point) || U::isLineBreak(point));
        }
        if (onlyControls) {
            return "a character is made only of control, format or line-break code points";
        }
        if (Emoji::isEmoji(c)) {
            return "a character is an emoji";
        }
        const bool space = U::isWhiteSpace(U::decode(c, 0).codePoint);
        if (space && c != " ") {
            return "a white-space character is not a single space";
        }
        if (space && previousWasSpace) {
            return "the name holds a run of white space";
        }
        previousWasSpace = space;
    }
    return {};
}

} // namespace quillmere::checks
