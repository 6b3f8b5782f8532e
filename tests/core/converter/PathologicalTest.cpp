// Inputs built to make a careless converter slow, deep or hungry. Each must
// complete without throwing, give a well-formed result, and stay within a
// time limit (5 s of this thread's processor time, four times that under the
// sanitizers: far above what any of them needs, to catch a complexity class
// and not to measure speed, which is the benchmarks' part; processor time so
// that a busy machine running other tests beside it can't make it fail) and within a
// memory limit of its own: the most heap memory held at once during the
// conversion, counted by the heap counter, as a multiple of the body's
// size. A few also check what survives.
#include "ImageCallbacks.h"

#include "core/html/HTMLToMarkdown.h"
#include "tests/support/HeapCounter.h"

#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <new>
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
    // The most heap memory the conversion may hold at once, as a multiple of
    // the body's size, the result included; below 1 MB anything goes.
    double memoryPerByte = 4;
};

const Pathological cases[] = {
    {"10,000 unclosed bold spans with text between", [] { return repeated("<b>x", 10000); }, "**xx"},
    {"100,000 unclosed tags of every inline kind",
     [] { return repeated("<b>a<i>b<s>c<code>d<a href='u'>e<em>f", 100000 / 6); }, ""},
    // Code spans in a row are joined into one, which must not rewrite the
    // whole run for each span.
    {"100,000 code spans in a row", [] { return repeated("<code>x`</code>", 100000); }, "`` x`x`x`"},
    {"100,000 unclosed blocks", [] { return repeated("<div>x<p>", 100000); }, "x\nx\n", 4},
    {"100,000 unclosed links", [] { return repeated("<a href='https://e.com/'>x ", 100000); },
     "[x](https://e.com/) [x](https://e.com/)"},
    {"10,000 nested spans, closed",
     [] {
         return joined({repeated("<b><i>", 5000), "x", repeated("</i></b>", 5000)});
     },
     "x"},
    {"5,000 nested lists", [] { return repeated("<ul><li>x", 5000); }, "    - x\n", 24},
    {"1,000 nested quotes with text", [] { return repeated("<blockquote>q", 1000); }, "> > q\n", 12},
    {"1,000 open spans over 1,000 lines",
     [] {
         return joined({repeated("<b>", 1000), repeated("x<br>", 1000)});
     },
     "**x**", 48},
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
     "\\< aaaa", 6},
    {"10,000 cells in one row",
     [] {
         return joined({"<table><tr>", repeated("<td>x</td>", 10000), "</tr></table>"});
     },
     "| x | x |", 6},
    {"10,000 rows never closed",
     [] {
         return joined({"<table>", repeated("<tr><td>x", 10000)});
     },
     "| x |\n| x |\n", 10},
    {"10,000 cells never closed",
     [] {
         return joined({"<table><tr>", repeated("<td><b>x", 10000)});
     },
     "| **x** |", 10},
    {"a row of 10,000 cells over 10,000 rows of one",
     [] {
         return joined({"<table><tr>", repeated("<td>x", 10000), repeated("<tr><td>y", 10000), "</table>"});
     },
     "| y |\n", 12},
    {"a link to a 1 MB address across 1,000 lines",
     [] {
         return joined({"<a href='https://e.com/", std::string(1 << 20, 'a'), "'>", repeated("x<br>", 1000), "</a>"});
     },
     "x\n", 16},
    {"10,000 tables in cells", [] { return repeated("<table><tr><td>x", 10000); }, "| x |", 6},
    {"a 1 MB line of 20,000 bold spans and links",
     [] {
         return joined({"<div>",
                        repeated("<b>bold</b> text <a href='https://e.com/p?q=1'>a link</a> and more words ", 20000),
                        "</div>"});
     },
     "**bold** text [a link](https://e.com/p?q=1) and more"},
    {"1 MB of asterisks", [] { return std::string(1 << 20, '*'); }, "\\*\\*\\*", 12},
    {"1 MB of underscores between letters", [] { return repeated("a_", 1 << 19); }, "a_a_a", 8},
    {"1 MB of backslashes in a link to itself",
     [] {
         const std::string slashes(1 << 20, '\\');
         return joined({"<a href='", slashes, "'>", slashes, "</a>"});
     },
     "", 20},
    {"a long line of CJK with spans", [] { return repeated("\xE4\xB8\xAD<b>\xE6\x96\x87</b>", 100000); }, "**"},
    {"one character of 100,000 combining marks in spans",
     [] {
         return joined({"e", repeated("<b>\xCC\x81</b>\xCC\x81", 50000), "_"});
     },
     ""},
    {"100,000 images not exported", [] { return repeated("<img src='x'>", 100000); }, "(image not exported)", 24},
    {"100,000 empty lines",
     [] {
         return joined({repeated("<div><br></div>", 100000), "x"});
     },
     "x\n"},
    {"100,000 rules", [] { return repeated("t<hr>", 100000); }, "t\n\n---\n", 14},
    {"a block holding 10 MB",
     [] {
         return joined({"<pre>", repeated("line &amp; more\n", 700000), "</pre>"});
     },
     "line & more\n", 6},
    // Span storage that grew by a factor of what it held on every use: these
    // 173 bytes asked for more than 4 GB.
    {"ten strike spans, a link and nested ordered lists",
     [] {
         return joined({repeated("<s>x", 10), "<a href=\"x\">x", repeated(joined({"<ol>x", repeated("<li>x", 5)}), 4)});
     },
     "~~xx"},
    {"one span opened on each of 50,000 lines of nested lists", [] { return repeated("<b>x<ol><li>x", 50000); },
     "**x**", 48},
    {"200,000 nested empty list items",
     [] {
         return joined({repeated("<ul><li>", 200000), "x"});
     },
     "- x\n", 8},
    {"100,000 nested list items with text", [] { return repeated("<ul><li>x", 100000); }, "- x\n", 24},
    {"100,000 nested ordered items with a huge start", [] { return repeated("<ol start='99999999999'><li>x", 100000); },
     "x\n", 24},
    {"100,000 nested quotes with text", [] { return repeated("<blockquote>q", 100000); }, "> > q\n", 12},
    {"100,000 nested quotes, each with a list item", [] { return repeated("<blockquote><ul><li>x", 100000); }, "- x\n",
     24},
    {"160,000 end tags with no span of their kind open",
     [] {
         return joined({"<b>", repeated("<i>x</b>", 160000)});
     },
     "x"},
    {"10,000 open spans over 10,000 lines",
     [] {
         return joined({repeated("<b>", 10000), repeated("x<br>", 10000)});
     },
     "**x**", 48},
};

