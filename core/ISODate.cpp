#include "core/ISODate.h"

#include <cstddef>
#include <cstdint>

namespace quillmere::ISODate {

namespace {

// Reads exactly `count` ASCII digits at `at`.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
    if (at + count > text.size()) {
        return false;
    }
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    return true;
}

bool isLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t daysFromCivil(int year, int month, int day) {
    const std::int64_t y = year - (month <= 2 ? 1 : 0);
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yearOfEra = y - era * 400;
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

} // namespace

std::optional<std::chrono::system_clock::time_point> parse(std::optional<std::string_view> optionalText) {
    if (!optionalText || optionalText->empty()) {
        return std::nullopt;
    }
    const std::string_view text = *optionalText;

    // full-date "T" partial-time: YYYY-MM-DDTHH:MM:SS, 19 characters.
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' || !digits(text, 5, 2, month) ||
        text[7] != '-' || !digits(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't') ||
        !digits(text, 11, 2, hour) || text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' ||
        !digits(text, 17, 2, second)) {
        return std::nullopt;
    }
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 ||
        second > 60) {
        return std::nullopt;
    }
    std::size_t at = 19;

    // The fraction: "." and at least one digit; digits beyond nanoseconds are dropped.
    std::int64_t nanoseconds = 0;
    if (at < text.size() && text[at] == '.') {
        ++at;
        const std::size_t first = at;
        std::int64_t scale = 100'000'000;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            nanoseconds += (text[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
        if (at == first) {
            return std::nullopt;
        }
    }

    // The zone: "Z", or "+hh:mm" / "-hh:mm", and then the end of the text.
    if (at >= text.size()) {
        return std::nullopt;
    }
    std::int64_t offsetSeconds = 0;
    if (text[at] == 'Z' || text[at] == 'z') {
        ++at;
    } else if (text[at] == '+' || text[at] == '-') {
        int offsetHours = 0, offsetMinutes = 0;
        if (!digits(text, at + 1, 2, offsetHours) || at + 3 >= text.size() || text[at + 3] != ':' ||
            !digits(text, at + 4, 2, offsetMinutes) || offsetHours > 23 || offsetMinutes > 59) {
            return std::nullopt;
        }
        offsetSeconds = (offsetHours * 60 + offsetMinutes) * 60 * (text[at] == '-' ? -1 : 1);
        at += 6;
    } else {
        return std::nullopt;
    }
    if (at != text.size()) {
        return std::nullopt;
    }

    // Local time minus the offset is UTC. The year has four digits, so every
    // value here is far inside 64 bits; whether the clock can hold it is checked below.
    const std::int64_t seconds =
        daysFromCivil(year, month, day) * 86'400 + hour * 3'600 + minute * 60 + second - offsetSeconds;

    using Duration = std::chrono::system_clock::duration;
    constexpr std::int64_t maxSeconds = std::chrono::duration_cast<std::chrono::seconds>(Duration::max()).count() - 1;
    constexpr std::int64_t minSeconds = std::chrono::duration_cast<std::chrono::seconds>(Duration::min()).count() + 1;
    if (seconds > maxSeconds || seconds < minSeconds) {
        return std::nullopt;
    }
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<Duration>(std::chrono::seconds(seconds)) +
        std::chrono::duration_cast<Duration>(std::chrono::nanoseconds(nanoseconds)));
}

} // namespace quillmere::ISODate
