#pragma once

// The one thin wrapper over ICU. Every piece of Unicode work in the project
// (code points, grapheme clusters, NFC, case mapping, properties, names) goes
// through here, so the rest of the code never includes an ICU header.
//
// Conventions:
// - Text is UTF-8. Functions that take text accept any bytes: an ill-formed
//   sequence reads as U+FFFD (one replacement per maximal ill-formed subpart,
//   as ICU does), so nothing here fails or throws.
// - A "character" is an extended grapheme cluster (UAX #29); a "code point" is
//   a Unicode scalar value; offsets and lengths are in bytes of UTF-8.
// - Pure-ASCII text takes fast paths that create no ICU object.
// - Every function is reentrant and may be called from any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::UnicodeText {

inline constexpr char32_t replacementCharacter = U'\uFFFD';
inline constexpr char32_t zeroWidthJoiner = U'\u200D';
inline constexpr char32_t combiningEnclosingKeycap = U'\u20E3';
inline constexpr char32_t variationSelector16 = U'\uFE0F';

// ---------------------------------------------------------------------------
// UTF-8

// True when `text` is well-formed UTF-8 (no surrogates, no overlong forms,
// nothing above U+10FFFF).
bool isValidUTF8(std::string_view text);

// `bytes` with every ill-formed sequence replaced by U+FFFD; well-formed input
// comes back unchanged.
std::string toValidUTF8(std::string_view bytes);

// One code point read from UTF-8.
struct Decoded {
    char32_t codePoint = 0; // U+FFFD for an ill-formed sequence
    std::size_t length = 0; // bytes consumed: 1 to 4, or 0 at or past the end
    bool valid = false;     // false for an ill-formed sequence (and at the end)
};

// Decodes the code point that starts at byte `offset`. An ill-formed sequence
// gives U+FFFD with `valid` false and the length of its maximal subpart (at
// least 1), so a loop that advances by `length` always terminates.
Decoded decode(std::string_view text, std::size_t offset);

// Decodes the code point that ends right before byte `offset` (offset 0 gives
// length 0).
Decoded decodeBefore(std::string_view text, std::size_t offset);

// Appends the UTF-8 encoding of `codePoint`; a surrogate or a value above
// U+10FFFF appends U+FFFD.
void appendUTF8(std::string& out, char32_t codePoint);

// The UTF-8 encoding of one code point.
std::string encode(char32_t codePoint);

// The code points of `text`, in order (ill-formed sequences as U+FFFD).
std::vector<char32_t> codePoints(std::string_view text);

// The number of code points of `text`.
std::size_t codePointCount(std::string_view text);

// True when every byte is below 0x80.
bool isASCII(std::string_view text);

// ---------------------------------------------------------------------------
// Characters (extended grapheme clusters)

// The boundaries of the characters of `text` as byte offsets, ascending: the
// first is 0 and the last is text.size(), so character i is
// [boundaries[i], boundaries[i + 1]). Empty text gives {0}.
std::vector<std::size_t> characterBoundaries(std::string_view text);

// The characters of `text`, each a view into `text`.
std::vector<std::string_view> characters(std::string_view text);

// The number of characters of `text`.
std::size_t characterCount(std::string_view text);

// The byte length of the first `count` characters of `text` (all of it when it
// has fewer).
std::size_t prefixLengthOfCharacters(std::string_view text, std::size_t count);

// ---------------------------------------------------------------------------
// Normalisation and case

// `text` in Normalization Form C.
std::string toNFC(std::string_view text);

// `text` in NFC for a secret: the result is written into `out` and the one
// intermediate form (UTF-16) into `scratch`, both the caller's to wipe, so no
// copy of the text is left in memory of ICU's or of this function's. `scratch`
// must hold nfcScratchUnits(text.size()) units and `out`
// nfcOutputBytes(text.size()) bytes. Returns the number of bytes written, or
// none when the buffers are too small or ICU fails.
std::optional<std::size_t> toNFC(std::string_view text, std::span<char16_t> scratch, std::span<char> out);
// UTF-16 needs at most one unit per UTF-8 byte; NFC makes at most three
// units of one; UTF-8 takes at most three bytes per unit.
constexpr std::size_t nfcScratchUnits(std::size_t bytes) {
    return 4 * bytes;
}
constexpr std::size_t nfcOutputBytes(std::size_t bytes) {
    return 9 * bytes;
}

// True when `text` is already in NFC.
bool isNFC(std::string_view text);

// True when `a` and `b` are canonically equivalent (equal NFC forms).
bool canonicallyEqual(std::string_view a, std::string_view b);

// The full Unicode lower-case mapping of `text` (root locale: no Turkish or
// Lithuanian rules; context rules such as the final sigma apply).
std::string toLower(std::string_view text);

// The simple (one-to-one) lower-case mapping of one code point.
char32_t toLower(char32_t codePoint);

// lowerCasedContains for a text at least as long as `part`.
bool lowerCasedContainsIn(std::string_view text, std::string_view part);
// True when `text`, lower-cased with the full mapping, contains `part`
// (given in lower case). ASCII text is searched as it is, without a copy.
// Inline: most texts asked (class names) are empty, and need no call.
inline bool lowerCasedContains(std::string_view text, std::string_view part) {
    return text.size() >= part.size() && lowerCasedContainsIn(text, part);
}

