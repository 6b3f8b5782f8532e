#pragma once

// Text rules of the Markdown converter that work on characters (grapheme
// clusters): escaping, the start of a bare line, trimming. Offsets are bytes;
// a character is classed by its first code point (a space followed by a
// combining mark is white space, "*" followed by one is still an asterisk).

#include "core/html/ByteScan.h"

#include <algorithm>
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
using EscapeBytes = ByteScan::ByteSet<'\\', '*', '`', '[', ']', '<', '~', '|', '_', '&'>;

// Where escaped text stands: in a line of text; in a table cell, where "|"
// would end the cell; or as the text of a link written from a name (an
// attachment's display name), which is kept on one line and escaped as text.
enum class Context { text, tableCellText, linkText };

// Appends `text` escaped for `context`. For text and table-cell text, the
// characters Markdown would read as syntax: "\", "*", backtick, "[", "]",
// "<" and "~" (strike-through) always, "|" in a table cell, "_" unless it
// stands between two letters or numbers, "&" where it starts what reads as
// a character reference ("&amp;", "&#38;", "&#x26;"); `before` is the
// character standing before `text` (none at the start of a line). For link
// text: every line break becomes a space, then the text rules apply
// (`before` does not matter).
// `Out` is std::string or TextBuffer.
template <typename Out>
void appendEscaped(Out& out, std::string_view text, std::optional<char32_t> before, Context context);

// The same, returned.
std::string escape(std::string_view text, std::optional<char32_t> before, Context context);

// An address in text that a GFM renderer links by itself (an extended
// autolink: "www.", or "http://", "https://" or "ftp://" and more), where
// its characters are taken as they stand, backslashes too.
struct BareAddress {
    std::size_t start = 0;  // its first byte
    std::size_t end = 0;    // the end of the link, trailing punctuation left out as GFM leaves it
    std::size_t runEnd = 0; // the end of the run it is read from: white space, "<", or the end of the text
    bool www = false;       // written without a scheme: the link adds "http://"
};

// The first bare address of `text` that starts at `from` or later. One at
// the very start counts whatever stands before it in the line, since
// markers written later may stand there.
std::optional<BareAddress> findBareAddress(std::string_view text, std::size_t from = 0);

// appendEscaped for a run of text outside links, where a bare address keeps
// its link: written as it stands when nothing in its run needs escaping;
// otherwise, since a GFM renderer would take the backslashes into the link,
// as an automatic link "<...>", or as an inline link whose text is the
// address escaped and whose destination is the address (a "www." address, or
// one holding ">" or a reference). `Out` is std::string or TextBuffer.
template <typename Out>
void appendEscapedText(Out& out, std::string_view text, std::optional<char32_t> before, Context context);

// Whether a link destination may stand bare when nothing in it needs the
// angle brackets, or is always written in them.
enum class Brackets { asNeeded, always };

// A file path as the URL of a link destination: every "%" becomes "%25", so
// that a reader who percent-decodes the destination gets the path back.
inline std::string pathAsURL(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (const char c : path) {
        if (c == '%') {
            out.append("%25");
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// True when the "&" at byte `at` of `text` starts what a reader takes for a
// character reference: a name of letters and digits, "#" and decimal
// digits, or "#x" and hex digits, then ";". Names a reader does not know
// count too.
inline bool startsReference(std::string_view text, std::size_t at) {
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    const auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    const auto isHex = [&](char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
    std::size_t i = at + 1;
    // 0: a name, 1: decimal, 2: hexadecimal.
    int kind = 0;
    if (i < text.size() && text[i] == '#') {
        ++i;
        kind = 1;
        if (i < text.size() && (text[i] == 'x' || text[i] == 'X')) {
            ++i;
            kind = 2;
        }
    } else if (i >= text.size() || !isLetter(text[i])) {
        return false;
    }
    const std::size_t longest = kind == 0 ? 32 : kind == 1 ? 7 : 6;
    const std::size_t first = i;
    while (i < text.size() && i - first < longest &&
           (kind == 0   ? isDigit(text[i]) || isLetter(text[i])
            : kind == 1 ? isDigit(text[i])
                        : isHex(text[i]))) {
        ++i;
    }
    return i > first && i < text.size() && text[i] == ';';
}

// True when some "&" of `text` starts what a reader takes for a reference.
inline bool holdsReference(std::string_view text) {
    for (std::size_t at = text.find('&'); at != std::string_view::npos; at = text.find('&', at + 1)) {
        if (startsReference(text, at)) {
            return true;
        }
    }
    return false;
}

// Appends `url` as a link or image destination, the one way every link is
// written: bare when it holds no white space, parenthesis, angle bracket,
// backslash or control character and `brackets` allows; otherwise in angle
// brackets, with "<", ">", "\\", CR and LF inside as percent escapes, so the
// destination ends where it should, stays on its line, and percent-decodes
// to what was given. A reader decodes character references in a
// destination, so an "&" that would start one is written "&amp;".
inline void appendDestination(std::string& out, std::string_view url, Brackets brackets = Brackets::asNeeded) {
    const auto needsBrackets = [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7F || c == '(' || c == ')' || c == '<' || c == '>' || c == '\\';
    };
    const bool references = url.find('&') != std::string_view::npos && holdsReference(url);
    if (brackets == Brackets::asNeeded && !references && std::none_of(url.begin(), url.end(), needsBrackets)) {
        out.append(url);
        return;
    }
    const bool bracketed = brackets == Brackets::always || std::any_of(url.begin(), url.end(), needsBrackets);
    if (bracketed) {
        out.push_back('<');
    }
    // Inside the brackets, what would end the destination or its line.
    const auto percentEscape = [](char c) -> std::string_view {
        switch (c) {
        case '<':
            return "%3C";
        case '>':
            return "%3E";
        case '\\':
            return "%5C";
        case '\r':
            return "%0D";
        case '\n':
            return "%0A";
        default:
            return {};
        }
    };
    for (std::size_t at = 0; at < url.size(); ++at) {
        const char c = url[at];
        if (const std::string_view escape = bracketed ? percentEscape(c) : std::string_view(); !escape.empty()) {
            out.append(escape);
        } else if (c == '&' && references && startsReference(url, at)) {
            out.append("&amp;");
        } else {
            out.push_back(c);
        }
    }
    if (bracketed) {
        out.push_back('>');
    }
}

// `text` with a backslash where a line without any prefix would otherwise
// start block syntax: a heading, a quote, a list item, a rule, a setext
// underline, a code fence or a table's delimiter row.
std::string escapeLineStart(std::string_view text);

// Where escapeLineStart puts its backslash (a byte offset), or nothing.
std::optional<std::size_t> lineStartEscape(std::string_view text);

// Where the text of a heading needs a backslash (a byte offset) so that the
// "#" marks it ends with stay text: a run of "#" at the end that is the
// whole text or follows a space would be read as the closing marks.
std::optional<std::size_t> headingEndEscape(std::string_view text);

// `text` with every carriage return and line feed turned into a space, so it
// cannot end a Markdown line.
std::string withoutLineBreaks(std::string_view text);
// The same, in place.
void replaceLineBreaks(std::string& text);

// A link or image address without its tabs, carriage returns and line
// feeds, in place: a browser drops them wherever they stand in an address.
void removeTabsAndLineBreaks(std::string& address);

} // namespace quillmere::MarkdownText
