#include "core/UnicodeText.h"
#include "core/UnicodeTextICU.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <algorithm>
#include <memory>

namespace quillmere::UnicodeText {

namespace {

constexpr bool isASCIIByte(char c) {
    return static_cast<unsigned char>(c) < 0x80;
}

// A character iterator of its own per thread, so these queries never disturb
// the one characterBoundaries uses.
icu::BreakIterator* localIterator() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = icuSupport::newCharacterIterator();
    return iterator.get();
}

// How far around an offset the queries look, in bytes. Every rule of
// character boundaries looks only a few code points around an offset, except
// inside one very long character or a very long run of regional indicators;
// so the answer is exact for any real text and the cost stays bounded.
constexpr std::size_t reach = 1024;

// Runs `query` on an iterator set to text[begin, end) around `offset`, read in
// place as UTF-8, with offsets relative to `begin`. Gives `fallback` when ICU
// is unavailable.
template <typename Query, typename Fallback>
auto aroundOffset(std::string_view text, std::size_t offset, Query query, Fallback fallback) {
    icu::BreakIterator* iterator = localIterator();
    if (iterator == nullptr) {
        return fallback();
    }
    std::size_t begin = offset > reach ? offset - reach : 0;
    if (begin > 0) {
        // Start at an ASCII character when one is near: no rule looks back
        // across one, so everything after it is segmented as in the whole text.
        const std::size_t floor = begin > reach ? begin - reach : 0;
        std::size_t at = begin;
        while (at > floor && !isASCIIByte(text[at])) {
            --at;
        }
        if (isASCIIByte(text[at])) {
            begin = at;
        }
        while (begin < offset && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) {
            ++begin;
        }
    }
    std::size_t end = std::min(text.size(), offset + reach);
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        ++end;
    }
    UErrorCode status = U_ZERO_ERROR;
    UText utext = UTEXT_INITIALIZER;
    utext_openUTF8(&utext, text.data() + begin, static_cast<std::int64_t>(end - begin), &status);
    if (U_FAILURE(status)) {
        return fallback();
    }
    iterator->setText(&utext, status);
    if (U_FAILURE(status)) {
        utext_close(&utext);
        return fallback();
    }
    auto result = query(*iterator, begin, static_cast<std::int32_t>(offset - begin));
    utext_close(&utext);
    return result;
}

// The start of the code point holding byte `offset` (ill-formed bytes count one each).
std::size_t codePointStart(std::string_view text, std::size_t offset) {
    std::size_t at = offset;
    while (at > 0 && offset - at < 3 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) {
        --at;
    }
    const Decoded decoded = decode(text, at);
    return decoded.valid && at + decoded.length > offset ? at : offset;
}

// What the two code points on either side of an offset say about a boundary
// there. Most pairs decide it alone; a few rules look further back (emoji
// joined by ZWJ, pairs of regional indicators, conjuncts after a virama).
enum class Pair { boundary, joined, askICU };

Pair pairRule(char32_t before, char32_t after) {
    const auto property = [](char32_t c) {
        return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_GRAPHEME_CLUSTER_BREAK);
    };
    const std::int32_t a = property(before);
    const std::int32_t b = property(after);
    if (a == U_GCB_CR && b == U_GCB_LF) {
        return Pair::joined;
    }
    if (a == U_GCB_CONTROL || a == U_GCB_CR || a == U_GCB_LF || b == U_GCB_CONTROL || b == U_GCB_CR || b == U_GCB_LF) {
        return Pair::boundary;
    }
    if (a == U_GCB_L && (b == U_GCB_L || b == U_GCB_V || b == U_GCB_LV || b == U_GCB_LVT)) {
        return Pair::joined;
    }
    if ((a == U_GCB_LV || a == U_GCB_V) && (b == U_GCB_V || b == U_GCB_T)) {
        return Pair::joined;
    }
    if ((a == U_GCB_LVT || a == U_GCB_T) && b == U_GCB_T) {
        return Pair::joined;
    }
    if (b == U_GCB_EXTEND || b == U_GCB_ZWJ || b == U_GCB_SPACING_MARK || a == U_GCB_PREPEND) {
        return Pair::joined;
    }
    // After a mark or a ZWJ only an emoji (a ZWJ sequence) or an Indic
    // consonant (a conjunct) may join, depending on what came before.
    if ((a == U_GCB_EXTEND || a == U_GCB_ZWJ) &&
        (u_hasBinaryProperty(static_cast<UChar32>(after), UCHAR_EXTENDED_PICTOGRAPHIC) ||
         (after >= 0x0900 && after <= 0x0DFF))) {
        return Pair::askICU;
    }
    if ((a == U_GCB_REGIONAL_INDICATOR && b == U_GCB_REGIONAL_INDICATOR) || a == U_GCB_E_BASE ||
        a == U_GCB_E_BASE_GAZ || a == U_GCB_E_MODIFIER || a == U_GCB_GLUE_AFTER_ZWJ || b == U_GCB_E_BASE ||
        b == U_GCB_E_BASE_GAZ || b == U_GCB_E_MODIFIER || b == U_GCB_GLUE_AFTER_ZWJ) {
        return Pair::askICU;
    }
    return Pair::boundary;
}

} // namespace

