// The character rules under the converter: escaping text, the start of a
// bare line, and the boundary queries they rest on.
#include "core/html/MarkdownText.h"
#include "core/UnicodeText.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <optional>
#include <string>

using namespace quillmere;

namespace {

constexpr auto inText = MarkdownText::Context::text;
constexpr auto inCell = MarkdownText::Context::tableCellText;

struct EscapeCase {
    std::string text;
    std::optional<char32_t> before;
    MarkdownText::Context context;
    std::string escaped;
};

const EscapeCase escapeCases[] = {
    {"plain words", std::nullopt, inText, "plain words"},
    {"\\*`[]<", std::nullopt, inText, "\\\\\\*\\`\\[\\]\\<"},
    {"> # - + = ! ( ) { } . :", std::nullopt, inText, "> # - + = ! ( ) { } . :"},
    {"~x~ ~~y~~", std::nullopt, inText, "\\~x\\~ \\~\\~y\\~\\~"}, // strike-through in GFM
    {"a|b", std::nullopt, inText, "a|b"},
    {"a|b", std::nullopt, inCell, "a\\|b"},
    {"snake_case", std::nullopt, inText, "snake_case"},
    {"_private", std::nullopt, inText, "\\_private"},
    {"_private", U'x', inText, "_private"},
    {"_private", U' ', inText, "\\_private"},
    {"a _ b", std::nullopt, inText, "a \\_ b"},
    {"x_", std::nullopt, inText, "x\\_"},
    {"__init__", std::nullopt, inText, "\\_\\_init\\_\\_"},
    {"a__b", std::nullopt, inText, "a\\_\\_b"},
    {"9_9", std::nullopt, inText, "9_9"},
    {"\xE4\xB8\xAD_\xE6\x96\x87", std::nullopt, inText, "\xE4\xB8\xAD_\xE6\x96\x87"}, // CJK letters
    {"\xF0\x9F\x98\x80_x", std::nullopt, inText, "\xF0\x9F\x98\x80\\_x"},             // an emoji is no letter
    {"e\xCC\x81_e\xCC\x81", std::nullopt, inText, "e\xCC\x81_e\xCC\x81"},             // a letter with its mark
    {"*\xCC\x81x", std::nullopt, inText, "\\*\xCC\x81x"},                             // an asterisk with a mark
    {"\xD8\x80*", std::nullopt, inText, "\xD8\x80*"},                                 // "*" joined to a prepended mark
    {"C:\\dir", std::nullopt, inText, "C:\\\\dir"},
    {std::string(5, '*'), std::nullopt, inText, "\\*\\*\\*\\*\\*"},
    // An "&" is escaped only where it starts what reads as a character reference.
    {"&amp; &#38; &#x26; &X1;", std::nullopt, inText, "\\&amp; \\&#38; \\&#x26; \\&X1;"},
    {"Tom & Jerry, R&D", std::nullopt, inText, "Tom & Jerry, R&D"},
    {"&nbsp &; &#; &#x; &#12345678; &1a;", std::nullopt, inText, "&nbsp &; &#; &#x; &#12345678; &1a;"},
    {"&&amp;", std::nullopt, inText, "&\\&amp;"},
    {"&lt;", std::nullopt, inCell, "\\&lt;"},
};

TEST(MarkdownEscape, EscapesWhatMarkdownReadsAsSyntax) {
    for (const auto& [text, before, context, escaped] : escapeCases) {
        EXPECT_EQ(MarkdownText::escape(text, before, context), escaped) << text;
    }
}

// Link text from a name: one line, escaped as text, so it shows as it is.
TEST(MarkdownEscape, LinkTextIsOneLineEscapedAsText) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Report.PDF", "Report.PDF"},
        {"a*b_c`d<e|f", "a\\*b_c\\`d\\<e|f"},
        {"<y> *star* _x_", "\\<y> \\*star\\* \\_x\\_"},
        {"[x] \\ y", "\\[x\\] \\\\ y"},
        {"one\r\ntwo\nthree\rfour", "one two three four"},
        {"a\xE2\x80\xA8"
         "b",
         "a b"}, // LINE SEPARATOR
        {"\xFF[", "\xFF\\["},
    };
    for (const auto& [text, escaped] : cases) {
        EXPECT_EQ(MarkdownText::escape(text, std::nullopt, MarkdownText::Context::linkText), escaped) << text;
    }
}

