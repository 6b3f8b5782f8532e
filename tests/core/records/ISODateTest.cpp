#include "core/ISODate.h"

#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace quillmere {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

constexpr sys_seconds at(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
    return sys_days(year(y) / month(m) / day(d)) + hours(hh) + minutes(mm) + seconds(ss);
}

struct DateCase {
    const char* text;
    std::optional<system_clock::time_point> expected;
};

TEST(ISODate, ParsesExactlyTheTwoInternetDateTimeForms) {
    const auto base = system_clock::time_point(at(2024, 3, 5, 14, 7, 9));
    const DateCase cases[] = {
        // with a fraction
        {"2024-03-05T14:07:09.123Z", base + 123ms},
        {"2024-03-05T14:07:09.1Z", base + 100ms},
        {"2024-03-05T14:07:09.000Z", base},
        {"2024-03-05T14:07:09.123456Z", base + 123456us},
        {"2024-03-05T14:07:09.5+01:00", base - 1h + 500ms},
        {"2024-03-05t14:07:09.123z", base + 123ms},
        // without
        {"2024-03-05T14:07:09Z", base},
        {"2024-03-05T14:07:09+01:00", base - 1h},
        {"2024-03-05T14:07:09-05:30", base + 5h + 30min},
        {"2024-03-05T14:07:09+00:00", base},
        {"2024-03-05T14:07:09-00:00", base},
        {"2024-03-06T00:07:09+10:00", base},
        {"2024-02-29T00:00:00Z", system_clock::time_point(at(2024, 2, 29, 0, 0, 0))},
        {"2000-02-29T23:59:59Z", system_clock::time_point(at(2000, 2, 29, 23, 59, 59))},
        {"1970-01-01T00:00:00Z", system_clock::time_point()},
        {"1969-12-31T23:59:59.5Z", system_clock::time_point() - 500ms},
        {"2016-12-31T23:59:60Z", system_clock::time_point(at(2017, 1, 1, 0, 0, 0))},
        // neither form
        {"", std::nullopt},
        {"2024-03-05", std::nullopt},
        {"2024-03-05T14:07:09", std::nullopt},
        {"2024-03-05T14:07:09.123", std::nullopt},
        {"2024-03-05T14:07Z", std::nullopt},
        {"2024-03-05 14:07:09Z", std::nullopt},
        {"2024-03-05T14:07:09.Z", std::nullopt},
        {"2024-03-05T14:07:09,123Z", std::nullopt},
        {"2024-03-05T14:07:09+0100", std::nullopt},
        {"2024-03-05T14:07:09+01", std::nullopt},
        {"2024-03-05T14:07:09+01:00 ", std::nullopt},
        {" 2024-03-05T14:07:09Z", std::nullopt},
        {"2024-03-05T14:07:09ZZ", std::nullopt},
        {"2024-3-05T14:07:09Z", std::nullopt},
        {"24-03-05T14:07:09Z", std::nullopt},
        {"+2024-03-05T14:07:09Z", std::nullopt},
        {"2024-13-05T14:07:09Z", std::nullopt},
        {"2024-00-05T14:07:09Z", std::nullopt},
        {"2023-02-29T14:07:09Z", std::nullopt},
        {"1900-02-29T14:07:09Z", std::nullopt},
        {"2024-04-31T14:07:09Z", std::nullopt},
        {"2024-03-00T14:07:09Z", std::nullopt},
        {"2024-03-05T24:00:00Z", std::nullopt},
        {"2024-03-05T14:60:09Z", std::nullopt},
        {"2024-03-05T14:07:61Z", std::nullopt},
        {"2024-03-05T14:07:09+24:00", std::nullopt},
        {"2024-03-05T14:07:09+01:60", std::nullopt},
        {"2024-03-05T14:07:09\xef\xbc\xba", std::nullopt},
        {"\xd9\xa2\xd9\xa0\xd9\xa2\xd9\xa4-03-05T14:07:09Z", std::nullopt},
        {"2024-03-05T14:07:09.12a3Z", std::nullopt},
        {"2024-03-05T14:07:09-", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ISODate::parse(std::string_view(c.text)), c.expected) << c.text;
    }
    EXPECT_EQ(ISODate::parse(std::nullopt), std::nullopt);
}

TEST(ISODate, DropsFractionDigitsTheClockCannotHold) {
    const auto parsed = ISODate::parse("2024-03-05T14:07:09.123456789123456789Z");
    ASSERT_TRUE(parsed);
    const auto expected =
        system_clock::time_point(at(2024, 3, 5, 14, 7, 9)) + duration_cast<system_clock::duration>(123456789ns);
    EXPECT_EQ(*parsed, expected);
}

// The clock's range may be narrower than four-digit years (nanoseconds reach
// 1677 to 2262): such dates are absent, never wrapped around.
TEST(ISODate, DatesOutsideTheClocksRangeAreAbsent) {
    const DateCase cases[] = {{"0000-01-01T00:00:00Z", {}},
                              {"9999-12-31T23:59:59.999Z", {}},
                              {"1600-01-01T00:00:00Z", {}},
                              {"2300-06-01T12:00:00+14:00", {}}};
    const auto limit = duration_cast<seconds>(system_clock::duration::max()).count();
    for (const auto& c : cases) {
        const auto parsed = ISODate::parse(std::string_view(c.text));
        const int y = std::stoi(std::string(c.text, 4));
        const auto secondsOfYear = duration_cast<seconds>(sys_days(year(y) / 1 / 1).time_since_epoch()).count();
        if (secondsOfYear > limit || secondsOfYear < -limit) {
            EXPECT_FALSE(parsed) << c.text;
        } else {
            ASSERT_TRUE(parsed) << c.text;
            EXPECT_EQ(year_month_day(floor<days>(*parsed)).year(), year(y)) << c.text;
        }
    }
}

} // namespace
} // namespace quillmere
