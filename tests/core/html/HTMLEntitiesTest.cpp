#include "core/html/HTMLEntities.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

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
    // Every name HTML defines, in either case where it has both.
    {"caf&eacute;", "caf\xC3\xA9"},
    {"&thinsp;", "\xE2\x80\x89"},
    {"&AMP;", "&"},
    {"&Amp;", "&Amp;"},
    {"&hearts;&HilbertSpace;", "\xE2\x99\xA5\xE2\x84\x8B"},
    {"&NotEqualTilde;", "\xE2\x89\x82\xCC\xB8"}, // two code points
    {"&nGt;", "\xE2\x89\xAB\xE2\x83\x92"},       // longer than the reference
    // The longest name, far beyond the window of a numeric reference.
    {"&CounterClockwiseContourIntegral;", "\xE2\x88\xB3"},
    {"&CounterClockwiseContourIntegralX;", "&CounterClockwiseContourIntegralX;"},
    {"&bogus;", "&bogus;"},
    {"&amp;copy;", "&copy;"}, // decoded once
    // Without the ";", only the legacy names, as before.
    {"caf&eacute", "caf&eacute"},
    {"&eacute x", "&eacute x"},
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

// The table holds each name HTML defines once, with its ";"; the few also
// written without it stand for the same text both ways; every one decodes.
TEST(HTMLEntities, EveryNamedReferenceResolves) {
    std::map<std::string_view, std::string_view> withSemicolon;
    std::vector<std::string_view> without;
    for (const auto& entity : HTMLEntities::namedEntities()) {
        if (!entity.name.ends_with(';')) {
            without.push_back(entity.name);
            continue;
        }
        withSemicolon.emplace(entity.name.substr(0, entity.name.size() - 1), entity.replacement);
        const std::string_view body = entity.name.substr(0, entity.name.size() - 1);
        EXPECT_EQ(HTMLEntities::decode("&" + std::string(entity.name)), entity.replacement) << entity.name;
        EXPECT_EQ(HTMLEntities::resolve(body), std::string(entity.replacement)) << entity.name;
        EXPECT_EQ(HTMLEntities::decode("x&" + std::string(entity.name) + "y"),
                  "x" + std::string(entity.replacement) + "y")
            << entity.name;
    }
    EXPECT_EQ(withSemicolon.size(), 2125u);
    EXPECT_EQ(without.size(), 106u);
    for (std::string_view name : without) {
        const auto both = std::find_if(HTMLEntities::namedEntities().begin(), HTMLEntities::namedEntities().end(),
                                       [&](const auto& entity) { return entity.name == name; });
        ASSERT_TRUE(withSemicolon.contains(name)) << name;
        EXPECT_EQ(both->replacement, withSemicolon[name]) << name;
    }
    for (std::string_view legacy : HTMLEntities::legacyEntityNames) {
        EXPECT_NE(std::find(without.begin(), without.end(), legacy), without.end()) << legacy;
    }
}

TEST(HTMLEntities, ResolveTakesTheBodyOnly) {
    EXPECT_EQ(HTMLEntities::resolve("amp"), "&");
    EXPECT_EQ(HTMLEntities::resolve("euro"), "\xE2\x82\xAC");
    EXPECT_EQ(HTMLEntities::resolve("#x20ac"), "\xE2\x82\xAC");
    EXPECT_EQ(HTMLEntities::resolve("#8364"), "\xE2\x82\xAC");
    EXPECT_EQ(HTMLEntities::resolve("#00000000000000000065"), "A"); // no window here
    EXPECT_EQ(HTMLEntities::resolve("#X-0"), std::string(1, '\0'));
    EXPECT_EQ(HTMLEntities::resolve("AMP"), "&");
    EXPECT_EQ(HTMLEntities::resolve("CounterClockwiseContourIntegral"), "\xE2\x88\xB3");
    for (const char* body :
         {"", "#", "#x", "#X", "&amp", "amp;", "Amp", "x", "ampx", "CounterClockwiseContourIntegralX", "#x-", "#-",
          "#0x41", "#1e3", "#x 41", "#99999999999999999999", "#xFFFFFFFF", "#xD83D"}) {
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
