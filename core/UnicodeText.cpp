#include "core/UnicodeText.h"

#include "core/ASCIICase.h"
#include "core/UnicodeTextICU.h"

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>

namespace quillmere::UnicodeText {

namespace {

constexpr bool isContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// A UTF-8 view that ICU reads directly, so no conversion to UTF-16 is made.
icu::StringPiece piece(std::string_view text) {
    return icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size()));
}

// ICU's UTF-8 entry points take 32-bit lengths and treat ill-formed input each
// in their own way; give them well-formed text of a size they accept.
std::string wellFormed(std::string_view text) {
    return toValidUTF8(text);
}

// One character iterator per thread: ICU break iterators are not thread-safe,
// and creating one costs far more than segmenting a title. It is only used
// inside characterBoundaries, which calls nothing that could re-enter it.
icu::BreakIterator* characterIterator() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = icuSupport::newCharacterIterator();
    return iterator.get();
}

// Appends the boundaries inside text[start, end) (not `start` itself, but
// `end`), segmenting that stretch on its own. Callers cut the text only where
// a boundary is certain and no rule looks across it.
void appendICUBoundaries(std::string_view text, std::size_t start, std::size_t end, std::vector<std::size_t>& out) {
    icu::BreakIterator* iterator = characterIterator();
    UErrorCode status = U_ZERO_ERROR;
    UText utext = UTEXT_INITIALIZER;
    if (iterator != nullptr) {
        utext_openUTF8(&utext, text.data() + start, static_cast<std::int64_t>(end - start), &status);
    }
    if (iterator == nullptr || U_FAILURE(status)) {
        // Without ICU data every code point counts as a character.
        for (std::size_t at = start; at < end;) {
            at += decode(text, at).length;
            out.push_back(at < end ? at : end);
        }
        return;
    }
    iterator->setText(&utext, status);
    std::size_t last = start;
    if (U_SUCCESS(status)) {
        for (std::int32_t at = iterator->next(); at != icu::BreakIterator::DONE; at = iterator->next()) {
            const std::size_t boundary = start + static_cast<std::size_t>(at);
            if (boundary > last && boundary <= end) {
                out.push_back(boundary);
                last = boundary;
            }
        }
    }
    if (last != end) {
        out.push_back(end);
    }
    // The iterator keeps a shallow clone of `utext`; the next call replaces it
    // before it is read again.
    utext_close(&utext);
}

} // namespace

// ---------------------------------------------------------------------------
// UTF-8

Decoded decode(std::string_view text, std::size_t offset) {
    if (offset >= text.size()) {
        return {};
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data()) + offset;
    const std::size_t available = text.size() - offset;
    const unsigned char lead = bytes[0];
    if (lead < 0x80) {
        return {lead, 1, true};
    }
    const auto continues = [](unsigned char byte) { return (byte & 0xC0) == 0x80; };
    // The common two- and three-byte forms whose second byte may be any
    // continuation byte; the rest takes the general path below.
    if (lead >= 0xC2 && lead <= 0xDF && available >= 2 && continues(bytes[1])) {
        return {static_cast<char32_t>((lead & 0x1F) << 6 | (bytes[1] & 0x3F)), 2, true};
    }
    if (lead >= 0xE1 && lead <= 0xEF && lead != 0xED && available >= 3 && continues(bytes[1]) && continues(bytes[2])) {
        return {static_cast<char32_t>((lead & 0x0F) << 12 | (bytes[1] & 0x3F) << 6 | (bytes[2] & 0x3F)), 3, true};
    }
    // Four bytes: F0 needs 90 to BF next (emoji are F0 9F ...), F1 to F3 any
    // continuation byte.
    if (lead >= 0xF0 && lead <= 0xF3 && available >= 4 && continues(bytes[1]) && (lead != 0xF0 || bytes[1] >= 0x90) &&
        continues(bytes[2]) && continues(bytes[3])) {
        return {static_cast<char32_t>((lead & 0x07) << 18 | (bytes[1] & 0x3F) << 12 | (bytes[2] & 0x3F) << 6 |
                                      (bytes[3] & 0x3F)),
                4, true};
    }
    std::size_t need = 0;
    char32_t value = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        value = lead & 0x0F;
        if (lead == 0xE0) {
            low = 0xA0;
        } else if (lead == 0xED) {
            high = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        value = lead & 0x07;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;
        }
    } else {
        return {replacementCharacter, 1, false};
    }
    for (std::size_t i = 1; i <= need; ++i) {
        if (i >= available) {
            return {replacementCharacter, i, false};
        }
        const unsigned char byte = bytes[i];
        if (byte < low || byte > high) {
            return {replacementCharacter, i, false};
        }
        low = 0x80;
        high = 0xBF;
        value = (value << 6) | (byte & 0x3F);
    }
    return {value, need + 1, true};
}

