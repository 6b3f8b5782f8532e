#include "core/html/HTMLToMarkdown.h"
#include "core/html/HTMLTokenizer.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace quillmere {
// Defined with the tokenizer's tests.
void PrintTo(const HTMLToken& token, std::ostream* out);
} // namespace quillmere

using namespace quillmere;

namespace {

std::vector<HTMLToken> pulled(std::string_view html) {
    std::vector<HTMLToken> tokens;
    HTMLTokenizer::TokenStream stream(html);
    while (const HTMLToken* token = stream.next()) {
        tokens.push_back(*token);
    }
    // Once used up, the stream stays used up.
    EXPECT_EQ(stream.next(), nullptr);
    EXPECT_EQ(stream.next(), nullptr);
    return tokens;
}

// The stream reuses one token: nothing of a tag may linger into the text or
// the tag after it, and the end tag of a raw-text element comes in its place.
TEST(TokenStream, ReusedTokenCarriesNothingOver) {
    const std::vector<HTMLToken> expected = {
        HTMLToken::makeStartTag("a", {{"href", "x&y"}, {"title", "t"}}),
        HTMLToken::makeText("link & text"),
        HTMLToken::makeEndTag("a"),
        HTMLToken::makeStartTag("img", {{"src", "s"}}, true),
        HTMLToken::makeStartTag("br"),
        HTMLToken::makeStartTag("script", {{"type", "t"}}),
        HTMLToken::makeEndTag("script"),
        HTMLToken::makeText("after "),
        HTMLToken::makeStartTag("b"),
        HTMLToken::makeText("<"),
    };
    EXPECT_EQ(pulled("<a href='x&amp;y' title=t>link &amp; text</a><img src=s /><br><script type=t>x<y</script>"
                     "after <!-- c --><b><"),
              expected);
}

// A classifier's class goes out with each tag, and a class that does not
// keep attributes drops the tag's attributes and nothing else: such a tag
// still reports "/>", and a script still hides its content.
TEST(TokenStream, ClassifierKeepsOnlyChosenTagsAttributes) {
    HTMLTokenizer::TokenStream stream("<div class=x><a href=y>t</a><br class=\"z\" /><script src=s>a<b</script>",
                                      [](std::string_view name) -> TagTable::TagClass {
                                          return name == "a" ? TagTable::TagClass{TagTable::TagId::link, true}
                                                             : TagTable::TagClass{TagTable::TagId::block, false};
                                      });
    std::vector<HTMLToken> tokens;
    std::vector<TagTable::TagClass> classes;
    while (const HTMLTokenizer::TokenView* view = stream.nextView()) {
        classes.push_back(view->tag);
        tokens.push_back(view->kind == HTMLToken::Kind::text ? HTMLToken::makeText(std::string(view->text))
                         : view->kind == HTMLToken::Kind::endTag
                             ? HTMLToken::makeEndTag(std::string(view->name))
                             : HTMLToken::makeStartTag(std::string(view->name), *view->attributes, view->selfClosing));
    }
    const TagTable::TagClass block{TagTable::TagId::block, false};
    const TagTable::TagClass link{TagTable::TagId::link, true};
    const TagTable::TagClass text{};
    EXPECT_EQ(classes, (std::vector<TagTable::TagClass>{block, link, text, link, block, block, block}));
    const std::vector<HTMLToken> expected = {
        HTMLToken::makeStartTag("div"),
        HTMLToken::makeStartTag("a", {{"href", "y"}}),
        HTMLToken::makeText("t"),
        HTMLToken::makeEndTag("a"),
        HTMLToken::makeStartTag("br", {}, true),
        HTMLToken::makeStartTag("script"),
        HTMLToken::makeEndTag("script"),
    };
    EXPECT_EQ(tokens, expected);
}

// A few references decode to more bytes than they take ("&nGt;", five
// bytes, is six): texts full of them, one batch after another, come out
// whole, their storage never moved under the tokens before them.
TEST(TokenStream, TextsThatGrowWhenDecodedComeOutWhole) {
    std::string html;
    std::vector<HTMLToken> expected;
    for (int count = 1; count <= 120; ++count) {
        std::string text = "a";
        std::string decoded = "a";
        for (int i = 0; i < count; ++i) {
            text += "&nGt;";
            decoded += "\xE2\x89\xAB\xE2\x83\x92";
        }
        html += text + "<b>";
        expected.push_back(HTMLToken::makeText(decoded));
        expected.push_back(HTMLToken::makeStartTag("b"));
    }
    EXPECT_EQ(pulled(html), expected);
}

TEST(TokenStream, EmptyAndMarkupOnlyInputs) {
    EXPECT_TRUE(pulled("").empty());
    EXPECT_TRUE(pulled("<!-- only a comment -->").empty());
    EXPECT_EQ(pulled("<!x><?y>z"), std::vector<HTMLToken>{HTMLToken::makeText("z")});
}

TEST(TokenStream, ForEachTokenMatchesTokenize) {
    for (const std::string_view html : {"", "plain", "<div>a<b>b</b></div>", "<p>x<style>p{}</style>y</p><td>",
                                        "a < b <c d=\"e\" f> &copy; <", "<!-- open"}) {
        std::vector<HTMLToken> seen;
        HTMLTokenizer::forEachToken(html, [&seen](const HTMLToken& token) { seen.push_back(token); });
        EXPECT_EQ(seen, HTMLTokenizer::tokenize(html)) << html;
        EXPECT_EQ(seen, pulled(html)) << html;
    }
}

// Converting as the tokens stream by gives what converting the whole token
// list gives.
TEST(TokenStream, StreamedConversionMatchesTokenList) {
    const auto images = [](std::string_view source, std::string_view) -> std::optional<std::string> {
        if (source == "keep") {
            return std::string("Note/kept.png");
        }
        return std::nullopt;
    };
    for (const std::string_view html :
         {"", "<div>Title</div><hr><ul><li>a<li>b</ul>", "<table><tr><td>1<td><b>2</table>after",
          "<p><img src=keep alt=x><img src=drop></p><pre>a\r\nb</pre>", "<b><code>x</b>*y*</code>",
          "<a href=\"https://e.com/\">https://e.com/</a> &nbsp; <i>i</i>"}) {
        EXPECT_EQ(HTMLToMarkdown::convert(html, images),
                  HTMLToMarkdown::convertTokens(HTMLTokenizer::tokenize(html), images))
            << html;
    }
}

} // namespace
