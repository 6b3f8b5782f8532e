#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmere::FileNames {

// Limits of a cleaned name, without the extension the caller appends.
inline constexpr std::size_t maxCharacters = 100; // characters (grapheme clusters)
inline constexpr std::size_t maxBytes = 200;      // bytes of UTF-8

// Turns any text from Notes (an account, folder, note or attachment name) into
// one component of a path. The result is either `fallback`, returned exactly as
// passed, or a non-empty name that:
// - holds no "/" and no ":";
// - holds no character made only of control, format or line-break code points,
//   and no emoji character;
// - has no run of white space (every white-space character is one " ") and no
//   white space at either end, and does not begin with "." or " ";
// - has at most maxCharacters characters and at most maxBytes bytes;
// - is well-formed UTF-8 (ill-formed input bytes read as U+FFFD).
// Letters, digits and other punctuation pass through; case is kept; no
// normalisation is applied. A text made only of emoji is named after them
// ("Emoji - Grinning Face"). It never adds an extension and never makes a name
// unique (see UniqueNamer).
std::string safeName(std::string_view text, std::string_view fallback);

} // namespace quillmere::FileNames
