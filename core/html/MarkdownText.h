#pragma once

// Text rules of the Markdown converter that work on characters (grapheme
// clusters): escaping, the start of a bare line, trimming. Offsets are bytes;
// a character is classed by its first code point (a space followed by a
// combining mark is white space, "*" followed by one is still an asterisk).

#include "core/html/ByteScan.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::MarkdownText {

// The end of the character that starts at byte `offset`.
std::size_t characterEnd(std::string_view text, std::size_t offset);

// The start of the character that ends at byte `offset` (a character boundary).
std::size_t characterStart(std::string_view text, std::size_t offset);

// True when a character starts at byte `offset`.
bool startsCharacter(std::string_view text, std::size_t offset);

// `offset` when a character starts there, else the start of the next one;
// that is the end of the first characters of `text` that reach `offset`.
std::size_t boundaryAtOrAfter(std::string_view text, std::size_t offset);

// The first code point of the last character of `text`, or nothing when empty.
std::optional<char32_t> lastCharacter(std::string_view text);

// Letter or number by the Unicode properties (general categories L and N).
bool isLetterOrNumber(char32_t codePoint);

// The tab or a character of general category Zs.
bool isHorizontalWhiteSpace(char32_t codePoint);

// Bytes of horizontal white-space characters at the start / the end of `text`.
std::size_t leadingWhiteSpaceLength(std::string_view text);
std::size_t trailingWhiteSpaceLength(std::string_view text);

// Bytes of characters that are exactly one space " " at the start / the end of `text`.
std::size_t leadingSpaceLength(std::string_view text);
std::size_t trailingSpaceLength(std::string_view text);

// `text` without horizontal white-space characters at either end.
std::string_view trimCharacters(std::string_view text);
inline std::string_view trim(std::string_view text) {
    // A visible ASCII character is a character of its own and no white space,
    // so most lines are their own trimmed form.
    const auto visible = [](char c) { return static_cast<unsigned char>(c) - 0x21u < 0x5Eu; };
    if (!text.empty() && visible(text.front()) && visible(text.back())) {
        return text;
    }
    return trimCharacters(text);
}

// True when `text` holds nothing but horizontal white-space characters.
bool isBlank(std::string_view text);

// The bytes appendEscaped may act on; a text that holds none of them is
// appended as it is.
using EscapeBytes = ByteScan::ByteSet<'\\', '*', '`', '[', ']', '<', '|', '_'>;

// Where escaped text stands: in a line of text, or in a table cell, where
// "|" would end the cell.
enum class Context { text, tableCellText };

// Appends `text` with the characters Markdown would read as syntax escaped:
// "\", "*", backtick, "[", "]", "<" always, "|" in a table cell, "_" unless
// it stands between two letters or numbers. `before` is the character
// standing before `text` (none at the start of a line).
// `Out` is std::string or TextBuffer.
template <typename Out>
void appendEscaped(Out& out, std::string_view text, std::optional<char32_t> before, Context context);

// The same, returned.
std::string escape(std::string_view text, std::optional<char32_t> before, Context context);

// Appends a link or image destination: as it is, or in angle brackets when
// it holds a space, a parenthesis or an angle bracket, with the angle
// brackets inside written as percent escapes so the destination cannot end
// early.
void appendDestination(std::string& out, std::string_view target);

// `text` with a backslash where a line without any prefix would otherwise
// start block syntax: a heading, a quote, a list item, a rule, a setext
// underline or a code fence.
std::string escapeLineStart(std::string_view text);

// Where escapeLineStart puts its backslash (a byte offset), or nothing.
std::optional<std::size_t> lineStartEscape(std::string_view text);

// `text` with every carriage return and line feed turned into a space, so it
// cannot end a Markdown line.
std::string withoutLineBreaks(std::string_view text);
// The same, in place.
void replaceLineBreaks(std::string& text);

} // namespace quillmere::MarkdownText
