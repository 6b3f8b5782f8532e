#pragma once
// Counts as the report and the screens write them.
#include <cstdint>
#include <string>
#include <string_view>

namespace quillmere {

// `count` in the en_US decimal style, whatever the user's locale: "7",
// "1,234", "1,234,567". The plain decimal digits if the formatter fails.
std::string formatCount(std::int64_t count);

// formatCount(count), a space and `noun`, plus "s" unless count is exactly 1:
// "1 note", "0 notes", "1,200 folders".
std::string countPhrase(std::int64_t count, std::string_view noun);

} // namespace quillmere
