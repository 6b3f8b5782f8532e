#pragma once

// ASCII letters and hexadecimal digits, for names, schemes and parameters
// whose spelling is ASCII by definition. Only A to Z fold: other bytes,
// UTF-8 included, stay as they are and must match exactly.

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmere {

// `c` with A to Z made a to z; every other byte unchanged.
constexpr char toASCIILower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Every A to Z of `text` made a to z, in place.
inline void lowerASCII(std::string& text) {
    for (char& c : text) {
        c = toASCIILower(c);
    }
}

// The value 0 to 15 of a hexadecimal digit (either case), or -1 for any other byte.
constexpr int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// True when `text` equals `lowerWord` (given in lower case) with A to Z folded.
inline bool equalsIgnoringASCIICase(std::string_view text, std::string_view lowerWord) {
    if (text.size() != lowerWord.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (toASCIILower(text[i]) != lowerWord[i]) {
            return false;
        }
    }
    return true;
}

// True when `text` starts with `lowerPrefix` (given in lower case) with A to Z folded.
inline bool startsWithIgnoringASCIICase(std::string_view text, std::string_view lowerPrefix) {
    return text.size() >= lowerPrefix.size() &&
           equalsIgnoringASCIICase(text.substr(0, lowerPrefix.size()), lowerPrefix);
}

} // namespace quillmere
