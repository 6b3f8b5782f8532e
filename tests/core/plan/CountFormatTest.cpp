#include "core/CountFormat.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace quillmere {
namespace {

TEST(CountFormat, GroupsDigitsTheEnglishWay) {
    struct Case {
        std::int64_t count;
        const char* text;
    };
    const Case cases[] = {
        {0, "0"},
        {7, "7"},
        {999, "999"},
        {1000, "1,000"},
        {1234, "1,234"},
        {1234567, "1,234,567"},
        {-1234, "-1,234"},
        {std::numeric_limits<std::int64_t>::max(), "9,223,372,036,854,775,807"},
        {std::numeric_limits<std::int64_t>::min(), "-9,223,372,036,854,775,808"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatCount(c.count), c.text);
    }
}

TEST(CountFormat, CountPhrasesTakeAPluralUnlessOne) {
    EXPECT_EQ(countPhrase(1, "note"), "1 note");
    EXPECT_EQ(countPhrase(0, "note"), "0 notes");
    EXPECT_EQ(countPhrase(2, "account"), "2 accounts");
    EXPECT_EQ(countPhrase(1200, "folder"), "1,200 folders");
    EXPECT_EQ(countPhrase(-1, "note"), "-1 notes");
}

} // namespace
} // namespace quillmere
