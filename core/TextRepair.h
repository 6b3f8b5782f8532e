#pragma once
// Repairs the text of a script's answer that isn't valid Unicode, so that one
// damaged title or body costs at most the characters it damages, never the
// whole answer. Each bad unit becomes U+FFFD (the replacement character).
#include <cstddef>
#include <string>
#include <string_view>

namespace quillmere::TextRepair {

// The UTF-8 of U+FFFD.
inline constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

// True when `bytes` is well-formed UTF-8 (one fast pass).
bool isValidUTF8(std::string_view bytes);

// `bytes` with each ill-formed sequence replaced by U+FFFD. A sequence is cut
// where it stops being the start of a valid character (the "maximal subpart"
// practice of the Unicode standard, as ICU and browsers decode): an overlong
// "\xC0\xAF" gives two replacement characters, a truncated "\xE2\x82" one.
std::string repairedUTF8(std::string_view bytes);

// In JSON text, rewrites every "\uXXXX" escape of a UTF-16 surrogate that has
// no partner (a lone high one, a lone low one, a pair in the wrong order) to
// "\uFFFD", in place: both are six bytes. Escaped backslashes are skipped, so
// "\\ud800" (a backslash, then the letters) is left alone. Returns how many
// escapes it rewrote.
std::size_t repairSurrogateEscapes(char* text, std::size_t size);

// `text` with every NUL character replaced by U+FFFD, so that no title can be
// cut short where it is handed on as a C string.
std::string withoutNUL(std::string_view text);

} // namespace quillmere::TextRepair
