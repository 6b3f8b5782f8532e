#include "core/UnicodeText.h"

#include <gtest/gtest.h>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/utext.h>

#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace quillmere {
namespace {

namespace U = UnicodeText;

// ---------------------------------------------------------------------------
// UTF-8

struct DecodeCase {
    const char* what;
    std::string bytes;
    char32_t codePoint;
    std::size_t length;
    bool valid;
};

class DecodeTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, ReadsOneCodePointOrItsMaximalIllFormedPart) {
    const DecodeCase& c = GetParam();
    const U::Decoded decoded = U::decode(c.bytes, 0);
    EXPECT_EQ(decoded.codePoint, c.codePoint) << c.what;
    EXPECT_EQ(decoded.length, c.length) << c.what;
    EXPECT_EQ(decoded.valid, c.valid) << c.what;
    EXPECT_EQ(U::isValidUTF8(c.bytes), c.valid && c.length == c.bytes.size()) << c.what;
}

INSTANTIATE_TEST_SUITE_P(UnicodeText, DecodeTable,
                         ::testing::Values(DecodeCase{"ASCII", "A", U'A', 1, true},
                                           DecodeCase{"NUL", std::string(1, '\0'), 0, 1, true},
                                           DecodeCase{"two bytes", "\xC3\xA9", 0xE9, 2, true},
                                           DecodeCase{"three bytes", "\xE2\x82\xAC", 0x20AC, 3, true},
                                           DecodeCase{"four bytes", "\xF0\x9F\x98\x80", 0x1F600, 4, true},
                                           DecodeCase{"highest", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
                                           DecodeCase{"lone continuation", "\x80", 0xFFFD, 1, false},
                                           DecodeCase{"overlong two bytes", "\xC0\x80", 0xFFFD, 1, false},
                                           DecodeCase{"overlong three bytes", "\xE0\x80\x80", 0xFFFD, 1, false},
                                           DecodeCase{"surrogate", "\xED\xA0\x80", 0xFFFD, 1, false},
                                           DecodeCase{"above U+10FFFF", "\xF4\x90\x80\x80", 0xFFFD, 1, false},
                                           DecodeCase{"lead byte F5", "\xF5\x80", 0xFFFD, 1, false},
                                           DecodeCase{"truncated three bytes", "\xE2\x82", 0xFFFD, 2, false},
                                           DecodeCase{"truncated four bytes", "\xF0\x9F\x98", 0xFFFD, 3, false},
                                           DecodeCase{"interrupted",
                                                      "\xE2\x82"
                                                      "A",
                                                      0xFFFD, 2, false}));

TEST(UnicodeText, DecodeAtAndBeforeOffsets) {
    const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80";
    EXPECT_EQ(U::decode(text, 1).codePoint, 0xE9u);
    EXPECT_EQ(U::decode(text, 3).codePoint, 0x1F600u);
    EXPECT_EQ(U::decode(text, 7).length, 0u);
    EXPECT_EQ(U::decode(text, 100).length, 0u);
    EXPECT_EQ(U::decodeBefore(text, 7).codePoint, 0x1F600u);
    EXPECT_EQ(U::decodeBefore(text, 7).length, 4u);
    EXPECT_EQ(U::decodeBefore(text, 3).codePoint, 0xE9u);
    EXPECT_EQ(U::decodeBefore(text, 1).codePoint, U'a');
    EXPECT_EQ(U::decodeBefore(text, 0).length, 0u);
    EXPECT_FALSE(U::decodeBefore("a\x80", 2).valid);
    EXPECT_EQ(U::decodeBefore("a\x80", 2).length, 1u);
}

TEST(UnicodeText, ReplacesEachIllFormedSequenceOnce) {
    EXPECT_EQ(U::toValidUTF8("plain \xC3\xA9"), "plain \xC3\xA9");
    EXPECT_EQ(U::toValidUTF8("a\xFF"
                             "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(U::toValidUTF8("\xE2\x82"), "\xEF\xBF\xBD");
    EXPECT_EQ(U::toValidUTF8("\xE2\x82\xE2\x82\xAC"), "\xEF\xBF\xBD\xE2\x82\xAC");
    EXPECT_EQ(U::toValidUTF8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(U::codePoints("a\xFF"
                            "b"),
              (std::vector<char32_t>{U'a', 0xFFFD, U'b'}));
    EXPECT_EQ(U::codePointCount("a\xC3\xA9\xF0\x9F\x98\x80\xFF"), 4u);
}

TEST(UnicodeText, EncodesEveryLengthAndRefusesNonScalars) {
    for (const char32_t c : {0x0u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xD7FFu, 0xE000u, 0xFFFFu, 0x10000u, 0x10FFFFu}) {
        const std::string bytes = U::encode(c);
        const U::Decoded decoded = U::decode(bytes, 0);
        EXPECT_TRUE(decoded.valid) << static_cast<std::uint32_t>(c);
        EXPECT_EQ(decoded.codePoint, c);
        EXPECT_EQ(decoded.length, bytes.size());
    }
    EXPECT_EQ(U::encode(0xD800), "\xEF\xBF\xBD");
    EXPECT_EQ(U::encode(0x110000), "\xEF\xBF\xBD");
    std::string out = "x";
    U::appendUTF8(out, 0x20AC);
    EXPECT_EQ(out, "x\xE2\x82\xAC");
}

// ---------------------------------------------------------------------------
// Characters

struct ClusterCase {
    const char* what;
    std::string text;
    std::vector<std::string> characters;
};

class ClusterTable : public ::testing::TestWithParam<ClusterCase> {};

TEST_P(ClusterTable, SplitsIntoExtendedGraphemeClusters) {
    const ClusterCase& c = GetParam();
    const std::vector<std::string_view> got = U::characters(c.text);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), c.characters) << c.what;
    EXPECT_EQ(U::characterCount(c.text), c.characters.size()) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    UnicodeText, ClusterTable,
    ::testing::Values(
        ClusterCase{"empty", "", {}}, ClusterCase{"ASCII", "ab c", {"a", "b", " ", "c"}},
        ClusterCase{"CR LF is one", "a\r\nb\n\r", {"a", "\r\n", "b", "\n", "\r"}},
        ClusterCase{"combining mark joins the ASCII letter before it", "ae\xCC\x81x", {"a", "e\xCC\x81", "x"}},
        ClusterCase{"mark after CR LF stands alone", "\r\n\xCC\x81", {"\r\n", "\xCC\x81"}},
        ClusterCase{"family",
                    "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7!",
                    {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", "!"}},
        ClusterCase{"flags pair up",
                    "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x87\xAB",
                    {"\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", "\xF0\x9F\x87\xAB"}},
        ClusterCase{"skin tone", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"}},
        ClusterCase{"prepended mark takes the space after it", "a\xD8\x80 b", {"a", "\xD8\x80 ", "b"}},
        ClusterCase{"Hangul syllable from jamo",
                    "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8x",
                    {"\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8", "x"}},
        ClusterCase{"spacing mark", "\xE0\xA4\x95\xE0\xA4\x83", {"\xE0\xA4\x95\xE0\xA4\x83"}},
        ClusterCase{"ill-formed byte is a character",
                    "a\xFF"
                    "b",
                    {"a", "\xFF", "b"}}));

// Our ASCII shortcuts and the cutting into stretches must give exactly what
// ICU gives for the whole text.
std::vector<std::size_t> icuBoundaries(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> iterator(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    UText utext = UTEXT_INITIALIZER;
    utext_openUTF8(&utext, text.data(), static_cast<std::int64_t>(text.size()), &status);
    iterator->setText(&utext, status);
    std::vector<std::size_t> out;
    for (std::int32_t at = iterator->first(); at != icu::BreakIterator::DONE; at = iterator->next()) {
        out.push_back(static_cast<std::size_t>(at));
    }
    utext_close(&utext);
    return out;
}

TEST(UnicodeText, BoundariesAgreeWithICUOnMixedText) {
    const std::vector<std::string> pieces = {"a",
                                             "Z",
                                             " ",
                                             "\r",
                                             "\n",
                                             "\t",
                                             ".",
                                             "\xCC\x81",
                                             "\xD8\x80",
                                             "\xE2\x80\x8D",
                                             "\xEF\xB8\x8F",
                                             "\xF0\x9F\x87\xAB",
                                             "\xF0\x9F\x87\xB7",
                                             "\xF0\x9F\x98\x80",
                                             "\xF0\x9F\x8F\xBD",
                                             "\xE2\x9D\xA4",
                                             "\xE1\x84\x80",
                                             "\xE1\x85\xA1",
                                             "\xE1\x86\xA8",
                                             "\xE0\xA4\x83",
                                             "\xC2\xA9",
                                             "\xE4\xB8\xAD",
                                             "\xE2\x80\xA8",
                                             "\xF3\xA0\x81\xA7",
                                             "1",
                                             "\xE2\x83\xA3"};
    std::mt19937 rng(7);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int length = static_cast<int>(rng() % 24);
        for (int i = 0; i < length; ++i) {
            text += pieces[rng() % pieces.size()];
        }
        std::vector<std::size_t> expected = text.empty() ? std::vector<std::size_t>{0} : icuBoundaries(text);
        ASSERT_EQ(U::characterBoundaries(text), expected) << ::testing::PrintToString(text);
    }
}

TEST(UnicodeText, BoundariesOfIllFormedBytesStayOnCodePoints) {
    // Any bytes: boundaries ascend from 0 to the end and never split a
    // sequence that decodes as one code point.
    std::mt19937 rng(11);
    const std::string alphabet[] = {"a",        "\r",       "\n",   "\x80",     "\xBF",         "\xC3",
                                    "\xE2\x82", "\xF0\x9F", "\xFF", "\xCC\x81", "\xE2\x82\xAC", "\xF0\x9F\x87\xAB",
                                    "\xD8\x80"};
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int length = static_cast<int>(rng() % 16);
        for (int i = 0; i < length; ++i) {
            text += alphabet[rng() % std::size(alphabet)];
        }
        const std::vector<std::size_t> boundaries = U::characterBoundaries(text);
        ASSERT_EQ(boundaries.front(), 0u);
        ASSERT_EQ(boundaries.back(), text.size());
        std::vector<bool> starts(text.size() + 1, false);
        for (std::size_t at = 0; at < text.size(); at += U::decode(text, at).length) {
            starts[at] = true;
        }
        starts[text.size()] = true;
        for (std::size_t i = 1; i < boundaries.size(); ++i) {
            ASSERT_LT(boundaries[i - 1], boundaries[i]) << ::testing::PrintToString(text);
            ASSERT_TRUE(starts[boundaries[i]]) << ::testing::PrintToString(text);
        }
    }
}

TEST(UnicodeText, PrefixOfCharacters) {
    const std::string text = "e\xCC\x81"
                             "a\xF0\x9F\x98\x80"
                             "b";
    EXPECT_EQ(U::prefixLengthOfCharacters(text, 0), 0u);
    EXPECT_EQ(U::prefixLengthOfCharacters(text, 1), 3u);
    EXPECT_EQ(U::prefixLengthOfCharacters(text, 3), 8u);
    EXPECT_EQ(U::prefixLengthOfCharacters(text, 4), text.size());
    EXPECT_EQ(U::prefixLengthOfCharacters(text, 100), text.size());
}

TEST(UnicodeText, SegmentsOnManyThreadsAtOnce) {
    const std::string text = "Caf\xC3\xA9 e\xCC\x81 \xF0\x9F\x87\xAB\xF0\x9F\x87\xB7 \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";
    const std::vector<std::size_t> expected = U::characterBoundaries(text);
    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                if (U::characterBoundaries(text) != expected) {
                    ++failures[t];
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures, std::vector<int>(8, 0));
}

// ---------------------------------------------------------------------------
// Normalisation and case

TEST(UnicodeText, NormalisesToNFC) {
    EXPECT_EQ(U::toNFC("Cafe\xCC\x81"), "Caf\xC3\xA9");
    EXPECT_EQ(U::toNFC("\xE2\x84\xAB"), "\xC3\x85"); // the Angstrom sign
    EXPECT_EQ(U::toNFC("plain"), "plain");
    EXPECT_EQ(U::toNFC("\xEF\xAC\x81"), "\xEF\xAC\x81"); // a compatibility ligature stays
    EXPECT_EQ(U::toNFC("a\xFF"), "a\xEF\xBF\xBD");
    EXPECT_TRUE(U::isNFC("Caf\xC3\xA9"));
    EXPECT_FALSE(U::isNFC("Cafe\xCC\x81"));
    EXPECT_TRUE(U::canonicallyEqual("Cafe\xCC\x81", "Caf\xC3\xA9"));
    EXPECT_TRUE(U::canonicallyEqual("q\xCC\xA3\xCC\x87", "q\xCC\x87\xCC\xA3")); // marks reordered
    EXPECT_FALSE(U::canonicallyEqual("Caf\xC3\xA9", "CAF\xC3\x89"));
    EXPECT_FALSE(U::canonicallyEqual("\xEF\xAC\x81", "fi"));
}

TEST(UnicodeText, LowerCasesWithTheFullMapping) {
    EXPECT_EQ(U::toLower("ABC xyz"), "abc xyz");
    EXPECT_EQ(U::toLower("\xC3\x80\xC3\x89\xC3\x8E"), "\xC3\xA0\xC3\xA9\xC3\xAE");
    EXPECT_EQ(U::toLower("\xC4\xB0"), "i\xCC\x87"); // dotted capital I, root locale
    EXPECT_EQ(U::toLower("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"); // final sigma
    EXPECT_EQ(U::toLower("\xE1\xBA\x9E"), "\xC3\x9F");
    EXPECT_EQ(U::toLower(U'\u00C9'), U'\u00E9');
    EXPECT_EQ(U::toLower(U'Q'), U'q');
    EXPECT_EQ(U::toLower(U'1'), U'1');
    EXPECT_EQ(U::comparisonKey("CAFE\xCC\x81"), U::comparisonKey("caf\xC3\xA9"));
    EXPECT_EQ(U::comparisonKey("Notes"), "notes");
}

TEST(UnicodeText, SearchesTheLowerCasedText) {
    struct Case {
        std::string_view text, part;
        bool found;
    };
    const Case cases[] = {
        {"checked", "checked", true},
        {"Item CHECKED", "checked", true},
        {"ccheckedd", "checked", true}, // a start that fails, then one that matches
        {"checke", "checked", false},
        {"xcheckex", "checked", false},
        {"unchecked", "unchecked", true},
        {"checked", "unchecked", false},
        {"", "", true},
        {"\xC3\xA9 checked", "checked", true},
        {"checked \xC3\xA9", "checked", true},
        {"CHEC\xE2\x84\xAA"
         "ED",
         "checked", true}, // the Kelvin sign lower-cases to "k"
        {"\xC3\x89 CHECKED", "\xC3\xA9 checked", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(U::lowerCasedContains(c.text, c.part), c.found) << c.text << " / " << c.part;
    }
    // ASCII is decided eight bytes at a time: a high byte anywhere counts.
    for (std::size_t size = 1; size <= 20; ++size) {
        for (std::size_t at = 0; at < size; ++at) {
            std::string text(size, 'a');
            EXPECT_TRUE(U::isASCII(text));
            text[at] = '\x80';
            EXPECT_FALSE(U::isASCII(text)) << size << " " << at;
        }
    }
}

// ---------------------------------------------------------------------------
// Properties

struct PropertyCase {
    char32_t codePoint;
    bool whiteSpace, horizontal, lineBreak, spaceOrLineBreak, controlOrFormat, letter, numeric;
};

class PropertyTable : public ::testing::TestWithParam<PropertyCase> {};

TEST_P(PropertyTable, ReportsTheProperties) {
    const PropertyCase& c = GetParam();
    EXPECT_EQ(U::isWhiteSpace(c.codePoint), c.whiteSpace);
    EXPECT_EQ(U::isHorizontalWhiteSpace(c.codePoint), c.horizontal);
    EXPECT_EQ(U::isLineBreak(c.codePoint), c.lineBreak);
    EXPECT_EQ(U::isSpaceOrLineBreak(c.codePoint), c.spaceOrLineBreak);
    EXPECT_EQ(U::isControlOrFormat(c.codePoint), c.controlOrFormat);
    EXPECT_EQ(U::isLetter(c.codePoint), c.letter);
    EXPECT_EQ(U::isNumeric(c.codePoint), c.numeric);
}

INSTANTIATE_TEST_SUITE_P(UnicodeText, PropertyTable,
                         ::testing::Values(
                             //            WS     horiz  LB     Z/LB   Cc/Cf  letter numeric
                             PropertyCase{U' ', true, true, false, true, false, false, false},
                             PropertyCase{U'\t', true, true, false, true, true, false, false},
                             PropertyCase{U'\n', true, false, true, true, true, false, false},
                             PropertyCase{U'\v', true, false, true, true, true, false, false},
                             PropertyCase{0x85, true, false, true, true, true, false, false},
                             PropertyCase{0xA0, true, true, false, true, false, false, false},
                             PropertyCase{0x3000, true, true, false, true, false, false, false},
                             PropertyCase{0x2028, true, false, true, true, false, false, false},
                             PropertyCase{0x200B, false, false, false, false, true, false, false},
                             PropertyCase{0xFEFF, false, false, false, false, true, false, false},
                             PropertyCase{0x0, false, false, false, false, true, false, false},
                             PropertyCase{U'a', false, false, false, false, false, true, false},
                             PropertyCase{0x4E2D, false, false, false, false, false, true, false},
                             PropertyCase{0x02B0, false, false, false, false, false, true, false}, // Lm
                             PropertyCase{U'7', false, false, false, false, false, false, true},
                             PropertyCase{0x0663, false, false, false, false, false, false, true}, // Arabic-Indic 3
                             PropertyCase{0x2167, false, false, false, false, false, false, true}, // Roman numeral
                             PropertyCase{0x00BD, false, false, false, false, false, false, true}, // one half
                             PropertyCase{U'_', false, false, false, false, false, false, false},
                             PropertyCase{0x0301, false, false, false, false, false, false, false}));

TEST(UnicodeText, GeneralCategoryAndEmojiProperties) {
    EXPECT_EQ(U::generalCategory(U'A'), U::GeneralCategory::uppercaseLetter);
    EXPECT_EQ(U::generalCategory(0x0301), U::GeneralCategory::nonSpacingMark);
    EXPECT_EQ(U::generalCategory(0x20E3), U::GeneralCategory::enclosingMark);
    EXPECT_EQ(U::generalCategory(0x2029), U::GeneralCategory::paragraphSeparator);
    EXPECT_EQ(U::generalCategory(0x1F600), U::GeneralCategory::otherSymbol);
    EXPECT_EQ(U::generalCategory(0x0378), U::GeneralCategory::unassigned);
    EXPECT_EQ(U::generalCategory(0x110000), U::GeneralCategory::unassigned);
    EXPECT_EQ(U::generalCategory(U'\u00AB'), U::GeneralCategory::initialPunctuation);

    EXPECT_TRUE(U::isEmoji(U'1'));
    EXPECT_TRUE(U::isEmoji(0xA9));
    EXPECT_FALSE(U::isEmoji(U'a'));
    EXPECT_TRUE(U::isEmoji(0x1F600));
    EXPECT_TRUE(U::isEmojiPresentation(0x1F600));
    EXPECT_FALSE(U::isEmojiPresentation(0x2764));
    EXPECT_FALSE(U::isEmojiPresentation(U'#'));
    EXPECT_TRUE(U::isExtendedPictographic(0xA9));
    EXPECT_FALSE(U::isExtendedPictographic(U'1'));
    EXPECT_TRUE(U::isEmojiModifier(0x1F3FB));
    EXPECT_FALSE(U::isEmojiModifier(0x1F600));
    EXPECT_TRUE(U::isRegionalIndicator(0x1F1E6));
    EXPECT_TRUE(U::isRegionalIndicator(0x1F1FF));
    EXPECT_FALSE(U::isRegionalIndicator(0x1F200));
    EXPECT_TRUE(U::isVariationSelector(0xFE0F));
    EXPECT_FALSE(U::isVariationSelector(0xE0100));
    EXPECT_TRUE(U::isTagCharacter(0xE007F));
    EXPECT_FALSE(U::isTagCharacter(0xE0001));
}

TEST(UnicodeText, CharacterNames) {
    EXPECT_EQ(U::characterName(0x1F600), "GRINNING FACE");
    EXPECT_EQ(U::characterName(U'A'), "LATIN CAPITAL LETTER A");
    EXPECT_EQ(U::characterName(0x4E00), "CJK UNIFIED IDEOGRAPH-4E00");
    EXPECT_EQ(U::characterName(0xAC00), "HANGUL SYLLABLE GA");
    EXPECT_EQ(U::characterName(0x25B6), "BLACK RIGHT-POINTING TRIANGLE");
    EXPECT_EQ(U::characterName(0x07), "");
    EXPECT_EQ(U::characterName(0x0378), "");
    EXPECT_EQ(U::characterName(0x110000), "");
}

TEST(UnicodeText, TrimsByCodePoint) {
    EXPECT_EQ(U::trimHorizontalWhiteSpace(" \t\xC2\xA0x y\xE3\x80\x80 "), "x y");
    EXPECT_EQ(U::trimHorizontalWhiteSpace("\nx\n"), "\nx\n");
    EXPECT_EQ(U::trimHorizontalWhiteSpace(" \t "), "");
    EXPECT_EQ(U::trimSpaceAndLineBreaks("\r\n\xE2\x80\xA8 x \xC2\x85\x0B"), "x");
    EXPECT_EQ(U::trimSpaceAndLineBreaks("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");
    EXPECT_EQ(U::trimSpaceAndLineBreaks(""), "");
}

} // namespace
} // namespace quillmere