// Every link destination is written one way: a reader that takes the
// destination as CommonMark reads it (up to the first unescaped ">", or the
// first space of a bare one) and percent-decodes it gets back what was
// given; a path also keeps its "%".
TEST(MarkdownDestination, ReadsBackAsGiven) {
    using MarkdownText::Brackets;
    struct Case {
        std::string target;
        bool path;
        Brackets brackets;
        std::string written;
    };
    const Case cases[] = {
        {"page.html", false, Brackets::asNeeded, "page.html"},
        {"https://e.com/a?b=1&c=%20", false, Brackets::asNeeded, "https://e.com/a?b=1&c=%20"},
        {"my file.pdf", false, Brackets::asNeeded, "<my file.pdf>"},
        {"a(b)", false, Brackets::asNeeded, "<a(b)>"},
        {"<x>", false, Brackets::asNeeded, "<%3Cx%3E>"},
        {"a\\_b", false, Brackets::asNeeded, "<a%5C_b>"}, // bare, "\\_" would lose its backslash
        {"dir\\", false, Brackets::asNeeded, "<dir%5C>"}, // and here escape the closing ">"
        {"a\tb", false, Brackets::asNeeded, "<a\tb>"},
        {"a\r\nb", false, Brackets::always, "<a%0D%0Ab>"},
        {"page.html", false, Brackets::always, "<page.html>"},
        // The same note file in a note's own lines and in the report.
        {"Work/50% \\ done.md", true, Brackets::asNeeded, "<Work/50%25 %5C done.md>"},
        {"Work/50% \\ done.md", true, Brackets::always, "<Work/50%25 %5C done.md>"},
        {"Work/100%.md", true, Brackets::asNeeded, "Work/100%25.md"},
        {"Work/already %3E.md", true, Brackets::always, "<Work/already %253E.md>"},
        // A reader decodes references in a destination: an "&" that starts one stays an "&".
        {"https://e.com/?a=1&copy;x=2", false, Brackets::asNeeded, "https://e.com/?a=1&amp;copy;x=2"},
        {"a b&#42;&#x2A;", false, Brackets::asNeeded, "<a b&amp;#42;&amp;#x2A;>"},
        {"Work/R&D;notes.md", true, Brackets::always, "<Work/R&amp;D;notes.md>"},
        {"https://e.com/?a=1&b=2;c", false, Brackets::asNeeded, "https://e.com/?a=1&b=2;c"},
    };
    for (const auto& [target, path, brackets, written] : cases) {
        std::string out;
        MarkdownText::appendDestination(out, path ? MarkdownText::pathAsURL(target) : target, brackets);
        EXPECT_EQ(out, written) << target;
    }
}

// Where a GFM renderer would link an address of the text by itself, and
// where its link ends: trailing punctuation, a ")" without its "(" and a
// trailing reference stay outside.
TEST(MarkdownBareAddress, FoundWhereGFMLinksIt) {
    struct Case {
        std::string text;
        std::string link; // "" for none
        bool www;
    };
    const Case cases[] = {
        {"see https://e.com/a_b_?! now", "https://e.com/a_b", false},
        {"(www.e.com/q+(b))", "www.e.com/q+(b)", true},
        {"https://e.com/?q&hl;", "https://e.com/?q", false},
        {"HTTP://E.COM/x<y", "HTTP://E.COM/x", false},
        {"*ftp://e.com/f.", "ftp://e.com/f", false},
        {"~www.e.com/a~", "www.e.com/a", true},
        {"ahttps://e.com/x", "", false},
        {"xwww.e.com/x", "", false},
        {"https://.com https:// www. mailto:x@e.com", "", false},
    };
    for (const auto& [text, link, www] : cases) {
        const auto found = MarkdownText::findBareAddress(text);
        if (link.empty()) {
            EXPECT_FALSE(found.has_value()) << text;
            continue;
        }
        ASSERT_TRUE(found.has_value()) << text;
        EXPECT_EQ(text.substr(found->start, found->end - found->start), link) << text;
        EXPECT_EQ(found->www, www) << text;
    }
}

struct LineStartCase {
    std::string text;
    std::string escaped;
};

