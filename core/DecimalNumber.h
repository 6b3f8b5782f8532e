#pragma once

// Signed decimal numbers as attribute values spell them.

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace quillmere::DecimalNumber {

// An optional "+" or "-", then one or more ASCII digits and nothing else,
// within the range of 64 bits; anything else gives nothing.
inline std::optional<std::int64_t> parseSigned(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    // Accumulated as a negative number, which reaches the minimum too.
    std::int64_t value = 0;
    constexpr std::int64_t minimum = std::numeric_limits<std::int64_t>::min();
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const int digit = c - '0';
        if (value < (minimum + digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 - digit;
    }
    if (negative) {
        return value;
    }
    if (value == minimum) {
        return std::nullopt;
    }
    return -value;
}

} // namespace quillmere::DecimalNumber
