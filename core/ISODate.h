#pragma once
// The dates the Notes scripts print: RFC 3339 internet date-times.
#include <chrono>
#include <optional>
#include <string_view>

namespace quillmere::ISODate {

// The instant `text` names, in one of exactly two forms: with a fraction of
// the second ("2024-03-05T14:07:09.123Z") or without ("2024-03-05T14:07:09+01:00").
// Both need the full date, "T", hours, minutes and seconds, and a zone: "Z" or
// a signed "hh:mm" offset ("t" and "z" may be lower case, as RFC 3339 allows).
// Absent text, empty text, anything else, and an instant the clock cannot
// represent give nothing. Fraction digits beyond the clock's resolution are
// dropped; a leap second (":60") counts as the second after ":59".
std::optional<std::chrono::system_clock::time_point> parse(std::optional<std::string_view> text);

} // namespace quillmere::ISODate
