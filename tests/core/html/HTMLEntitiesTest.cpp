#include "core/html/HTMLEntities.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace quillmere;

namespace {

struct DecodeCase {
    const char* input;
    std::string expected;
};

// The input and what decode makes of it; the second column is the input
// itself wherever nothing may change.
const DecodeCase decodeCases[] = {
    {"", ""},
    {"plain text", "plain text"},
    {"Tom &amp; Jerry", "Tom & Jerry"},
    {"&lt;b&gt;", "<b>"},
    {"&#65;&#x42;&#X43;", "ABC"},
    {"&#x1F600;", "\xF0\x9F\x98\x80"},
    {"&#128512;", "\xF0\x9F\x98\x80"},
    {"&#0;", std::string(1, '\0')},
    {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
    {"&#+65;", "A"},
    {"&#-0;", std::string(1, '\0')},
    {"&#-65;", "&#-65;"},
    {"&#+;", "&#+;"},
    {"&#xD800;", "&#xD800;"},
    {"&#xDFFF;", "&#xDFFF;"},
    {"&#x110000;", "&#x110000;"},
    {"&#4294967296;", "&#4294967296;"},
    {"&#4294967295;", "&#4294967295;"},
    {"&#x;", "&#x;"},
    {"&#;", "&#;"},
    {"&#65", "&#65"},
    {"&#6 5;", "&#6 5;"},
    {"&#x1g;", "&#x1g;"},
    {"&#0000000065;", "&#0000000065;"}, // the ";" is the 13th character
    {"&#000000065;", "A"},              // the ";" is the 12th
    {"&#x0000000041;", "&#x0000000041;"},
    {"&thinsp;", "&thinsp;"},
    {"&AMP;", "&AMP;"},
    {"&Amp;", "&Amp;"},
    {"&;", "&;"},
    {"&", "&"},
    {"&&amp;", "&&"},
    {"AT&T", "AT&T"},
    {"a & b", "a & b"},
    {"&amp", "&"},
    {"&amp x", "& x"},
    {"&ampx", "&ampx"},
    {"&amp=1", "&amp=1"},
    {"&amp;x", "&x"},
    {"&copy 2024", "\xC2\xA9 2024"},
    {"&copy2024", "&copy2024"},
    {"&lt3", "&lt3"},
    {"&lt 3", "< 3"},
    {"&gt.", ">."},
    {"&nbsp&nbsp;", "\xC2\xA0\xC2\xA0"},
    {"&quot&quot", "\"\""},
    {"&reg&deg", "\xC2\xAE\xC2\xB0"},
    {"&apos", "&apos"}, // not a legacy name
    {"&hellip;", "\xE2\x80\xA6"},
    {"&shy;", "\xC2\xAD"},
    {"&zwj;", "\xE2\x80\x8D"},
    {"&zwnj;", "\xE2\x80\x8C"},
    {"x&amp;y&lt;z", "x&y<z"},
    // Letters and numbers beyond ASCII also keep a legacy name from matching.
    {"&ampé", "&amp\xC3\xA9"},
    {"&amp\xD9\xA3", "&amp\xD9\xA3"},      // ARABIC-INDIC DIGIT THREE
    {"&amp\xE2\x80\x94", "&\xE2\x80\x94"}, // an em dash is neither
    // An "&" or ";" carrying a combining mark is not one.
    {"&\xCC\x81"
     "amp;",
     "&\xCC\x81"
     "amp;"},
    {"&amp;\xCC\x81", "&;\xCC\x81"},
    {"&amp\xCC\x81 x", "&amp\xCC\x81 x"},
    // A body with anything but ASCII never resolves, and the window counts characters.
    {"&am\xC3\xA9;", "&am\xC3\xA9;"},
    {"\xC3\xA9&amp;\xC3\xA9", "\xC3\xA9&\xC3\xA9"},
    // Ill-formed UTF-8 passes through untouched.
    {"\xFF&amp;\xFE", "\xFF&\xFE"},
};

class DecodeTable : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, Decodes) {
    const DecodeCase& c = GetParam();
    EXPECT_EQ(HTMLEntities::decode(c.input), c.expected) << "input: " << c.input;
}

INSTANTIATE_TEST_SUITE_P(Entities, DecodeTable, testing::ValuesIn(decodeCases));

TEST(HTMLEntities, EveryNamedReferenceResolves) {
    std::set<std::string_view> names;
    for (const auto& entity : HTMLEntities::namedEntities) {
        names.insert(entity.name);
        const std::string reference = "&" + std::string(entity.name) + ";";
        const auto replacement = HTMLEntities::resolve(entity.name);
        ASSERT_TRUE(replacement.has_value()) << entity.name;
        EXPECT_EQ(HTMLEntities::decode(reference), *replacement) << entity.name;
        // The numeric form gives the same text.
        EXPECT_EQ(HTMLEntities::decode("&#" + std::to_string(entity.codePoint) + ";"), *replacement);
    }
    EXPECT_EQ(names.size(), 36u);
    for (std::string_view legacy : HTMLEntities::legacyEntityNames) {
        EXPECT_TRUE(names.contains(legacy)) << legacy;
    }
}

TEST(HTMLEntities, ResolveTakesTheBodyOnly) {
    EXPECT_EQ(HTMLEntities::resolve("amp"), "&");
    EXPECT_EQ(HTMLEntities::resolve("euro"), "\xE2\x82\xAC");
    EXPECT_EQ(HTMLEntities::resolve("#x20ac"), "\xE2\x82\xAC");
    EXPECT_EQ(HTMLEntities::resolve("#8364"), "\xE2\x82\xAC");
    EXPECT_EQ(HTMLEntities::resolve("#00000000000000000065"), "A"); // no window here
    EXPECT_EQ(HTMLEntities::resolve("#X-0"), std::string(1, '\0'));
    for (const char* body : {"", "#", "#x", "#X", "&amp", "amp;", "AMP", "x", "#x-", "#-", "#0x41", "#1e3", "#x 41",
                             "#99999999999999999999", "#xFFFFFFFF", "#xD83D"}) {
        EXPECT_FALSE(HTMLEntities::resolve(body).has_value()) << body;
    }
}

TEST(HTMLEntities, LongTextWithManyReferencesStaysExact) {
    std::string input;
    std::string expected;
    for (int i = 0; i < 20000; ++i) {
        input += "a&amp;b&lt3&#x41;&nbsp ";
        expected += "a&b&lt3A\xC2\xA0 ";
    }
    EXPECT_EQ(HTMLEntities::decode(input), expected);
}

} // namespace