class ConverterPathological : public ::testing::TestWithParam<Pathological> {};

// The processor time this thread has used.
std::chrono::nanoseconds threadTime() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr std::chrono::seconds timeLimit{20};
#else
constexpr std::chrono::seconds timeLimit{5};
#endif

TEST_P(ConverterPathological, Completes) {
    const Pathological& pathological = GetParam();
    convertertest::NoteLikeImages images;
    const std::string body = pathological.body();
    const auto callback = images.callback();
    MarkdownResult result;
    quillmere::testing::HeapCounter heap;
    const auto started = threadTime();
    try {
        result = HTMLToMarkdown::convert(body, callback);
    } catch (const std::exception& error) {
        heap.stop();
        FAIL() << "threw " << error.what();
    }
    const auto elapsed = threadTime() - started;
    heap.stop();
    EXPECT_LT(elapsed, timeLimit);
    const double limit = std::max(pathological.memoryPerByte * static_cast<double>(body.size()), double(1 << 20));
    EXPECT_LE(static_cast<double>(heap.peak()), limit)
        << "held " << heap.peak() << " bytes at most for " << body.size() << " bytes of body";
    if (!result.markdown.empty()) {
        EXPECT_EQ(result.markdown.back(), '\n');
    }
    EXPECT_EQ(result.markdown.find('\r'), std::string::npos);
    EXPECT_GE(convertertest::occurrences(result.markdown, "(image not exported)"), result.missing.size());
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