const LineStartCase lineStartCases[] = {
    {"", ""},
    {"# x", "\\# x"},
    {"#tag", "\\#tag"},
    {"> q", "\\> q"},
    {">", "\\>"},
    {"-", "\\-"},
    {"- d", "\\- d"},
    {"-5", "-5"},
    {"+", "\\+"},
    {"+ p", "\\+ p"},
    {"+1", "+1"},
    {"*", "\\*"},
    {"* x", "\\* x"},
    {"*x*", "*x*"},
    {"=", "\\="},
    {"===", "\\==="},
    {"==a", "==a"},
    {"--", "\\--"},
    {"---", "\\---"},
    {"- - -", "\\- - -"},
    {"-- -", "\\-- -"},
    {"--x", "--x"},
    {"~~~", "\\~~~"},
    {"~~~~ code", "\\~~~~ code"},
    {"~~", "~~"},
    {"~~x~~", "~~x~~"},
    {"1. Milk", "1\\. Milk"},
    {"2) two", "2\\) two"},
    {"3.", "3\\."},
    {"12)", "12\\)"},
    {"2024", "2024"},
    {"1.5 kg", "1.5 kg"},
    {"1.x", "1.x"},
    {"\xD9\xA1. x", "\xD9\xA1\\. x"},       // ARABIC-INDIC DIGIT ONE
    {"\xC2\xBD) y", "\xC2\xBD\\) y"},       // VULGAR FRACTION ONE HALF
    {"\xE4\xB8\x80. z", "\xE4\xB8\x80. z"}, // a CJK numeral is a letter
    {"text", "text"},
    {"| ---", "\\| ---"}, // a table's delimiter row under the line before
    {"-|-", "\\-|-"},
    {":--|--:", "\\:--|--:"},
    {"| a |", "| a |"},
    {"|||", "|||"},
    {": x", ": x"},
};

TEST(MarkdownLineStart, EscapesBlockSyntaxAtTheStart) {
    for (const auto& [text, escaped] : lineStartCases) {
        EXPECT_EQ(MarkdownText::escapeLineStart(text), escaped) << text;
    }
}

// A heading's text keeps the "#" marks it ends with only when they cannot
// be read as its closing marks: a run that is the whole text or follows a
// space or tab gets a backslash before it.
TEST(MarkdownHeadingEnd, EscapesMarksThatWouldCloseTheHeading) {
    const std::pair<std::string_view, std::optional<std::size_t>> cases[] = {
        {"Plan #", 5}, {"Plan ###", 5},     {"#", 0},     {"##", 0}, {"Plan\t#", 5},
        {"C#", {}},    {"Plan # next", {}}, {"Plan", {}},
    };
    for (const auto& [text, at] : cases) {
        EXPECT_EQ(MarkdownText::headingEndEscape(text), at) << text;
    }
}

TEST(MarkdownTrim, TrimsWhiteSpaceCharacters) {
    EXPECT_EQ(MarkdownText::trim(" \t a b \t "), "a b");
    EXPECT_EQ(MarkdownText::trim("\xE3\x80\x80x\xE2\x80\x83"), "x");
    EXPECT_EQ(MarkdownText::trim(" \xCC\x81x"), "x"); // a space with a mark on it is still a space
    EXPECT_EQ(MarkdownText::trim("\n x \n"), "\n x \n");
    EXPECT_EQ(MarkdownText::trim("   "), "");
    EXPECT_EQ(MarkdownText::leadingSpaceLength("  \xE3\x80\x80x"), 2u);
    EXPECT_EQ(MarkdownText::leadingSpaceLength(" \xCC\x81x"), 0u);
    EXPECT_EQ(MarkdownText::trailingSpaceLength("x\xE3\x80\x80  "), 2u);
}

// A line is blank when trimming leaves nothing, whatever its first character.
TEST(MarkdownTrim, BlankIsWhatTrimsToNothing) {
    const std::pair<std::string_view, bool> cases[] = {
        {"", true},
        {" \t ", true},
        {" \xCC\x81", true},            // a space with a mark on it
        {"\xE3\x80\x80\xC2\xA0", true}, // ideographic and no-break space
        {"  a", false},
        {" \xE6\x9D\xB1", false}, // a CJK ideograph
        {"\xCC\x81", false},      // a mark on nothing
        {"\x01", false},
        {"\xFF", false},
        {" \xF0\x9F\x8F\xBD", true}, // a skin tone modifier on a space
    };
    for (const auto& [text, blank] : cases) {
        EXPECT_EQ(MarkdownText::isBlank(text), blank) << text;
        EXPECT_EQ(MarkdownText::trim(text).empty(), blank) << text;
    }
}

struct BoundaryCase {
    std::string text;
    std::size_t offset;
    bool boundary;
};