// The key under which names are compared: `text` in NFC, then lower-cased
// with the full mapping. Names with equal keys count as the same name.
std::string comparisonKey(std::string_view text);

// ---------------------------------------------------------------------------
// Code point properties

// The Unicode general category, in ICU's order (UCharCategory).
enum class GeneralCategory : std::uint8_t {
    unassigned = 0,       // Cn
    uppercaseLetter,      // Lu
    lowercaseLetter,      // Ll
    titlecaseLetter,      // Lt
    modifierLetter,       // Lm
    otherLetter,          // Lo
    nonSpacingMark,       // Mn
    enclosingMark,        // Me
    combiningSpacingMark, // Mc
    decimalDigitNumber,   // Nd
    letterNumber,         // Nl
    otherNumber,          // No
    spaceSeparator,       // Zs
    lineSeparator,        // Zl
    paragraphSeparator,   // Zp
    control,              // Cc
    format,               // Cf
    privateUse,           // Co
    surrogate,            // Cs
    dashPunctuation,      // Pd
    startPunctuation,     // Ps
    endPunctuation,       // Pe
    connectorPunctuation, // Pc
    otherPunctuation,     // Po
    mathSymbol,           // Sm
    currencySymbol,       // Sc
    modifierSymbol,       // Sk
    otherSymbol,          // So
    initialPunctuation,   // Pi
    finalPunctuation,     // Pf
};

GeneralCategory generalCategory(char32_t codePoint);

// The White_Space property (space, tab, line breaks, no-break space, ...).
bool isWhiteSpace(char32_t codePoint);

// Horizontal white space: the tab and general category Zs.
bool isHorizontalWhiteSpace(char32_t codePoint);

// A line break: U+000A to U+000D, U+0085, U+2028, U+2029.
bool isLineBreak(char32_t codePoint);

// White space or a line break, as trimmed around titles: general category Z
// (Zs, Zl, Zp), the tab, U+000A to U+000D and U+0085.
bool isSpaceOrLineBreak(char32_t codePoint);

// General category Cc or Cf.
bool isControlOrFormat(char32_t codePoint);

// General category L* (Lu, Ll, Lt, Lm, Lo).
bool isLetter(char32_t codePoint);

// General category N* (Nd, Nl, No).
bool isNumeric(char32_t codePoint);

// Emoji properties (UTS #51).
bool isEmoji(char32_t codePoint);
bool isEmojiPresentation(char32_t codePoint);
bool isExtendedPictographic(char32_t codePoint);
bool isEmojiModifier(char32_t codePoint); // the skin tones U+1F3FB to U+1F3FF

// U+1F1E6 to U+1F1FF.
bool isRegionalIndicator(char32_t codePoint);

// Grapheme_Cluster_Break=Prepend (U+0600 to U+0605, U+110BD, ...): it joins
// the character after it.
bool isPrepend(char32_t codePoint);

// U+FE00 to U+FE0F (the variation selectors used with emoji and text).
bool isVariationSelector(char32_t codePoint);

// U+E0020 to U+E007F.
bool isTagCharacter(char32_t codePoint);

// The Unicode character name (the Name property, e.g. "GRINNING FACE";
// algorithmic names such as "CJK UNIFIED IDEOGRAPH-4E00" included), or "" when
// the code point has none (controls, unassigned code points).
std::string characterName(char32_t codePoint);

// ---------------------------------------------------------------------------
// Trimming (by code point)

// `text` without horizontal white space (tab, Zs) at either end.
std::string_view trimHorizontalWhiteSpace(std::string_view text);

// `text` without white space and line breaks (isSpaceOrLineBreak) at either end.
std::string_view trimSpaceAndLineBreaks(std::string_view text);

} // namespace quillmere::UnicodeText

namespace quillmere::UnicodeText {

// ---------------------------------------------------------------------------
// Characters at one place (for code that edits long text near one offset and
// must not segment all of it; implemented in UnicodeTextBoundaries.cpp). Each
// query looks at most about 1 KiB either side of the offset, so its cost is
// bounded; a single character longer than that (thousands of combining marks)
// counts as cut at the edge of that stretch.

// True when a character boundary lies at byte `offset` of `text`. 0 and
// text.size() (and anything past it) always are.
bool isCharacterBoundary(std::string_view text, std::size_t offset);

// The first character boundary after byte `offset`; text.size() at or past the end.
std::size_t nextCharacterBoundary(std::string_view text, std::size_t offset);

// The last character boundary before byte `offset`; 0 at the start.
std::size_t previousCharacterBoundary(std::string_view text, std::size_t offset);

// True when the ASCII character at byte `pos` of `text` is a character of its
// own: no combining mark (or other extending code point) follows it and no
// prepended code point sits before it. Neighbours that are ASCII can never
// join it, so ICU is only asked when one of them is not.
bool standsAlone(std::string_view text, std::size_t pos);

} // namespace quillmere::UnicodeText