Decoded decodeBefore(std::string_view text, std::size_t offset) {
    if (offset == 0 || text.empty()) {
        return {};
    }
    if (offset > text.size()) {
        offset = text.size();
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    if (bytes[offset - 1] < 0x80) {
        return {bytes[offset - 1], 1, true};
    }
    for (std::size_t back = 1; back <= 4 && back <= offset; ++back) {
        if (!isContinuation(bytes[offset - back])) {
            const Decoded decoded = decode(text, offset - back);
            if (decoded.valid && decoded.length == back) {
                return decoded;
            }
            break;
        }
    }
    return {replacementCharacter, 1, false};
}

bool isASCII(std::string_view text) {
    // Eight bytes at a time, then the rest.
    std::size_t at = 0;
    std::uint64_t high = 0;
    for (; at + 8 <= text.size(); at += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + at, sizeof word);
        high |= word;
    }
    if ((high & 0x8080808080808080ULL) != 0) {
        return false;
    }
    for (const char c : text.substr(at)) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

bool isValidUTF8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        if (static_cast<unsigned char>(text[at]) < 0x80) {
            ++at;
            continue;
        }
        const Decoded decoded = decode(text, at);
        if (!decoded.valid) {
            return false;
        }
        at += decoded.length;
    }
    return true;
}

std::string toValidUTF8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t copied = 0;
    for (std::size_t at = 0; at < bytes.size();) {
        if (static_cast<unsigned char>(bytes[at]) < 0x80) {
            ++at;
            continue;
        }
        const Decoded decoded = decode(bytes, at);
        if (!decoded.valid) {
            out.append(bytes.substr(copied, at - copied));
            appendUTF8(out, replacementCharacter);
            copied = at + decoded.length;
        }
        at += decoded.length;
    }
    out.append(bytes.substr(copied));
    return out;
}

void appendUTF8(std::string& out, char32_t codePoint) {
    if (codePoint < 0x80) {
        out.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        if (codePoint >= 0xD800 && codePoint <= 0xDFFF) {
            appendUTF8(out, replacementCharacter);
            return;
        }
        out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint <= 0x10FFFF) {
        out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
        appendUTF8(out, replacementCharacter);
    }
}

std::string encode(char32_t codePoint) {
    std::string out;
    appendUTF8(out, codePoint);
    return out;
}

std::vector<char32_t> codePoints(std::string_view text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const Decoded decoded = decode(text, at);
        out.push_back(decoded.codePoint);
        at += decoded.length;
    }
    return out;
}

std::size_t codePointCount(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size(); ++count) {
        at += decode(text, at).length;
    }
    return count;
}

// ---------------------------------------------------------------------------
// Characters

std::vector<std::size_t> characterBoundaries(std::string_view text) {
    std::vector<std::size_t> out;
    out.reserve(text.size() + 1);
    out.push_back(0);
    const auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const std::size_t size = text.size();
    std::size_t at = 0;
    while (at < size) {
        // Two ASCII bytes always have a boundary between them, except CR LF:
        // no rule joins an ASCII character to the next one, and no rule looks
        // back across such a boundary. So ASCII needs no ICU at all.
        if (byteAt(at) < 0x80) {
            std::size_t next = at + 1;
            if (byteAt(at) == '\r' && next < size && byteAt(next) == '\n') {
                ++next;
            }
            if (next == size || byteAt(next) < 0x80) {
                out.push_back(next);
                at = next;
                continue;
            }
        }
        // A stretch with non-ASCII bytes: from `at` (a certain boundary) to the
        // next boundary between two ASCII bytes, segmented by ICU.
        std::size_t end = at;
        while (byteAt(end) < 0x80) {
            ++end;
        }
        ++end;
        while (end < size &&
               !(byteAt(end - 1) < 0x80 && byteAt(end) < 0x80 && !(byteAt(end - 1) == '\r' && byteAt(end) == '\n'))) {
            ++end;
        }
        appendICUBoundaries(text, at, end, out);
        at = end;
    }
    return out;
}