const BoundaryCase boundaryCases[] = {
    {"ab", 1, true},
    {"a\r\nb", 2, false},
    {"a\r\nb", 3, true},
    {"e\xCC\x81x", 1, false}, // before a combining mark
    {"e\xCC\x81x", 3, true},
    {"e\xCC\x81x", 2, false},                                      // inside a code point
    {"\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x87\xA9", 8, true}, // flags pair up
    {"\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x87\xA9", 4, false},
    {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB", 7, false}, // ZWJ sequence
    {"\xD8\x80"
     "1",
     2, false}, // after a prepended mark
    {"", 0, true},
    {"x", 5, true},
};

TEST(CharacterBoundary, AtOneOffset) {
    for (const auto& [text, offset, boundary] : boundaryCases) {
        EXPECT_EQ(UnicodeText::isCharacterBoundary(text, offset), boundary) << text << " @" << offset;
    }
}

// The queries at one offset decide most pairs of code points themselves and
// ask ICU only where a rule looks further back; both must agree with ICU's
// segmentation of the whole text, at every code point of these scripts.
TEST(CharacterBoundary, AgreesWithTheWholeSegmentation) {
    const std::string texts[] = {
        "plain ascii",
        "e\xCC\x81t\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD!",
        // five flags: the pairs depend on the count before
        "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA\xF0\x9F\x87\xAF",
        "a\r\n\r\nb\xD8\x80"
        "1\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB",
        // Devanagari and Bengali conjuncts, Tamil, Thai
        "\xE0\xA4\x95\xE0\xA5\x8D\xE0\xA4\xB7 \xE0\xA4\xA8\xE0\xA4\xAE\xE0\xA4\xB8\xE0\xA5\x8D\xE0\xA4\xA4\xE0\xA5\x87",
        "\xE0\xA6\x95\xE0\xA7\x8D\xE0\xA6\xB7 \xE0\xAE\x95\xE0\xAF\x8D\xE0\xAE\xB7 \xE0\xB8\x81\xE0\xB8\xB3",
        // Hangul jamo, a syllable with a trailing jamo
        "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8\xEA\xB0\x80\xE1\x86\xA8 \xEA\xB0\x81",
        // keycap, family, heart with variation selector, England's tag flag
        "1\xEF\xB8\x8F\xE2\x83\xA3\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"
        "\xE2\x9D\xA4\xEF\xB8\x8F\xF0\x9F\x8F\xB4\xF3\xA0\x81\xA7\xF3\xA0\x81\xA2\xF3\xA0\x81\xA5\xF3\xA0\x81\xAE"
        "\xF3\xA0\x81\xA7\xF3\xA0\x81\xBF",
        // a ZWJ after a mark, and one before a letter
        "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD\xE2\x80\x8D\xF0\x9F\x94\xA5 a\xE2\x80\x8D"
        "b",
        // halfwidth katakana with its voiced sound mark, a zero-width non-joiner
        "\xEF\xBD\xB6\xEF\xBE\x9E x\xE2\x80\x8Cy",
    };
    for (const std::string& text : texts) {
        const auto boundaries = UnicodeText::characterBoundaries(text);
        for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
            EXPECT_EQ(UnicodeText::nextCharacterBoundary(text, boundaries[i]), boundaries[i + 1]) << text << " @" << i;
            EXPECT_EQ(UnicodeText::previousCharacterBoundary(text, boundaries[i + 1]), boundaries[i])
                << text << " @" << i;
        }
        for (std::size_t at = 0; at <= text.size();
             at += std::max<std::size_t>(1, UnicodeText::decode(text, at).length)) {
            const bool expected = std::find(boundaries.begin(), boundaries.end(), at) != boundaries.end();
            EXPECT_EQ(UnicodeText::isCharacterBoundary(text, at), expected) << text << " @" << at;
        }
    }
}

// Ill-formed bytes give answers in range that always move.
TEST(CharacterBoundary, IllFormedBytesStillMove) {
    const std::string text = "bad \xFF\xC3 bytes \xE2\x82\xCC";
    for (std::size_t at = 0; at < text.size(); ++at) {
        const std::size_t next = UnicodeText::nextCharacterBoundary(text, at);
        EXPECT_GT(next, at);
        EXPECT_LE(next, text.size());
        EXPECT_LT(UnicodeText::previousCharacterBoundary(text, at + 1), at + 1);
    }
}

// A character of thousands of combining marks is cut where the queries stop
// looking, so a walk over it stays linear; real text never comes near.
TEST(CharacterBoundary, VeryLongCharacterIsCutNotScanned) {
    std::string text = "e";
    for (int i = 0; i < 100000; ++i) {
        text += "\xCC\x81";
    }
    std::size_t steps = 0;
    for (std::size_t at = 0; at < text.size(); at = UnicodeText::nextCharacterBoundary(text, at)) {
        ++steps;
    }
    EXPECT_GT(steps, 1u);
    EXPECT_LT(steps, text.size() / 512);
    EXPECT_LT(UnicodeText::previousCharacterBoundary(text, text.size()), text.size());
}

} // namespace
