// Input MB/s of the tokenizer on ordinary rich note bodies and on a body
// carrying a large embedded image, and of the data-URI decoder on the image.
// Every corpus is generated here, with a fixed seed.
#include "core/datauri/DataURI.h"
#include "core/html/HTMLTokenizer.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

using namespace quillmere;

namespace {

std::string base64Payload(std::size_t bytes, bool lineBreaks) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::mt19937 rng(7);
    std::string out;
    out.reserve(bytes / 3 * 4 + bytes / 57 + 8);
    for (std::size_t i = 0; i + 3 <= bytes; i += 3) {
        const std::uint32_t bits = rng() & 0xFFFFFF;
        out += alphabet[bits >> 18 & 63];
        out += alphabet[bits >> 12 & 63];
        out += alphabet[bits >> 6 & 63];
        out += alphabet[bits & 63];
        if (lineBreaks && i % 57 == 54) {
            out += "\r\n";
        }
    }
    return out;
}

// Note-like bodies of about 1 to 5 KB: divs, lists, checklists, tables,
// emphasis, links, entities, accents, CJK and emoji, joined into one text.
std::string richBodies(std::size_t totalBytes) {
    static const char* const pieces[] = {
        "<div><h1>Trip plan</h1></div>",
        "<div>Pack the <b>passport</b> &amp; <i>tickets</i>, caf\xC3\xA9 au lait at 8&nbsp;am.</div>",
        "<ul><li>one</li><li>two &ndash; three</li><li><a "
        "href=\"https://example.com/a?b=1&amp;c=2\">link</a></li></ul>",
        "<ul class=\"checklist\"><li class=\"checked\">done</li><li>open</li></ul>",
        "<table><tr><td>\xE6\x9D\xB1\xE4\xBA\xAC</td><td>\xF0\x9F\x98\x80 emoji</td></tr><tr><td>1</td><td>2</td></tr>"
        "</table>",
        "<div style=\"font-family: Helvetica; font-size: 12px\"><span style=\"color: #333\">&ldquo;Quoted&rdquo; "
        "text</span></div>",
        "<div><br></div>",
        "<p>Plain paragraph of ordinary text that goes on for a while, like notes do, with a number 42.</p>",
        "<blockquote>a quote &lt;here&gt;</blockquote><pre><code>int x = a &lt; b;</code></pre>",
    };
    std::mt19937 rng(11);
    std::string out;
    while (out.size() < totalBytes) {
        out += pieces[rng() % std::size(pieces)];
    }
    return out;
}

std::string imageNote(std::size_t imageBytes) {
    return "<div><h1>Photo</h1></div><div><img src=\"data:image/jpeg;base64," + base64Payload(imageBytes, false) +
           "\" alt=\"beach\"></div><div>After the image.</div>";
}

void BM_TokenizeRichHTML(benchmark::State& state) {
    const std::string html = richBodies(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto tokens = HTMLTokenizer::tokenize(html);
        benchmark::DoNotOptimize(tokens.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_TokenizeRichHTML)->Arg(3 * 1024)->Arg(4 * 1024 * 1024)->Arg(8 * 1024 * 1024);

void BM_TokenizeDataURINote(benchmark::State& state) {
    const std::string html = imageNote(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto tokens = HTMLTokenizer::tokenize(html);
        benchmark::DoNotOptimize(tokens.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_TokenizeDataURINote)->Arg(5 * 1024 * 1024)->Arg(10 * 1024 * 1024)->Unit(benchmark::kMillisecond);

void BM_DecodeDataURI(benchmark::State& state) {
    const std::string uri =
        "data:image/jpeg;base64," + base64Payload(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
    for (auto _ : state) {
        auto decoded = DataURI::decode(uri);
        benchmark::DoNotOptimize(decoded->data.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * uri.size()));
}
BENCHMARK(BM_DecodeDataURI)
    ->Args({10 * 1024 * 1024, 0})
    ->Args({30 * 1024 * 1024, 0})
    ->Args({10 * 1024 * 1024, 1})
    ->Unit(benchmark::kMillisecond);

// Tokenizing a body with a large image and decoding the image, as a note is
// written: the throughput through the payload. The tokens stream by as the
// converter reads them.
void BM_TokenizeAndDecodeImage(benchmark::State& state) {
    const std::string html = imageNote(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        HTMLTokenizer::forEachToken(html, [](const HTMLToken& token) {
            if (const std::string* src = token.attribute("src")) {
                auto decoded = DataURI::decode(*src);
                benchmark::DoNotOptimize(decoded->data.data());
            }
        });
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_TokenizeAndDecodeImage)->Arg(10 * 1024 * 1024)->Unit(benchmark::kMillisecond);

// The tokens of rich bodies streamed, without a list of them.
void BM_StreamRichHTML(benchmark::State& state) {
    const std::string html = richBodies(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::size_t count = 0;
        HTMLTokenizer::forEachToken(html, [&count](const HTMLToken&) { ++count; });
        benchmark::DoNotOptimize(count);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_StreamRichHTML)->Arg(3 * 1024)->Arg(4 * 1024 * 1024)->Arg(8 * 1024 * 1024);

} // namespace
