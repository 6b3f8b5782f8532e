// The converter's contract beyond single documents: the image callback,
// `missing`, the token-level entry point and titleLine.
#include "ImageCallbacks.h"

#include "core/html/HTMLToMarkdown.h"
#include "core/html/HTMLTokenizer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace quillmere;
using ::testing::ElementsAre;
using ::testing::Pair;

namespace {

// The placeholder's text; its italics are markers or inline HTML, as its neighbours allow.
constexpr std::string_view placeholder = "(image not exported)";

TEST(ConverterImages, CallbackSeesEachImageWithASourceInDocumentOrder) {
    convertertest::NoteLikeImages images;
    const auto result = HTMLToMarkdown::convert("<img src='a' alt='one'><pre><img src='p'></pre>"
                                                "<img src=''><img alt='x'><img src='https://e.com/b.png'>",
                                                images.callback());
    EXPECT_THAT(images.calls, ElementsAre(Pair("a", "one"), Pair("https://e.com/b.png", "")));
    // "a", the empty source and the missing source are not exported; the image in the block is ignored.
    EXPECT_THAT(result.missing, ElementsAre("an image", "an image", "an image"));
    EXPECT_EQ(convertertest::occurrences(result.markdown, placeholder), 3u);
    // The block ends the line before it, so the first placeholder has a line of its own. Two
    // placeholders in a row would make one run of "**" between them.
    EXPECT_EQ(result.markdown, "*(image not exported)*\n```\n\n```\n"
                               "*(image not exported)*<em>(image not exported)</em>![](https://e.com/b.png)\n");
}

TEST(ConverterImages, CallbackGetsTheRawAlternativeText) {
    std::vector<std::string> alts;
    const HTMLToMarkdown::ImageCallback callback = [&](std::string_view, std::string_view alt) {
        alts.emplace_back(alt);
        return std::optional<std::string>("t");
    };
    const auto result = HTMLToMarkdown::convert("<img src='s' alt='a*b\nc &amp; [d]'>", callback);
    EXPECT_THAT(alts, ElementsAre("a*b\nc & [d]"));
    EXPECT_EQ(result.markdown, "![a\\*b c & \\[d\\]](t)\n");
    EXPECT_TRUE(result.missing.empty());
}

TEST(ConverterImages, EmptyTargetWritesNoPlaceholder) {
    // The note writer converts once for a title with a callback that answers "" to every image.
    const HTMLToMarkdown::ImageCallback callback = [](std::string_view, std::string_view) {
        return std::optional<std::string>("");
    };
    const auto result = HTMLToMarkdown::convert("<div><img src='data:x'></div><h1>Trip plan</h1>", callback);
    EXPECT_EQ(result.markdown, "![]()\n# Trip plan\n");
    EXPECT_TRUE(result.missing.empty());
    EXPECT_EQ(HTMLToMarkdown::titleLine(result.markdown), "Trip plan");
}

TEST(ConverterImages, NoCallbackExportsNoImage) {
    const auto result = HTMLToMarkdown::convert("<img src='https://e.com/a.png'>x", HTMLToMarkdown::ImageCallback());
    EXPECT_EQ(result.markdown, "<em>(image not exported)</em>x\n");
    EXPECT_THAT(result.missing, ElementsAre("an image"));
}

TEST(ConverterImages, TargetIsWrappedWhenItCouldEndEarly) {
    const std::pair<std::string, std::string> cases[] = {
        {"Trip/Image 1.png", "![](<Trip/Image 1.png>)\n"},
        {"Trip/a(1).png", "![](<Trip/a(1).png>)\n"},
        {"Trip/a<b>.png", "![](<Trip/a%3Cb%3E.png>)\n"},
        {"Trip/plain.png", "![](Trip/plain.png)\n"},
        {"a\nb", "![](ab)\n"}, // a browser drops line breaks from an address
    };
    for (const auto& [answer, expected] : cases) {
        const std::string target = answer;
        const HTMLToMarkdown::ImageCallback callback = [&](std::string_view, std::string_view) {
            return std::optional<std::string>(target);
        };
        EXPECT_EQ(HTMLToMarkdown::convert("<img src='x'>", callback).markdown, expected) << target;
    }
}

// Wherever an image lands, its placeholder stays in the text as long as its
// entry is in `missing`.
TEST(ConverterImages, PlaceholderNeverVanishes) {
    const char* const bodies[] = {
        "<table><img><td>a</td></table>",
        "<table><tr><b><img></b><td>a<img><td>b</tr><img></table>",
        "<table><tr><td>a<img><tr><img><td><img>",
        "<table><img><table><img><tr><img><td>x</td><img></td></tr></table><img>",
        "<table><code><img><td>x</td></table>",
        "<a href='*(image not exported)*'><img></a>",
        "<a href='javascript:x'><img></a><b> <img> </b>",
        "<ul><li><img><table><img><tr><th><img></th></tr></table></li></ul>",
        "<blockquote><table><tr><img><td><img></blockquote>",
    };
    for (const char* body : bodies) {
        convertertest::NoteLikeImages images;
        const auto result = HTMLToMarkdown::convert(body, images.callback());
        EXPECT_GE(convertertest::occurrences(result.markdown, placeholder), result.missing.size()) << body;
        EXPECT_FALSE(result.missing.empty()) << body;
    }
}

TEST(ConverterTokens, ConvertsHandBuiltTokens) {
    const std::vector<HTMLToken> tokens = {
        HTMLToken::makeStartTag("ul", {{"class", "checklist"}}),
        HTMLToken::makeStartTag("li", {{"class", "checked"}}),
        HTMLToken::makeText("Done"),
        HTMLToken::makeEndTag("li"),
        HTMLToken::makeStartTag("li"),
        HTMLToken::makeStartTag("a", {{"href", "https://e.com/\r\npath"}}),
        HTMLToken::makeText("open\r"),
        HTMLToken::makeEndTag("a"),
        HTMLToken::makeEndTag("ul"),
        HTMLToken::makeStartTag("br", {}, true),
    };
    const auto result = HTMLToMarkdown::convertTokens(tokens, {});
    EXPECT_EQ(result.markdown, "- [x] Done\n- [ ] [open](https://e.com/path)\n");
}

TEST(ConverterTokens, SameAsConvertingTheText) {
    const std::string body = "<div><b>Hi</b> <i>there</i></div><ol start=2><li>x</li></ol>";
    EXPECT_EQ(HTMLToMarkdown::convertTokens(HTMLTokenizer::tokenize(body), {}), HTMLToMarkdown::convert(body, {}));
}

// Shapes every result has, whatever the input.
TEST(ConverterResult, EndsWithOneLineFeedAndHoldsNoCarriageReturn) {
    const char* const bodies[] = {
        "",     "x",           "\r",        "a\rb",           "<pre>\r</pre>",       "<pre>",           "<br><br>",
        "<hr>", "<table><td>", "<b>\r</b>", "<img alt='\r'>", "<a href='\r'>\r</a>", "<div> \t </div>",
    };
    for (const char* body : bodies) {
        const auto markdown = HTMLToMarkdown::convert(body, {}).markdown;
        if (!markdown.empty()) {
            EXPECT_EQ(markdown.back(), '\n') << body;
            EXPECT_NE(markdown.substr(markdown.size() < 2 ? 0 : markdown.size() - 2), "\n\n") << body;
        }
        EXPECT_EQ(markdown.find('\r'), std::string::npos) << body;
    }
}

struct TitleCase {
    const char* markdown;
    const char* title;
};

const TitleCase titleCases[] = {
    {"## Plan\n", "Plan"},
    {"![x](<a b.png>)\n**Bold** line", "Bold line"},
    {"> > quoted", "quoted"},
    {"\\- item", "- item"},
    {"![a](b)\n![c](d)\n", ""},
    {"", ""},
    {"\n\n \t \nx", "x"},
    {"#\n> \n## Real", "Real"},
    {"~~gone~~ text", "gone text"},
    {"***x***", "*x*"},
    {"~**~ left", " left"},
    {"\\*\\*a", "**a"},
    {"  # \xE3\x80\x80Title\xE3\x80\x80 ", "Title"},
    {"![x](y) and more", "![x](y) and more"},
    {"![x](y) (z)", ""},
    {"- [ ] task", "- [ ] task"},
    // Spans written as inline HTML lose their tags; a "<" of the text keeps its own.
    {"Tom<strong>’s</strong> <em>(a)</em><del>b</del> list", "Tom’s (a)b list"},
    {"\\<strong>x\\</em>", "<strong>x</em>"},
};

TEST(TitleLine, FirstLineThatCanServeAsATitle) {
    for (const auto& [markdown, title] : titleCases) {
        EXPECT_EQ(HTMLToMarkdown::titleLine(markdown), title) << markdown;
    }
}

TEST(TitleLine, OfAConvertedNote) {
    const auto result = HTMLToMarkdown::convert("<div><br></div><div><h1>Trip <b>plan</b></h1></div><div>x</div>", {});
    EXPECT_EQ(HTMLToMarkdown::titleLine(result.markdown), "Trip plan");
}

// The title of a body, found by converting only as far as its title line,
// is the one the whole Markdown gives with every image's destination empty.
TEST(TitleLine, OfABodyAsFarAsItsTitle) {
    const auto emptyDestination = [](std::string_view, std::string_view) {
        return std::optional<std::string>(std::string());
    };
    const char* const bodies[] = {
        "",
        "<div><br></div><div><h1>Trip <b>plan</b></h1></div><div>x</div>",
        "<div><img src='data:image/png;base64,AAAA'></div><div>After the image</div>",
        "<div>Text <img src='x.png' alt='a'> more</div>",
        "<img>",
        "<table><tr><td>cell</td></tr></table>later",
        "<div># **</div><blockquote>quoted<ul><li>item</li></ul></blockquote>",
        "<pre>never closed",
        "<ul><li><b>open span",
        "<div> </div><div>Â </div><hr>rule first",
    };
    for (const char* body : bodies) {
        EXPECT_EQ(HTMLToMarkdown::titleLineOf(body),
                  HTMLToMarkdown::titleLine(HTMLToMarkdown::convert(body, emptyDestination).markdown))
            << body;
    }
}

} // namespace
