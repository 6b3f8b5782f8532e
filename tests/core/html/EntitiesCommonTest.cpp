// The common references take a shorter way when plain ASCII stands around
// them; next to other characters, or cut short, they must decode exactly as
// before.
#include "core/html/HTMLEntities.h"

#include <gtest/gtest.h>

#include <string>

using namespace quillmere;

TEST(HTMLEntitiesCommon, DecodeAtEveryEdge) {
    const struct {
        std::string input;
        std::string expected;
    } cases[] = {
        {"&amp;&lt;&gt;&quot;&nbsp;", "&<>\"\xC2\xA0"},
        {"a&amp;b", "a&b"},
        {"&amp;", "&"},
        {"&amp", "&"},
        {"&lt", "<"},
        {"&ltx;", "&ltx;"},
        {"&amp=1", "&amp=1"},
        {"&quot", "\""},
        {"\xC3\xA9&amp;\xC3\xA9", "\xC3\xA9&\xC3\xA9"},
        {"&amp;\xCC\x81", "&;\xCC\x81"},
        {"\xCC\x81&lt;", "\xCC\x81<"},
        {"x\xCC\x81&amp;y", "x\xCC\x81&y"},
        {"&nbsp;&nbsp;x", "\xC2\xA0\xC2\xA0x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HTMLEntities::decode(c.input), c.expected) << c.input;
        std::string appended = "pre";
        HTMLEntities::appendDecoded(appended, c.input);
        EXPECT_EQ(appended, "pre" + c.expected) << c.input;
    }
}