std::vector<std::string_view> characters(std::string_view text) {
    const std::vector<std::size_t> boundaries = characterBoundaries(text);
    std::vector<std::string_view> out;
    out.reserve(boundaries.size() - 1);
    for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
        out.push_back(text.substr(boundaries[i], boundaries[i + 1] - boundaries[i]));
    }
    return out;
}

std::size_t characterCount(std::string_view text) {
    if (isASCII(text)) {
        std::size_t count = text.size();
        for (std::size_t i = 0; i + 1 < text.size(); ++i) {
            if (text[i] == '\r' && text[i + 1] == '\n') {
                --count;
            }
        }
        return count;
    }
    return characterBoundaries(text).size() - 1;
}

std::size_t prefixLengthOfCharacters(std::string_view text, std::size_t count) {
    if (count >= text.size()) {
        // A character has at least one byte, so the whole text fits.
        return text.size();
    }
    const std::vector<std::size_t> boundaries = characterBoundaries(text);
    return count + 1 < boundaries.size() ? boundaries[count] : text.size();
}

// ---------------------------------------------------------------------------
// Normalisation and case

std::string toNFC(std::string_view text) {
    if (isASCII(text)) {
        return std::string(text);
    }
    const std::string valid = wellFormed(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || nfc == nullptr) {
        return valid;
    }
    std::string out;
    out.reserve(valid.size());
    icu::StringByteSink<std::string> sink(&out);
    nfc->normalizeUTF8(0, piece(valid), sink, nullptr, status);
    if (U_FAILURE(status)) {
        return valid;
    }
    return out;
}

std::optional<std::size_t> toNFC(std::string_view text, std::span<char16_t> scratch, std::span<char> out) {
    const std::size_t n = text.size();
    if (scratch.size() < nfcScratchUnits(n) || out.size() < nfcOutputBytes(n) ||
        n > static_cast<std::size_t>(INT32_MAX / 4)) {
        return std::nullopt;
    }
    if (isASCII(text)) {
        std::copy(text.begin(), text.end(), out.begin());
        return n;
    }
    // The source in UTF-16 (ill-formed sequences as U+FFFD), then its NFC form
    // into the rest of scratch through a UnicodeString that only aliases it.
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t sourceUnits = 0;
    u_strFromUTF8WithSub(scratch.data(), static_cast<std::int32_t>(n), &sourceUnits, text.data(),
                         static_cast<std::int32_t>(n), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    const icu::UnicodeString source(false, scratch.data(), sourceUnits);
    char16_t* const normalBuffer = scratch.data() + n;
    const auto normalCapacity = static_cast<std::int32_t>(3 * n);
    icu::UnicodeString normal(normalBuffer, 0, normalCapacity);
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_SUCCESS(status) && nfc != nullptr) {
        nfc->normalize(source, normal, status);
    }
    const icu::UnicodeString& result = U_SUCCESS(status) ? normal : source;
    std::int32_t written = 0;
    UErrorCode toStatus = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), static_cast<std::int32_t>(out.size()), &written, result.getBuffer(), result.length(),
                       0xFFFD, nullptr, &toStatus);
    if (normal.getBuffer() != normalBuffer && normal.getCapacity() > 0) {
        // ICU outgrew the scratch (it never should): wipe its own copy too.
        char16_t* own = normal.getBuffer(normal.getCapacity());
        if (own != nullptr) {
            volatile char16_t* units = own;
            for (std::int32_t i = 0; i < normal.getCapacity(); ++i) {
                units[i] = 0;
            }
            normal.releaseBuffer(0);
        }
    }
    if (U_FAILURE(toStatus)) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(written);
}

