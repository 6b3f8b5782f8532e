#pragma once

#include <optional>
#include <string>
#include <string_view>

// What file names need to know about emoji: whether one character is an
// emoji, a text without them, and a short English description of them.
// A character is an extended grapheme cluster.
namespace quillmere::Emoji {

// True when the character `c` (one grapheme cluster) is an emoji: some code
// point of it has Emoji_Presentation, or its first code point has the Emoji
// property and is above U+238C or is followed in `c` by U+FE0F or U+20E3.
// So "1", "#", U+00A9 and U+2122 alone are not emoji, but "1" U+FE0F U+20E3 is.
bool isEmoji(std::string_view c);

// `text` without its emoji characters and without characters made only of
// variation selectors (U+FE00 to U+FE0F) and zero-width joiners. Nothing is put
// in their place, so spaces around a removed emoji stay.
std::string stripped(std::string_view text);

// A description of the emoji in `text` built from the Unicode character names,
// capitalised word by word ("Grinning Face", "Flag FR"); at most four distinct
// names joined with ", ", in order of first appearance. Nothing when the text
// holds no emoji that yields a name.
std::optional<std::string> names(std::string_view text);

} // namespace quillmere::Emoji
