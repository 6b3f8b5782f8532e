#include "core/Emoji.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quillmere {
namespace {

struct EmojiCase {
    const char* what;
    std::string character;
    bool emoji;
};

class IsEmojiTable : public ::testing::TestWithParam<EmojiCase> {};

TEST_P(IsEmojiTable, TellsEmojiFromText) {
    const EmojiCase& c = GetParam();
    EXPECT_EQ(Emoji::isEmoji(c.character), c.emoji) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Emoji, IsEmojiTable,
    ::testing::Values(EmojiCase{"digit", "1", false}, EmojiCase{"number sign", "#", false},
                      EmojiCase{"copyright sign", "\xC2\xA9", false},
                      EmojiCase{"trade mark sign", "\xE2\x84\xA2", false}, EmojiCase{"letter", "a", false},
                      EmojiCase{"accented letter", "e\xCC\x81", false}, EmojiCase{"empty", "", false},
                      EmojiCase{"keycap one", "1\xEF\xB8\x8F\xE2\x83\xA3", true},
                      EmojiCase{"digit with keycap but no selector", "1\xE2\x83\xA3", true},
                      EmojiCase{"copyright sign with selector 16", "\xC2\xA9\xEF\xB8\x8F", true},
                      EmojiCase{"copyright sign with selector 15", "\xC2\xA9\xEF\xB8\x8E", false},
                      EmojiCase{"heavy black heart alone", "\xE2\x9D\xA4", true},
                      EmojiCase{"just below the bound", "\xE2\x8C\xA8", false}, // U+2328 keyboard
                      EmojiCase{"at the bound", "\xE2\x8E\x8D", false},         // U+238D has no Emoji property
                      EmojiCase{"grinning face", "\xF0\x9F\x98\x80", true},
                      EmojiCase{"watch, presentation below the bound", "\xE2\x8C\x9A", true}, // U+231A
                      EmojiCase{"lone regional indicator", "\xF0\x9F\x87\xAB", true},
                      EmojiCase{"lone skin tone", "\xF0\x9F\x8F\xBD", true},
                      EmojiCase{"lone selector 16", "\xEF\xB8\x8F", false},
                      EmojiCase{"pictograph without Emoji property", "\xE2\x98\x88", false})); // U+2608

struct StripCase {
    const char* what;
    std::string text;
    std::string expected;
};

class StrippedTable : public ::testing::TestWithParam<StripCase> {};

TEST_P(StrippedTable, DropsEmojiAndStrayJoiners) {
    const StripCase& c = GetParam();
    EXPECT_EQ(Emoji::stripped(c.text), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Emoji, StrippedTable,
    ::testing::Values(StripCase{"plain text", "Plain text 123 #1 (c)", "Plain text 123 #1 (c)"},
                      StripCase{"spaces around stay", "Trip \xE2\x9C\x88\xEF\xB8\x8F 2024", "Trip  2024"},
                      StripCase{"lone selector", "\xEF\xB8\x8F", ""}, StripCase{"lone joiner", "\xE2\x80\x8D", ""},
                      StripCase{"joiner after a line feed",
                                "a\n\xE2\x80\x8D"
                                "b",
                                "a\nb"},
                      StripCase{"family sequence", "x\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9y", "xy"},
                      StripCase{"flag", "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7 France", " France"},
                      StripCase{"accents and CJK stay", "Caf\xC3\xA9 e\xCC\x81 \xE4\xB8\xAD",
                                "Caf\xC3\xA9 e\xCC\x81 \xE4\xB8\xAD"},
                      StripCase{"bare digits and symbols stay", "1 \xC2\xA9 \xE2\x84\xA2", "1 \xC2\xA9 \xE2\x84\xA2"}));

struct NamesCase {
    const char* what;
    std::string text;
    std::optional<std::string> expected;
};

class NamesTable : public ::testing::TestWithParam<NamesCase> {};

TEST_P(NamesTable, DescribesTheEmoji) {
    const NamesCase& c = GetParam();
    EXPECT_EQ(Emoji::names(c.text), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Emoji, NamesTable,
    ::testing::Values(
        NamesCase{"grinning face", "\xF0\x9F\x98\x80", "Grinning Face"},
        NamesCase{"skin tone not named", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", "Thumbs Up Sign"},
        NamesCase{"family", "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7",
                  "Man, Woman, Girl"},
        NamesCase{"pirate flag", "\xF0\x9F\x8F\xB4\xE2\x80\x8D\xE2\x98\xA0\xEF\xB8\x8F",
                  "Waving Black Flag, Skull And Crossbones"},
        NamesCase{"keycap", "1\xEF\xB8\x8F\xE2\x83\xA3", "Digit One"},
        NamesCase{"flag", "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", "Flag FR"},
        NamesCase{"same flag twice", "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", "Flag FR"},
        NamesCase{"flag then a lone indicator", "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x87\xAF",
                  "Flag FR, Regional Indicator Symbol Letter J"},
        NamesCase{"lone indicator", "\xF0\x9F\x87\xAB", "Regional Indicator Symbol Letter F"},
        NamesCase{"tag sequence names only the flag", // England: black flag and tag characters
                  "\xF0\x9F\x8F\xB4\xF3\xA0\x81\xA7\xF3\xA0\x81\xA2\xF3\xA0\x81\xA5\xF3\xA0\x81\xAE\xF3\xA0\x81\xA7"
                  "\xF3\xA0\x81\xBF",
                  "Waving Black Flag"},
        NamesCase{"first four of five",
                  "\xF0\x9F\x98\x80\xF0\x9F\x8D\x8E\xF0\x9F\x9A\x97\xF0\x9F\x8E\xB8\xF0\x9F\x90\xB1",
                  "Grinning Face, Red Apple, Automobile, Guitar"},
        NamesCase{"repeats removed before counting four",
                  "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x8D\x8E\xF0\x9F\x98\x80\xF0\x9F\x9A\x97\xF0\x9F\x8E\xB8",
                  "Grinning Face, Red Apple, Automobile, Guitar"},
        NamesCase{"hyphenated name", "\xE2\x96\xB6\xEF\xB8\x8F", "Black Right-Pointing Triangle"},
        NamesCase{"text around is ignored", "Go \xF0\x9F\x98\x80 now 1 \xC2\xA9", "Grinning Face"},
        NamesCase{"no emoji", "Plain text 1 # \xC2\xA9", std::nullopt}, NamesCase{"empty", "", std::nullopt},
        NamesCase{"only unnamed parts", "\xF0\x9F\x8F\xBB", std::nullopt},
        NamesCase{"unassigned emoji-range code point", "\xF0\x9F\xAB\xBF", std::nullopt})); // U+1FAFF

} // namespace
} // namespace quillmere
