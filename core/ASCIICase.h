#pragma once

// Matching ASCII words without regard to case, for schemes and parameters
// whose spelling is ASCII by definition. Only A to Z fold: other bytes,
// UTF-8 included, must match exactly.

#include <cstddef>
#include <string_view>

namespace quillmere {

// True when `text` equals `lowerWord` (given in lower case) with A to Z folded.
inline bool equalsIgnoringASCIICase(std::string_view text, std::string_view lowerWord) {
    if (text.size() != lowerWord.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != lowerWord[i]) {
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
