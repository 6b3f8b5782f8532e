#pragma once
// Small text helpers of the tool layer: what the tools print is read with them.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quillmere::ToolText {

// Decodes UTF-8, replacing each maximal ill-formed subpart by U+FFFD.
std::string decodeLossy(std::span<const std::uint8_t> bytes);

// Drops the code points with the Unicode White_Space property (spaces, tabs
// and line ends among them) from both ends.
std::string_view trimWhiteSpace(std::string_view text);

} // namespace quillmere::ToolText
