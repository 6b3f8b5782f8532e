#include "core/FileNames.h"

#include "SafeNameGuarantees.h"
#include "core/UnicodeText.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmere {
namespace {

using FileNames::safeName;

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

struct Case {
    const char* what;
    std::string text;
    std::string expected;
};

class SafeNameTable : public ::testing::TestWithParam<Case> {};

TEST_P(SafeNameTable, GivesTheExpectedName) {
    const Case& c = GetParam();
    const std::string name = safeName(c.text, "Untitled");
    EXPECT_EQ(name, c.expected) << c.what;
    if (name != "Untitled") {
        EXPECT_EQ(checks::brokenGuarantee(name), "") << c.what;
    }
}

const std::string cjk = "\xE4\xB8\xAD"; // U+4E2D, three bytes
const std::string acuteE = "e\xCC\x81"; // e + U+0301, one character of three bytes

INSTANTIATE_TEST_SUITE_P(
    FileNames, SafeNameTable,
    ::testing::Values(
        // Nothing usable left.
        Case{"empty", "", "Untitled"}, Case{"spaces only", "   ", "Untitled"},
        Case{"line feed and tab", "\n\t", "Untitled"}, Case{"dots and spaces", ". . .", "Untitled"},
        Case{"two dots", "..", "Untitled"}, Case{"controls only", std::string("\x01\x00\x7F", 3), "Untitled"},
        Case{"zero-width space only", "\xE2\x80\x8B", "Untitled"},
        Case{"stray selectors and joiners", "\xEF\xB8\x8F\xE2\x80\x8D", "Untitled"},
        // Replacements and white space.
        Case{"separators", "Groceries / Errands: Today", "Groceries - Errands- Today"},
        Case{"line breaks and tabs", "Line one\nLine two\tend", "Line one Line two end"},
        Case{"CR LF is one space", "a\r\nb", "a b"},
        Case{"other line breaks",
             "a\xE2\x80\xA8"
             "b\xC2\x85"
             "c\x0B"
             "d",
             "a b c d"},
        Case{"runs of space", "  lots   of    space  ", "lots of space"},
        Case{"no-break and ideographic spaces collapse", "a\xC2\xA0\xE3\x80\x80 b", "a b"},
        Case{"NUL becomes a space", std::string("a\0b", 3), "a b"},
        Case{"zero-width space between words",
             "a\xE2\x80\x8B"
             "b",
             "a b"},
        Case{"slash with a combining mark", "a/\xCC\x81", "a-\xCC\x81"},
        Case{"colon with a combining mark", "x:\xCC\x88y", "x-\xCC\x88y"},
        Case{"other punctuation passes", "What? <a|b> \"c\" *d* \\e\\ Version 2.",
             "What? <a|b> \"c\" *d* \\e\\ Version 2."},
        Case{"decomposed stays decomposed", "Caf" + acuteE, "Caf" + acuteE},
        Case{"case kept", "MiXeD cAsE", "MiXeD cAsE"},
        // Leading dots.
        Case{"hidden", ".hidden", "hidden"}, Case{"dots then words", "... and more", "and more"},
        Case{"trailing dot kept", "Version 2.", "Version 2."}, Case{"dot behind white space", " \t.config", "config"},
        // Limits.
        Case{"150 letters", repeat("a", 150), repeat("a", 100)},
        Case{"cut leaves a trailing space", repeat("a", 99) + " b", repeat("a", 99)},
        Case{"three-byte script", repeat(cjk, 100), repeat(cjk, 66)},
        Case{"50 accented letters stay whole", repeat(acuteE, 50), repeat(acuteE, 50)},
        Case{"80 accented letters cut between characters", repeat(acuteE, 80), repeat(acuteE, 66)},
        Case{"byte cut leaves a trailing space", repeat(cjk, 66) + " " + cjk, repeat(cjk, 66)},
        // Emoji.
        Case{"only an emoji", "\xF0\x9F\x98\x80", "Emoji - Grinning Face"},
        Case{"emoji with white space around", " \xF0\x9F\x98\x80\n", "Emoji - Grinning Face"},
        Case{"emoji dropped from words", "\xF0\x9F\x98\x80 Party", "Party"},
        Case{"two flags", "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", "Emoji - Flag FR"},
        Case{"emoji in the middle", "Trip \xE2\x9C\x88\xEF\xB8\x8F 2024", "Trip 2024"},
        Case{"keycap digit is an emoji, bare digit is not", "1\xEF\xB8\x8F\xE2\x83\xA3 vs 1", "vs 1"},
        Case{"several emoji named in order",
             "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D"
             "\xF0\x9F\x91\xA7\xE2\x80\x8D\xF0\x9F\x91\xA6\xF0\x9F\xA7\x91\xE2\x80\x8D\xF0\x9F\x94\xAC",
             "Emoji - Man, Woman, Girl, Boy"},
        Case{"long description is cut like any text",
             "\xF0\x9F\x96\x95\xF0\x9F\x96\x90\xF0\x9F\xA4\xAA\xF0\x9F\xA4\xAD",
             "Emoji - Reversed Hand With Middle Finger Extended, Raised Hand With Fingers Splayed, Grinning Face W"},
        Case{"a lone skin tone names nothing", "\xF0\x9F\x8F\xBB", "Untitled"},
        // Ill-formed bytes read as U+FFFD.
        Case{"ill-formed bytes",
             "a\xFF"
             "b",
             "a\xEF\xBF\xBD"
             "b"},
        // A dot or white space hidden inside a character (mended: judged by
        // the code point a character begins or ends with).
        Case{"dot with a combining mark", ".\xCC\x81hidden", "hidden"},
        Case{"dots with marks and spaces", ".\xCC\x81 .\xCC\x88 name", "name"},
        Case{"space with a combining mark", "\xCC\x81 \xCC\x81x", "\xCC\x81 x"},
        Case{"prepended mark joined to a trailing space", "Title\xD8\x80 ", "Title"},
        Case{"prepended mark joined to a trailing no-break space", "Title\xD8\x80\xC2\xA0", "Title"},
        Case{"prepended mark before a tab", "Title\xD8\x80\t", "Title"},
        Case{"prepended mark inside stays",
             "a\xD8\x80"
             "1 b",
             "a\xD8\x80"
             "1 b"}));

TEST(SafeName, ReturnsTheFallbackUnchanged) {
    EXPECT_EQ(safeName("", ".a/b: \n"), ".a/b: \n");
    EXPECT_EQ(safeName(" . ", "Attachment 3"), "Attachment 3");
    EXPECT_EQ(safeName("Note", ".a/b: \n"), "Note");
}

TEST(SafeName, CutAtTheCharacterLimitThenTheByteLimit) {
    // 100 characters fit the byte limit only for narrow scripts; both cuts
    // count whole characters.
    const std::string emojiFree = repeat("\xC3\xA9", 120); // 120 two-byte letters
    const std::string name = safeName(emojiFree, "Untitled");
    EXPECT_EQ(name, repeat("\xC3\xA9", 100));

    const std::string wide = repeat("\xF0\x9D\x90\x80", 60); // U+1D400, four bytes each
    EXPECT_EQ(safeName(wide, "Untitled"), repeat("\xF0\x9D\x90\x80", 50));
}

TEST(SafeName, KeepsItsPromisesOnHostileTitles) {
    // Pieces that interact across the steps: marks after removed characters,
    // prepended marks before white space, flags split by a cut, emoji that
    // leave joiners behind.
    const std::vector<std::string> pieces = {"a",
                                             " ",
                                             ".",
                                             "/",
                                             ":",
                                             "\t",
                                             "\r\n",
                                             "\n",
                                             "\xCC\x81",
                                             "\xD8\x80",
                                             "\xC2\xA0",
                                             "\xE2\x80\x8D",
                                             "\xEF\xB8\x8F",
                                             "\xE2\x83\xA3",
                                             "1",
                                             "\xF0\x9F\x87\xAB",
                                             "\xF0\x9F\x98\x80",
                                             "\xF0\x9F\x8F\xBD",
                                             "\xE4\xB8\xAD",
                                             "\xE2\x80\xA8",
                                             "\xE2\x80\x8B",
                                             "\xC2\xA9",
                                             "\xE0\xA4\x83",
                                             "\xF3\xA0\x80\xA1",
                                             "\xE1\x84\x80",
                                             "\xE1\x85\xA1",
                                             "\xEF\xBB\xBF",
                                             "\xFF"};
    std::uint64_t state = 12345;
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        const int length = 1 + static_cast<int>(state % 40);
        for (int i = 0; i < length; ++i) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            text += pieces[(state >> 33) % pieces.size()];
        }
        // Titles long enough to reach the limits too.
        if (round % 10 == 0) {
            text = repeat(text, 20);
        }
        const std::string name = safeName(text, "Untitled");
        if (name != "Untitled") {
            ASSERT_EQ(checks::brokenGuarantee(name), "") << "title bytes: " << ::testing::PrintToString(text);
        }
    }
}

} // namespace
} // namespace quillmere

namespace quillmere {
namespace {

TEST(SafeNameGuarantees, TheCheckCatchesEachBrokenPromise) {
    // The fuzz target relies on this check, so it must see every kind of fault.
    const std::vector<std::string> bad = {
        "",
        ".hidden",
        ".\xCC\x81x",
        " x",
        "x ",
        "x\xD8\x80 ",
        "\xC2\xA0x",
        "a  b",
        "a\xC2\xA0"
        "b",
        "a/b",
        "a:b",
        "a\xE2\x80\x8B"
        "b",
        "a\tb",
        "a\xF0\x9F\x98\x80",
        "a\xFF",
        std::string(101, 'a'),
        repeat("\xE4\xB8\xAD", 67), // 67 characters, 201 bytes
    };
    for (const std::string& name : bad) {
        EXPECT_NE(checks::brokenGuarantee(name), "") << ::testing::PrintToString(name);
    }
    EXPECT_EQ(checks::brokenGuarantee("Trip 2024 e\xCC\x81 \xE4\xB8\xAD."), "");
    EXPECT_EQ(checks::brokenGuarantee(std::string(100, 'a')), "");
}

} // namespace
} // namespace quillmere
