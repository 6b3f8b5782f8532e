#include "core/CountFormat.h"

#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/unistr.h>

namespace quillmere {

namespace {

// One formatter for the program: a LocalizedNumberFormatter is immutable and
// safe to use from several threads at once.
const icu::number::LocalizedNumberFormatter& countFormatter() {
    static const icu::number::LocalizedNumberFormatter formatter =
        icu::number::NumberFormatter::withLocale(icu::Locale::getUS()).grouping(UNUM_GROUPING_AUTO);
    return formatter;
}

} // namespace

std::string formatCount(std::int64_t count) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString formatted = countFormatter().formatInt(count, status).toString(status);
    if (U_FAILURE(status) || formatted.isEmpty()) {
        return std::to_string(count);
    }
    std::string text;
    formatted.toUTF8String(text);
    return text;
}

std::string countPhrase(std::int64_t count, std::string_view noun) {
    std::string phrase = formatCount(count);
    phrase += ' ';
    phrase += noun;
    if (count != 1) {
        phrase += 's';
    }
    return phrase;
}

} // namespace quillmere