bool isCharacterBoundary(std::string_view text, std::size_t offset) {
    if (offset == 0 || offset >= text.size()) {
        return true;
    }
    // Between two ASCII bytes there is always a boundary, except inside CR LF.
    if (isASCIIByte(text[offset]) && isASCIIByte(text[offset - 1])) {
        return !(text[offset - 1] == '\r' && text[offset] == '\n');
    }
    if (codePointStart(text, offset) != offset) {
        return false;
    }
    switch (pairRule(decodeBefore(text, offset).codePoint, decode(text, offset).codePoint)) {
    case Pair::boundary:
        return true;
    case Pair::joined:
        return false;
    case Pair::askICU:
        break;
    }
    return aroundOffset(
        text, offset,
        [](icu::BreakIterator& iterator, std::size_t, std::int32_t at) {
            return static_cast<bool>(iterator.isBoundary(at));
        },
        [] { return true; });
}

std::size_t nextCharacterBoundary(std::string_view text, std::size_t offset) {
    if (offset >= text.size()) {
        return text.size();
    }
    if (isASCIIByte(text[offset])) {
        std::size_t next = offset + 1;
        if (text[offset] == '\r' && next < text.size() && text[next] == '\n') {
            ++next;
        }
        if (next == text.size() || isASCIIByte(text[next])) {
            return next;
        }
    }
    std::size_t at = offset + decode(text, offset).length;
    while (at < text.size() && at - offset <= reach) {
        const Decoded after = decode(text, at);
        switch (pairRule(decodeBefore(text, at).codePoint, after.codePoint)) {
        case Pair::boundary:
            return at;
        case Pair::joined:
            at += after.length;
            continue;
        case Pair::askICU:
            return aroundOffset(
                text, offset,
                [&](icu::BreakIterator& iterator, std::size_t begin, std::int32_t from) {
                    const std::int32_t next = iterator.following(from);
                    if (next == icu::BreakIterator::DONE || next <= from) {
                        return text.size();
                    }
                    return std::min(text.size(), begin + static_cast<std::size_t>(next));
                },
                [&] { return at; });
        }
    }
    // The end of the text, or as far as the queries look into a longer character.
    return std::min(at, text.size());
}

std::size_t previousCharacterBoundary(std::string_view text, std::size_t offset) {
    if (offset == 0 || text.empty()) {
        return 0;
    }
    if (offset > text.size()) {
        offset = text.size();
    }
    if (isASCIIByte(text[offset - 1])) {
        std::size_t previous = offset - 1;
        if (previous == 0) {
            return 0;
        }
        if (isASCIIByte(text[previous - 1])) {
            return text[previous - 1] == '\r' && text[previous] == '\n' ? previous - 1 : previous;
        }
    }
    std::size_t at = offset - decodeBefore(text, offset).length;
    while (at > 0 && offset - at <= reach) {
        const Decoded before = decodeBefore(text, at);
        switch (pairRule(before.codePoint, decode(text, at).codePoint)) {
        case Pair::boundary:
            return at;
        case Pair::joined:
            at -= before.length;
            continue;
        case Pair::askICU:
            return aroundOffset(
                text, offset,
                [&](icu::BreakIterator& iterator, std::size_t begin, std::int32_t from) {
                    const std::int32_t previous = iterator.preceding(from);
                    if (previous == icu::BreakIterator::DONE || previous < 0 || previous >= from) {
                        return begin;
                    }
                    return begin + static_cast<std::size_t>(previous);
                },
                [&] { return at; });
        }
    }
    return at;
}

bool standsAlone(std::string_view text, std::size_t pos) {
    const std::size_t end = pos + 1;
    const bool previousASCII = pos == 0 || isASCIIByte(text[pos - 1]);
    const bool nextASCII = end >= text.size() || isASCIIByte(text[end]);
    if (previousASCII && nextASCII) {
        return true;
    }
    const std::size_t from = previousASCII ? pos : pos - decodeBefore(text, pos).length;
    const std::size_t to = nextASCII ? end : end + decode(text, end).length;
    const auto boundaries = characterBoundaries(text.substr(from, to - from));
    bool before = false;
    bool after = false;
    for (std::size_t boundary : boundaries) {
        before = before || boundary == pos - from;
        after = after || boundary == end - from;
    }
    return before && after;
}

} // namespace quillmere::UnicodeText