bool isNFC(std::string_view text) {
    if (isASCII(text)) {
        return true;
    }
    if (!isValidUTF8(text)) {
        return false;
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || nfc == nullptr) {
        return false;
    }
    const bool normalized = nfc->isNormalizedUTF8(piece(text), status);
    return U_SUCCESS(status) && normalized;
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b && isValidUTF8(a)) {
        return true;
    }
    return toNFC(a) == toNFC(b);
}

std::string toLower(std::string_view text) {
    if (isASCII(text)) {
        std::string out(text);
        lowerASCII(out);
        return out;
    }
    const std::string valid = wellFormed(text);
    std::string out;
    out.reserve(valid.size());
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    icu::CaseMap::utf8ToLower("", 0, piece(valid), sink, nullptr, status);
    if (U_FAILURE(status)) {
        return valid;
    }
    return out;
}

namespace {

// Out of line, so that the ASCII search builds no string and no frame for one.
[[gnu::noinline]] bool fullyLowerCasedContains(std::string_view text, std::string_view part) {
    return toLower(text).find(part) != std::string::npos;
}

} // namespace

bool lowerCasedContainsIn(std::string_view text, std::string_view part) {
    if (!isASCII(text)) {
        return fullyLowerCasedContains(text, part);
    }
    if (part.empty()) {
        return true;
    }
    // ASCII text as it is: compare only where the first byte matches.
    const char first = part.front();
    const char firstUpper = first >= 'a' && first <= 'z' ? static_cast<char>(first - ('a' - 'A')) : first;
    const std::size_t last = text.size() - part.size();
    for (std::size_t at = 0; at <= last; ++at) {
        if (text[at] != first && text[at] != firstUpper) {
            continue;
        }
        std::size_t matched = 1;
        while (matched < part.size() && toASCIILower(text[at + matched]) == part[matched]) {
            ++matched;
        }
        if (matched == part.size()) {
            return true;
        }
    }
    return false;
}

char32_t toLower(char32_t codePoint) {
    if (codePoint < 0x80) {
        return static_cast<char32_t>(toASCIILower(static_cast<char>(codePoint)));
    }
    return static_cast<char32_t>(u_tolower(static_cast<UChar32>(codePoint)));
}

std::string comparisonKey(std::string_view text) {
    if (isASCII(text)) {
        std::string out(text);
        lowerASCII(out);
        return out;
    }
    return toLower(toNFC(text));
}

// ---------------------------------------------------------------------------
// Properties

GeneralCategory generalCategory(char32_t codePoint) {
    return static_cast<GeneralCategory>(u_charType(static_cast<UChar32>(codePoint)));
}

bool isWhiteSpace(char32_t codePoint) {
    if (codePoint < 0x80) {
        return codePoint == U' ' || (codePoint >= 0x09 && codePoint <= 0x0D);
    }
    return u_hasBinaryProperty(static_cast<UChar32>(codePoint), UCHAR_WHITE_SPACE);
}

bool isHorizontalWhiteSpace(char32_t codePoint) {
    if (codePoint < 0x80) {
        return codePoint == U' ' || codePoint == U'\t';
    }
    return generalCategory(codePoint) == GeneralCategory::spaceSeparator;
}

bool isPrepend(char32_t codePoint) {
    return codePoint >= 0x80 &&
           u_getIntPropertyValue(static_cast<UChar32>(codePoint), UCHAR_GRAPHEME_CLUSTER_BREAK) == U_GCB_PREPEND;
}

bool isLineBreak(char32_t codePoint) {
    return (codePoint >= 0x0A && codePoint <= 0x0D) || codePoint == 0x85 || codePoint == 0x2028 || codePoint == 0x2029;
}

bool isSpaceOrLineBreak(char32_t codePoint) {
    if (codePoint < 0x80) {
        return codePoint == U' ' || (codePoint >= 0x09 && codePoint <= 0x0D);
    }
    if (codePoint == 0x85) {
        return true;
    }
    const GeneralCategory category = generalCategory(codePoint);
    return category == GeneralCategory::spaceSeparator || category == GeneralCategory::lineSeparator ||
           category == GeneralCategory::paragraphSeparator;
}

