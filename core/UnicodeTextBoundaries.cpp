#include "core/UnicodeText.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/utext.h>

#include <climits>
#include <memory>

namespace quillmere::UnicodeText {

namespace {

constexpr bool isASCIIByte(char c) {
    return static_cast<unsigned char>(c) < 0x80;
}

// A character iterator of its own per thread, so these queries never disturb
// the one characterBoundaries uses.
icu::BreakIterator* localIterator() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) {
            made.reset();
        }
        return made;
    }();
    return iterator.get();
}

// Runs `query` on an iterator set to all of `text`, read in place as UTF-8;
// ICU looks only as far around the offset as the rules need. Gives `fallback`
// when ICU is unavailable or the text is too long for its 32-bit offsets.
template <typename Query, typename Fallback> auto withIterator(std::string_view text, Query query, Fallback fallback) {
    icu::BreakIterator* iterator = localIterator();
    if (iterator == nullptr || text.size() > static_cast<std::size_t>(INT32_MAX)) {
        return fallback();
    }
    UErrorCode status = U_ZERO_ERROR;
    UText utext = UTEXT_INITIALIZER;
    utext_openUTF8(&utext, text.data(), static_cast<std::int64_t>(text.size()), &status);
    if (U_FAILURE(status)) {
        return fallback();
    }
    iterator->setText(&utext, status);
    if (U_FAILURE(status)) {
        utext_close(&utext);
        return fallback();
    }
    auto result = query(*iterator);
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
    return withIterator(
        text,
        [&](icu::BreakIterator& iterator) {
            return static_cast<bool>(iterator.isBoundary(static_cast<std::int32_t>(offset)));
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
    return withIterator(
        text,
        [&](icu::BreakIterator& iterator) {
            const std::int32_t at = iterator.following(static_cast<std::int32_t>(offset));
            if (at == icu::BreakIterator::DONE || static_cast<std::size_t>(at) <= offset) {
                return text.size();
            }
            return static_cast<std::size_t>(at) < text.size() ? static_cast<std::size_t>(at) : text.size();
        },
        [&] { return offset + decode(text, offset).length; });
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
    return withIterator(
        text,
        [&](icu::BreakIterator& iterator) {
            const std::int32_t at = iterator.preceding(static_cast<std::int32_t>(offset));
            if (at == icu::BreakIterator::DONE || at < 0 || static_cast<std::size_t>(at) >= offset) {
                return std::size_t{0};
            }
            return static_cast<std::size_t>(at);
        },
        [&] { return offset - decodeBefore(text, offset).length; });
}

} // namespace quillmere::UnicodeText
