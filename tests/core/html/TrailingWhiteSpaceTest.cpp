// Trailing white space is counted by whole characters: a mark after a space
// joins it, so the pair is white space; a mark after anything else is not.
#include "core/html/MarkdownText.h"

#include <gtest/gtest.h>

#include <string>

using namespace quillmere;

TEST(MarkdownTextTrailingWhiteSpace, MarksAndJoinersAtTheEnd) {
    const struct {
        std::string text;
        std::size_t expected;
    } cases[] = {
        {"a\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 0}, // emoji with a skin tone
        {"a \xE2\x9D\xA4\xEF\xB8\x8F", 0},        // heart with a variation selector
        {"x \xCC\x81", 3},                        // space and a combining acute
        {"x  \xCC\x81", 4},                       // two spaces, the last with a mark
        {"x\xC2\xA0\xCC\x81", 4},                 // no-break space with a mark
        {"x \xE0\xB8\xB3\xCC\x81", 6},            // space, Thai sara am, a mark
        {"x\xE0\xB8\xB3\xCC\x81", 0},             // sara am after a letter
        {"\xCC\x81", 0},                          // a mark alone
        {"ab\xE2\x80\x8B", 0},                    // zero-width space
        {"a \xE2\x80\x8D", 4},                    // space and a joiner
        {"a\t\xCC\x81", 0},                       // a tab stands alone
        {"\xFF\xCC\x81", 0},                      // an ill-formed byte, then a mark
        {" \xCC\x81\xCC\x82", 5},                 // space and two marks
        {"\xE4\xB8\xAD\xCC\x81", 0},              // CJK with a mark
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MarkdownText::trailingWhiteSpaceLength(c.text), c.expected) << testing::PrintToString(c.text);
    }
}
