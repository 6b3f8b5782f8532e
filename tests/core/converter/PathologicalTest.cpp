// Inputs built to make a careless converter slow or deep. Each must simply
// complete (speed is measured by the benchmarks, not here) and still give a
// well-formed result; a few also check what survives.
#include "ImageCallbacks.h"

#include "core/html/HTMLToMarkdown.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <initializer_list>
#include <string>

using namespace quillmere;

namespace {

std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) {
        out.append(piece);
    }
    return out;
}

// Pieces joined (operator+ on temporaries trips a false -Wrestrict of GCC 12).
std::string joined(std::initializer_list<std::string_view> pieces) {
    std::string out;
    for (const std::string_view piece : pieces) {
        out.append(piece);
    }
    return out;
}

struct Pathological {
    const char* name;
    std::function<std::string()> body;
    // Something the Markdown must contain (empty: anything).
    std::string contains;
};

const Pathological cases[] = {
    {"10,000 unclosed bold spans with text between", [] { return repeated("<b>x", 10000); }, "**x**x"},
    {"100,000 unclosed tags of every inline kind",
     [] { return repeated("<b>a<i>b<s>c<code>d<a href='u'>e<em>f", 100000 / 6); }, ""},
    {"100,000 unclosed blocks", [] { return repeated("<div>x<p>", 100000); }, "x\nx\n"},
    {"100,000 unclosed links", [] { return repeated("<a href='https://e.com/'>x ", 100000); }, "[x](https://e.com/)"},
    {"10,000 nested spans, closed",
     [] {
         return joined({repeated("<b><i>", 5000), "x", repeated("</i></b>", 5000)});
     },
     "x"},
    {"5,000 nested lists", [] { return repeated("<ul><li>x", 5000); }, "    - x\n"},
    {"1,000 nested quotes with text", [] { return repeated("<blockquote>q", 1000); }, "> > q\n"},
    {"1,000 open spans over 1,000 lines",
     [] {
         return joined({repeated("<b>", 1000), repeated("x<br>", 1000)});
     },
     "**x**"},
    {"a 20 MB attribute",
     [] {
         return joined({"<div title='", std::string(20 << 20, 'a'), "'>after</div>"});
     },
     "after\n"},
    {"a 20 MB data URI image",
     [] {
         return joined({"<img src='data:image/png;base64,", std::string(20 << 20, 'A'), "'>"});
     },
     "![](<Trip/Image 1.png>)"},
    {"one < followed by 10 MB of text",
     [] {
         return joined({"<", std::string(10 << 20, 'a')});
     },
     ""},
    {"a < and a space followed by 10 MB of text",
     [] {
         return joined({"< ", std::string(10 << 20, 'a')});
     },
     "\\< aaaa"},
    {"10,000 cells in one row",
     [] {
         return joined({"<table><tr>", repeated("<td>x</td>", 10000), "</tr></table>"});
     },
     "| x | x |"},
    {"10,000 rows never closed",
     [] {
         return joined({"<table>", repeated("<tr><td>x", 10000)});
     },
     "| x |\n| x |\n"},
    {"10,000 cells never closed",
     [] {
         return joined({"<table><tr>", repeated("<td><b>x", 10000)});
     },
     "| **x** |"},
    {"10,000 tables in cells", [] { return repeated("<table><tr><td>x", 10000); }, "| x |"},
    {"a 1 MB line of 20,000 bold spans and links",
     [] {
         return joined({"<div>",
                        repeated("<b>bold</b> text <a href='https://e.com/p?q=1'>a link</a> and more words ", 20000),
                        "</div>"});
     },
     "**bold** text [a link](https://e.com/p?q=1) and more"},
    {"1 MB of asterisks", [] { return std::string(1 << 20, '*'); }, "\\*\\*\\*"},
    {"1 MB of underscores between letters", [] { return repeated("a_", 1 << 19); }, "a_a_a"},
    {"1 MB of backslashes in a link to itself",
     [] {
         const std::string slashes(1 << 20, '\\');
         return joined({"<a href='", slashes, "'>", slashes, "</a>"});
     },
     ""},
    {"a long line of CJK with spans", [] { return repeated("\xE4\xB8\xAD<b>\xE6\x96\x87</b>", 100000); }, "**"},
    {"one character of 100,000 combining marks in spans",
     [] {
         return joined({"e", repeated("<b>\xCC\x81</b>\xCC\x81", 50000), "_"});
     },
     ""},
    {"100,000 images not exported", [] { return repeated("<img src='x'>", 100000); }, "*(image not exported)*"},
    {"100,000 empty lines",
     [] {
         return joined({repeated("<div><br></div>", 100000), "x"});
     },
     "x\n"},
    {"100,000 rules", [] { return repeated("t<hr>", 100000); }, "t\n\n---\n"},
    {"a block holding 10 MB",
     [] {
         return joined({"<pre>", repeated("line &amp; more\n", 700000), "</pre>"});
     },
     "line & more\n"},
};

class ConverterPathological : public ::testing::TestWithParam<Pathological> {};

TEST_P(ConverterPathological, Completes) {
    const Pathological& pathological = GetParam();
    convertertest::NoteLikeImages images;
    const MarkdownResult result = HTMLToMarkdown::convert(pathological.body(), images.callback());
    if (!result.markdown.empty()) {
        EXPECT_EQ(result.markdown.back(), '\n');
    }
    EXPECT_EQ(result.markdown.find('\r'), std::string::npos);
    EXPECT_GE(convertertest::occurrences(result.markdown, "*(image not exported)*"), result.missing.size());
    if (!pathological.contains.empty()) {
        EXPECT_NE(result.markdown.find(pathological.contains), std::string::npos) << result.markdown.substr(0, 200);
    }
    (void)HTMLToMarkdown::titleLine(result.markdown);
}

INSTANTIATE_TEST_SUITE_P(Inputs, ConverterPathological, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Pathological>& info) {
                             std::string name;
                             for (const char c : std::string_view(info.param.name)) {
                                 name.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
                             }
                             return name;
                         });

} // namespace
