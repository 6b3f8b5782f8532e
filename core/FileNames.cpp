#include "core/FileNames.h"

#include "core/Emoji.h"
#include "core/UnicodeText.h"

#include <vector>

namespace quillmere::FileNames {

namespace {

namespace U = UnicodeText;

bool isASCIIControl(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

// Steps 3 to 8 for a text of ASCII only, in one pass: every byte is its own
// character except CR LF, and the only white space left after the
// replacements is " ".
std::string cleanASCII(std::string_view text) {
    std::string out;
    out.reserve(text.size() < maxBytes ? text.size() : maxBytes);
    bool pendingSpace = false;
    for (std::size_t i = 0; i < text.size() && out.size() < maxCharacters; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
        }
        if (c == ' ' || isASCIIControl(c)) {
            // Control characters become spaces; runs of spaces collapse, and
            // nothing leading survives.
            pendingSpace = !out.empty();
            continue;
        }
        if (c == '.' && out.empty()) {
            // Leading dots go, and so do the spaces after them.
            continue;
        }
        if (pendingSpace) {
            out.push_back(' ');
            pendingSpace = false;
            if (out.size() == maxCharacters) {
                break;
            }
        }
        out.push_back(c == '/' || c == ':' ? '-' : static_cast<char>(c));
    }
    // A cut right after a space leaves it at the end.
    while (!out.empty() && out.back() == ' ') {
        out.pop_back();
    }
    return out;
}

std::string_view characterAt(std::string_view text, const std::vector<std::size_t>& boundaries, std::size_t i) {
    return text.substr(boundaries[i], boundaries[i + 1] - boundaries[i]);
}

// Step 3: "/" and ":" become "-" wherever they stand; a character made only of
// control, format and line-break code points becomes one space.
std::string replaceCharacters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const std::vector<std::size_t> boundaries = U::characterBoundaries(text);
    for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
        const std::string_view c = characterAt(text, boundaries, i);
        bool onlyControls = true;
        for (std::size_t at = 0; at < c.size() && onlyControls;) {
            const U::Decoded decoded = U::decode(c, at);
            onlyControls = U::isControlOrFormat(decoded.codePoint) || U::isLineBreak(decoded.codePoint);
            at += decoded.length;
        }
        if (onlyControls) {
            out.push_back(' ');
            continue;
        }
        // In well-formed UTF-8 an ASCII byte is always a code point of its own.
        for (const char byte : c) {
            out.push_back(byte == '/' || byte == ':' ? '-' : byte);
        }
    }
    return out;
}

// Step 4: split at every character whose first code point is white space,
// drop the empty pieces, join the rest with single spaces.
std::string collapseWhiteSpace(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const std::vector<std::size_t> boundaries = U::characterBoundaries(text);
    bool pendingSpace = false;
    for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
        const std::string_view c = characterAt(text, boundaries, i);
        if (U::isWhiteSpace(U::decode(c, 0).codePoint)) {
            pendingSpace = !out.empty();
            continue;
        }
        if (pendingSpace) {
            out.push_back(' ');
            pendingSpace = false;
        }
        out.append(c);
    }
    return out;
}

// Steps 3 to 8 for any well-formed text.
std::string cleanUnicode(std::string_view base) {
    const std::string text = collapseWhiteSpace(replaceCharacters(base));
    // Steps 5 to 8 only drop whole characters at either end, so one
    // segmentation of the collapsed text serves them all.
    const std::vector<std::size_t> boundaries = U::characterBoundaries(text);
    const std::size_t count = boundaries.size() - 1;
    std::size_t first = 0;
    std::size_t last = count; // one past the last character kept

    const auto firstPoint = [&](std::size_t i) { return U::decode(text, boundaries[i]).codePoint; };
    const auto lastPoint = [&](std::size_t i) { return U::decodeBefore(text, boundaries[i + 1]).codePoint; };

    // Step 5, judged by the code point each character begins with, so that a
    // "." carrying a combining mark goes too and the name never starts with a dot.
    while (first < last && (firstPoint(first) == U'.' || firstPoint(first) == U' ')) {
        ++first;
    }
    // Step 6.
    if (last - first > maxCharacters) {
        last = first + maxCharacters;
    }
    // Step 7.
    while (last > first && boundaries[last] - boundaries[first] > maxBytes) {
        --last;
    }
    // Step 8, judged by the code point a character begins with at the front and
    // ends with at the back: a character such as U+0600 followed by a space
    // would otherwise leave white space at the end. The whole character goes,
    // since what is left of it would be a format character alone.
    while (first < last && U::isHorizontalWhiteSpace(firstPoint(first))) {
        ++first;
    }
    while (last > first && U::isHorizontalWhiteSpace(lastPoint(last - 1))) {
        --last;
    }
    return text.substr(boundaries[first], boundaries[last] - boundaries[first]);
}

} // namespace

std::string safeName(std::string_view text, std::string_view fallback) {
    std::string valid;
    if (!U::isValidUTF8(text)) {
        valid = U::toValidUTF8(text);
        text = valid;
    }
    std::string result;
    if (U::isASCII(text)) {
        // ASCII holds no emoji: steps 1 and 2 leave it as it is.
        result = cleanASCII(text);
    } else {
        // Step 1.
        std::string base = Emoji::stripped(text);
        // Step 2: a title made only of emoji (and white space) is named after them.
        if (U::trimSpaceAndLineBreaks(base).empty()) {
            if (std::optional<std::string> description = Emoji::names(text)) {
                base = "Emoji - " + *description;
            }
        }
        result = U::isASCII(base) ? cleanASCII(base) : cleanUnicode(base);
    }
    // Step 9.
    if (result.empty()) {
        return std::string(fallback);
    }
    return result;
}

} // namespace quillmere::FileNames
