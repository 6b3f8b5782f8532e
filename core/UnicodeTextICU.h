#pragma once

// ICU pieces shared by the UnicodeText*.cpp files. Only they include this:
// the rest of the code never sees an ICU header.

#include <unicode/brkiter.h>
#include <unicode/locid.h>

#include <memory>

namespace quillmere::UnicodeText::icuSupport {

// A new character (grapheme cluster) break iterator for the root locale, or
// null when ICU cannot make one (no data).
inline std::unique_ptr<icu::BreakIterator> newCharacterIterator() {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) {
        made.reset();
    }
    return made;
}

} // namespace quillmere::UnicodeText::icuSupport