bool isControlOrFormat(char32_t codePoint) {
    if (codePoint < 0x80) {
        return codePoint < 0x20 || codePoint == 0x7F;
    }
    const GeneralCategory category = generalCategory(codePoint);
    return category == GeneralCategory::control || category == GeneralCategory::format;
}

bool isLetter(char32_t codePoint) {
    if (codePoint < 0x80) {
        return (codePoint >= U'a' && codePoint <= U'z') || (codePoint >= U'A' && codePoint <= U'Z');
    }
    return (U_GET_GC_MASK(static_cast<UChar32>(codePoint)) & U_GC_L_MASK) != 0;
}

bool isNumeric(char32_t codePoint) {
    if (codePoint < 0x80) {
        return codePoint >= U'0' && codePoint <= U'9';
    }
    return (U_GET_GC_MASK(static_cast<UChar32>(codePoint)) & U_GC_N_MASK) != 0;
}

bool isEmoji(char32_t codePoint) {
    if (codePoint < 0x80) {
        return codePoint == U'#' || codePoint == U'*' || (codePoint >= U'0' && codePoint <= U'9');
    }
    return u_hasBinaryProperty(static_cast<UChar32>(codePoint), UCHAR_EMOJI);
}

bool isEmojiPresentation(char32_t codePoint) {
    if (codePoint < 0x80) {
        return false;
    }
    return u_hasBinaryProperty(static_cast<UChar32>(codePoint), UCHAR_EMOJI_PRESENTATION);
}

bool isExtendedPictographic(char32_t codePoint) {
    if (codePoint < 0x80) {
        return false;
    }
    return u_hasBinaryProperty(static_cast<UChar32>(codePoint), UCHAR_EXTENDED_PICTOGRAPHIC);
}

bool isEmojiModifier(char32_t codePoint) {
    if (codePoint < 0x80) {
        return false;
    }
    return u_hasBinaryProperty(static_cast<UChar32>(codePoint), UCHAR_EMOJI_MODIFIER);
}

bool isRegionalIndicator(char32_t codePoint) {
    return codePoint >= 0x1F1E6 && codePoint <= 0x1F1FF;
}

bool isVariationSelector(char32_t codePoint) {
    return codePoint >= 0xFE00 && codePoint <= 0xFE0F;
}

bool isTagCharacter(char32_t codePoint) {
    return codePoint >= 0xE0020 && codePoint <= 0xE007F;
}

std::string characterName(char32_t codePoint) {
    if (codePoint > 0x10FFFF) {
        return {};
    }
    std::array<char, 256> buffer{};
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t length = u_charName(static_cast<UChar32>(codePoint), U_UNICODE_CHAR_NAME, buffer.data(),
                                           static_cast<std::int32_t>(buffer.size()), &status);
    if (U_FAILURE(status) || length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) {
        return {};
    }
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

// ---------------------------------------------------------------------------
// Trimming

namespace {

template <typename Predicate> std::string_view trimCodePoints(std::string_view text, Predicate drop) {
    std::size_t start = 0;
    while (start < text.size()) {
        const Decoded decoded = decode(text, start);
        if (!decoded.valid || !drop(decoded.codePoint)) {
            break;
        }
        start += decoded.length;
    }
    std::size_t end = text.size();
    while (end > start) {
        const Decoded decoded = decodeBefore(text, end);
        if (!decoded.valid || !drop(decoded.codePoint)) {
            break;
        }
        end -= decoded.length;
    }
    return text.substr(start, end - start);
}

} // namespace

std::string_view trimHorizontalWhiteSpace(std::string_view text) {
    return trimCodePoints(text, [](char32_t c) { return isHorizontalWhiteSpace(c); });
}

std::string_view trimSpaceAndLineBreaks(std::string_view text) {
    return trimCodePoints(text, [](char32_t c) { return isSpaceOrLineBreak(c); });
}

} // namespace quillmere::UnicodeText
