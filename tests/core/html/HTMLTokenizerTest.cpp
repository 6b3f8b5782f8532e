#include "core/html/HTMLTokenizer.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace quillmere {

// Readable failures: one token per line in gtest's messages.
void PrintTo(const HTMLToken& token, std::ostream* out) {
    switch (token.kind) {
    case HTMLToken::Kind::text:
        *out << "text(\"" << token.text << "\")";
        break;
    case HTMLToken::Kind::startTag:
        *out << "start(" << token.name;
        for (const auto& [name, value] : token.attributes) {
            *out << " " << name << "=\"" << value << "\"";
        }
        *out << (token.selfClosing ? " /)" : ")");
        break;
    case HTMLToken::Kind::endTag:
        *out << "end(" << token.name << ")";
        break;
    }
}

} // namespace quillmere

using namespace quillmere;

namespace {

HTMLToken T(std::string text) {
    return HTMLToken::makeText(std::move(text));
}
HTMLToken S(std::string name, HTMLToken::Attributes attributes = {}, bool selfClosing = false) {
    return HTMLToken::makeStartTag(std::move(name), std::move(attributes), selfClosing);
}
HTMLToken E(std::string name) {
    return HTMLToken::makeEndTag(std::move(name));
}

struct TokenizeCase {
    const char* name;
    std::string input;
    std::vector<HTMLToken> expected;
};

void PrintTo(const TokenizeCase& c, std::ostream* out) {
    *out << c.name;
}

const std::vector<TokenizeCase>& tokenizeCases() {
    static const std::vector<TokenizeCase> cases = {
        {"empty", "", {}},
        {"text only", "just text", {T("just text")}},
        {"names lower-cased, values kept", "<DIV Class='x'>", {S("div", {{"class", "x"}})}},
        {"start, text, end", "<p>Hi</p>", {S("p"), T("Hi"), E("p")}},
        {"self-closing", "<br/>", {S("br", {}, true)}},
        {"self-closing with space", "<br />", {S("br", {}, true)}},
        {"self-closing space after slash", "<br/ >", {S("br", {}, true)}},
        {"self-closing repeated slash", "<br//>", {S("br", {}, true)}},
        {"slash then attribute", "<br/ class=x>", {S("br", {{"class", "x"}})}},
        {"slash in unquoted value", "<a href=x/>", {S("a", {{"href", "x/"}})}},
        {"slash after quoted value", "<img src='a'/>", {S("img", {{"src", "a"}}, true)}},
        {"valueless and quoted", "<input disabled value='a b'>", {S("input", {{"disabled", ""}, {"value", "a b"}})}},
        {"later value wins", "<p a=1 a=2>", {S("p", {{"a", "2"}})}},
        {"attribute names lower-cased", "<p DATA-X=1 Data-x=2>", {S("p", {{"data-x", "2"}})}},
        {"non-ASCII attribute name", "<p \xC3\x89T\xC3\x89=1>", {S("p", {{"\xC3\xA9t\xC3\xA9", "1"}})}},
        {"reference in attribute", "<a title='x &amp; y'>", {S("a", {{"title", "x & y"}})}},
        {"reference in text", "Tom &amp; Jerry", {T("Tom & Jerry")}},
        {"double quotes hold apostrophes", "<a title=\"it's\">", {S("a", {{"title", "it's"}})}},
        {"spaces around =", "<a href = \"u\" >", {S("a", {{"href", "u"}})}},
        {"= then nothing", "<a href= >", {S("a", {{"href", ""}})}},
        {"= at the end", "<a href=", {S("a", {{"href", ""}})}},
        {"empty name stores nothing", "<p =x>", {S("p")}},
        {"quote inside unquoted value", "<a b=c\"d>", {S("a", {{"b", "c\"d"}})}},
        {"vertical tab is not white space", "<a\vb>", {S("a", {{"\vb", ""}})}},
        {"tab, form feed and line breaks separate",
         "<a\tb\fc\rd\ne>",
         {S("a", {{"b", ""}, {"c", ""}, {"d", ""}, {"e", ""}})}},
        {"less-than before space", "a < b", {T("a < b")}},
        {"digit starts a tag name", "1 <2", {T("1 "), S("2")}},
        {"empty tag", "<>", {T("<>")}},
        {"space after <", "< p>", {T("< p>")}},
        {"less-than at the end", "x<", {T("x<")}},
        {"lone less-than", "<", {T("<")}},
        {"end-tag opener at the end", "x</", {T("x</")}},
        {"cut-off start tag", "<div", {S("div")}},
        {"cut-off after attribute", "a<div class='x", {T("a"), S("div", {{"class", "x"}})}},
        {"comment between text", "x<!-- c -->y", {T("x"), T("y")}},
        {"unterminated comment", "x<!-- never closed", {T("x")}},
        {"comment does not close itself", "<!-->a-->b", {T("b")}},
        {"short comment", "<!--->x-->y", {T("y")}},
        {"doctype", "<!DOCTYPE html><p>", {S("p")}},
        {"processing instruction", "<?xml version='1.0'?>", {}},
        {"unterminated declaration", "a<!DOCTYPE", {T("a")}},
        {"raw text script", "<script>if (a<b) {}</SCRIPT >z", {S("script"), E("script"), T("z")}},
        {"raw text style unterminated", "<style>p{}", {S("style"), E("style")}},
        {"raw text mixed case", "<STYLE>x</Style>y", {S("style"), E("style"), T("y")}},
        {"raw text end without >", "<script>x</script", {S("script"), E("script")}},
        {"raw text with attributes", "<script type=a>x</script>y", {S("script", {{"type", "a"}}), E("script"), T("y")}},
        {"self-closing script is not raw", "<script/>x", {S("script", {}, true), T("x")}},
        {"raw text capital I with dot above", "<script>x</SCR\xC4\xB0PT>y", {S("script"), E("script"), T("y")}},
        {"raw text Kelvin sign is no s",
         "<script>x</\xE2\x84\xAA"
         "cript>y",
         {S("script"), E("script")}},
        {"end tag with attributes", "</p class='x'>", {E("p")}},
        {"end tag empty", "</>", {T("</>")}},
        {"end tag with space", "</ p>", {T("</ p>")}},
        {"end tag cut off", "a</p", {T("a"), E("p")}},
        {"name stops at other characters", "<h1.x>", {S("h1", {{".x", ""}})}},
        {"name with colon and hyphen", "<o:p><my-el>", {S("o:p"), S("my-el")}},
        {"text decoded once across a stray <", "a &lt; <", {T("a < <")}},
        {"ill-formed UTF-8 kept", "\xFF<b>\xFE", {T("\xFF"), S("b"), T("\xFE")}},
        {"attribute value keeps line breaks", "<a title='a\nb'>", {S("a", {{"title", "a\nb"}})}},
    };
    return cases;
}

class TokenizeTable : public testing::TestWithParam<TokenizeCase> {};

TEST_P(TokenizeTable, Tokenizes) {
    const TokenizeCase& c = GetParam();
    EXPECT_EQ(HTMLTokenizer::tokenize(c.input), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Tokenizer, TokenizeTable, testing::ValuesIn(tokenizeCases()),
                         [](const testing::TestParamInfo<TokenizeCase>& info) {
                             std::string name;
                             for (char ch : std::string(info.param.name)) {
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             }
                             return std::to_string(info.index) + "_" + name;
                         });

// Whatever the input, no text token is empty and the names are well-formed.
TEST(HTMLTokenizer, TokensKeepTheirInvariants) {
    const std::string inputs[] = {"<<<>>>", "<a<b<c", "</</</", "<!<!-<!--", "&<&>&", "<p/a/b/=/>", "<a b='>'c>"};
    for (const std::string& input : inputs) {
        for (const HTMLToken& token : HTMLTokenizer::tokenize(input)) {
            if (token.isText()) {
                EXPECT_FALSE(token.text.empty()) << input;
            } else {
                ASSERT_FALSE(token.name.empty()) << input;
                for (char ch : token.name) {
                    EXPECT_TRUE((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == ':' || ch == '-')
                        << input;
                }
            }
        }
    }
}

TEST(HTMLTokenizer, LargeDataURIAttributeArrivesWhole) {
    const std::string payload(5 * 1024 * 1024, 'A');
    const std::string html = "<div><img src=\"data:image/png;base64," + payload + "\" alt=\"x &amp; y\"></div>";
    const auto tokens = HTMLTokenizer::tokenize(html);
    ASSERT_EQ(tokens.size(), 3u);
    const std::string* src = tokens[1].attribute("src");
    ASSERT_NE(src, nullptr);
    EXPECT_EQ(src->size(), payload.size() + 22);
    EXPECT_EQ(*tokens[1].attribute("alt"), "x & y");
    EXPECT_EQ(tokens[1].attribute("title"), nullptr);
}

TEST(HTMLTokenizer, TextAroundAttributeSpam) {
    // One "<" followed by a long run of words: one tag with many attributes.
    std::string html = "x<p";
    for (int i = 0; i < 50000; ++i) {
        html += " a" + std::to_string(i % 100);
    }
    html += " a7=last A42=\"upper\" a7 a8=x a8='final'>";
    const auto tokens = HTMLTokenizer::tokenize(html);
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens[0], T("x"));
    EXPECT_EQ(tokens[1].attributes.size(), 100u);
    // The later value wins also once the tag holds many names.
    EXPECT_EQ(*tokens[1].attribute("a7"), "");
    EXPECT_EQ(*tokens[1].attribute("a8"), "final");
    EXPECT_EQ(*tokens[1].attribute("a42"), "upper");
    EXPECT_EQ(*tokens[1].attribute("a99"), "");
}

TEST(HTMLTokenizer, AttributesCompareAsMaps) {
    EXPECT_EQ(HTMLTokenizer::tokenize("<p b=1 a=2>"), (std::vector<HTMLToken>{S("p", {{"a", "2"}, {"b", "1"}})}));
    EXPECT_NE(HTMLTokenizer::tokenize("<p b=1 a=2>"), (std::vector<HTMLToken>{S("p", {{"a", "2"}, {"b", "2"}})}));
    EXPECT_NE(HTMLTokenizer::tokenize("<p b=1>"), (std::vector<HTMLToken>{S("p", {{"a", "1"}})}));
    const HTMLToken::Attributes attributes{{"x", "1"}, {"y", "2"}, {"x", "3"}};
    EXPECT_EQ(attributes.size(), 2u);
    EXPECT_EQ(attributes.find("x")->second, "3");
    EXPECT_EQ(attributes.find("z"), attributes.end());
}

} // namespace
