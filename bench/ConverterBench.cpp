// Input MB/s of HTMLToMarkdown::convert, one core, on corpora generated here
// with fixed seeds:
//   1. note-like bodies of 1 to 5 KB (divs, lists, checklists, tables,
//      emphasis, links, entities, accents, CJK and emoji);
//   2. bodies each carrying a 50 to 500 KB data-URI image;
//   3. one big body holding a data URI of half its size.
// Besides, one big ordinary note and one note holding a big image.
// Each runs at two sizes, the second four times the first, so the times show
// whether the work grows linearly. Images are answered as the note writer
// does: the data URI is decoded (DataURI::decode) and linked by file name.
//
// BM_ConvertHugeImage also reports peak_per_input: the input plus the most
// heap memory held at once during one conversion above what was held before
// it, divided by the input size, counted by the heap counter; and
// rss_per_input, the process's peak resident memory above what it held before
// the input was made, divided by the input size, which means something only
// when that benchmark runs alone:
//   bench_converter --benchmark_filter='HugeImage/20$'
// BM_ConvertHugeImagePayload reports the throughput through the data URI
// alone: its bytes over the time to tokenize the body up to the image and
// decode it.
// The ...Tokens variants time the converter alone, on a body tokenized
// beforehand, to tell its share from the tokenizer's.
#include "core/datauri/DataURI.h"
#include "core/html/HTMLToMarkdown.h"
#include "core/html/HTMLTokenizer.h"
#include "tests/support/HeapCounter.h"

#include <benchmark/benchmark.h>

#if defined(__APPLE__)
#include <mach/mach.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace quillmere;

namespace {

std::string base64Payload(std::size_t bytes, std::mt19937& rng) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve(bytes / 3 * 4 + 4);
    for (std::size_t i = 0; i + 3 <= bytes; i += 3) {
        const std::uint32_t bits = rng() & 0xFFFFFF;
        out += alphabet[bits >> 18 & 63];
        out += alphabet[bits >> 12 & 63];
        out += alphabet[bits >> 6 & 63];
        out += alphabet[bits & 63];
    }
    return out;
}

// Pieces of the bodies Notes writes, mixed at random.
const char* const notePieces[] = {
    "<div><h1>Trip plan</h1></div>",
    "<div>Pack the <b>passport</b> &amp; <i>tickets</i>, caf\xC3\xA9 au lait at 8&nbsp;am.</div>",
    "<div><br></div>",
    "<ul><li>one</li><li>two &ndash; three</li><li><a href=\"https://example.com/a?b=1&amp;c=2\">link</a></li>"
    "<li>nested<ul><li>deeper <s>struck</s></li></ul></li></ul>",
    "<ul class=\"checklist\"><li class=\"checked\">done</li><li class=\"unchecked\">open</li><li>milk</li></ul>",
    "<ol start=\"3\"><li>third</li><li>fourth item with <code>code_span</code></li></ol>",
    "<table><tbody><tr><td>\xE6\x9D\xB1\xE4\xBA\xAC</td><td>\xF0\x9F\x98\x80 emoji | pipe</td></tr><tr><td>1</td>"
    "<td><b>2</b></td></tr></tbody></table>",
    "<div style=\"font-family: Helvetica; font-size: 12px\"><span style=\"color: #333\">&ldquo;Quoted&rdquo; "
    "text with snake_case and 2*3 [brackets]</span></div>",
    "<p>Plain paragraph of ordinary text that goes on for a while, like notes do, with a number 42.</p>",
    "<blockquote>a quote &lt;here&gt; <em>emphasised</em></blockquote>",
    "<div>\xE4\xBB\x8A\xE6\x97\xA5\xE3\x81\xAF<b>\xE6\x99\xB4\xE3\x82\x8C</b>\xE3\x81\xA7\xE3\x81\x99\xE3\x80\x82 "
    "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 na\xC3\xAFve r\xC3\xA9sum\xC3\xA9 "
    "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD</div>",
    "<div><a href=\"https://www.apple.com/notes/\">https://www.apple.com/notes/</a></div>",
    "<div># not a heading, 1. not a list</div>",
};

std::vector<std::string> noteBodies(std::size_t count) {
    std::mt19937 rng(11);
    std::vector<std::string> bodies;
    bodies.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t target = 1024 + rng() % (4 * 1024);
        std::string body;
        while (body.size() < target) {
            body += notePieces[rng() % std::size(notePieces)];
        }
        bodies.push_back(std::move(body));
    }
    return bodies;
}

std::string imageBody(std::size_t imageBytes, std::mt19937& rng) {
    std::string body = "<div><h1>Photo</h1></div><div>Before the image, <b>bold</b>.</div><div><img src=\"";
    body += "data:image/jpeg;base64,";
    body += base64Payload(imageBytes, rng);
    body += "\" alt=\"beach\"></div><div>After the image.</div>";
    return body;
}

HTMLToMarkdown::ImageCallback noteWriterImages(std::size_t& decodedBytes) {
    return [&decodedBytes](std::string_view source, std::string_view) -> std::optional<std::string> {
        if (const auto decoded = DataURI::decode(source)) {
            decodedBytes += decoded->data.size();
            return "Note/Image 1." + decoded->fileExtension;
        }
        return std::nullopt;
    };
}

void convertAll(benchmark::State& state, const std::vector<std::string>& bodies) {
    std::size_t inputBytes = 0;
    for (const auto& body : bodies) {
        inputBytes += body.size();
    }
    std::size_t decodedBytes = 0;
    const auto images = noteWriterImages(decodedBytes);
    for (auto _ : state) {
        for (const auto& body : bodies) {
            auto result = HTMLToMarkdown::convert(body, images);
            benchmark::DoNotOptimize(result.markdown.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * inputBytes));
    state.counters["input_MB"] = static_cast<double>(inputBytes) / 1e6;
}

// Corpus 1: 10,000 bodies, then twice and four times as many.
void BM_ConvertNotes(benchmark::State& state) {
    convertAll(state, noteBodies(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_ConvertNotes)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);

// Corpus 1 without the tokenizer: the converter alone on bodies tokenized
// beforehand, for the share of the time that is the converter's own.
void BM_ConvertNoteTokens(benchmark::State& state) {
    const auto bodies = noteBodies(static_cast<std::size_t>(state.range(0)));
    std::vector<std::vector<HTMLToken>> tokenized;
    std::size_t inputBytes = 0;
    for (const auto& body : bodies) {
        tokenized.push_back(HTMLTokenizer::tokenize(body));
        inputBytes += body.size();
    }
    for (auto _ : state) {
        for (const auto& tokens : tokenized) {
            auto result = HTMLToMarkdown::convertTokens(tokens, {});
            benchmark::DoNotOptimize(result.markdown.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * inputBytes));
}
BENCHMARK(BM_ConvertNoteTokens)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);

// One big ordinary note, about 2 MB and then 8 MB of the same markup.
void BM_ConvertBigNote(benchmark::State& state) {
    std::mt19937 rng(13);
    std::string body;
    while (body.size() < (static_cast<std::size_t>(state.range(0)) << 20)) {
        body += notePieces[rng() % std::size(notePieces)];
    }
    convertAll(state, {body});
}
BENCHMARK(BM_ConvertBigNote)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond);

// One note that is little more than an image of about 3 MB, then 12 MB.
void BM_ConvertImageNote(benchmark::State& state) {
    std::mt19937 rng(17);
    convertAll(state, {imageBody(static_cast<std::size_t>(state.range(0)) << 20, rng)});
}
BENCHMARK(BM_ConvertImageNote)->Arg(3)->Arg(12)->Unit(benchmark::kMillisecond);

// Corpus 2: bodies with a 50 to 500 KB image each: 250, 500, then 1,000.
void BM_ConvertImageNotes(benchmark::State& state) {
    std::mt19937 rng(5);
    std::vector<std::string> bodies;
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        bodies.push_back(imageBody(50 * 1024 + rng() % (450 * 1024), rng));
    }
    convertAll(state, bodies);
}
BENCHMARK(BM_ConvertImageNotes)->Arg(250)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);

// The process's resident memory, now and at its peak so far, in bytes.
struct ResidentMemory {
    long long now = 0;
    long long peak = 0;
};

ResidentMemory residentMemory() {
    ResidentMemory resident;
#if defined(__linux__)
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            resident.now = std::stoll(line.substr(6)) * 1024;
        } else if (line.rfind("VmHWM:", 0) == 0) {
            resident.peak = std::stoll(line.substr(6)) * 1024;
        }
    }
#elif defined(__APPLE__)
    mach_task_basic_info_data_t info{};
    mach_msg_type_number_t count = MACH_TASK_BASIC_INFO_COUNT;
    if (task_info(mach_task_self(), MACH_TASK_BASIC_INFO, reinterpret_cast<task_info_t>(&info), &count) ==
        KERN_SUCCESS) {
        resident.now = static_cast<long long>(info.resident_size);
        resident.peak = static_cast<long long>(info.resident_size_max);
    }
#endif
    return resident;
}

// Corpus 3's body: about `megabytes` MB, half of it one data URI, the rest
// ordinary note markup.
std::string hugeImageBody(std::size_t megabytes) {
    std::mt19937 rng(3);
    const std::size_t bodyBytes = megabytes << 20;
    std::string body = imageBody(bodyBytes / 2 / 4 * 3, rng);
    body += "<div>";
    while (body.size() < bodyBytes) {
        body += notePieces[rng() % std::size(notePieces)];
    }
    body += "</div>";
    return body;
}

// Corpus 3: one body of about 20 MB, and smaller and larger ones beside it.
void BM_ConvertHugeImage(benchmark::State& state) {
    const long long before = residentMemory().now;
    const std::string body = hugeImageBody(static_cast<std::size_t>(state.range(0)));
    std::size_t decodedBytes = 0;
    const auto images = noteWriterImages(decodedBytes);
    long long peak = 0;
    for (auto _ : state) {
        quillmere::testing::HeapCounter heap;
        auto result = HTMLToMarkdown::convert(body, images);
        benchmark::DoNotOptimize(result.markdown.data());
        peak = std::max(peak, heap.peak());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
    state.counters["input_MB"] = static_cast<double>(body.size()) / 1e6;
    state.counters["peak_per_input"] = 1.0 + static_cast<double>(peak) / static_cast<double>(body.size());
    const long long peakResident = residentMemory().peak;
    state.counters["rss_per_input"] = static_cast<double>(peakResident - before) / static_cast<double>(body.size());
}
BENCHMARK(BM_ConvertHugeImage)->Arg(5)->Arg(10)->Arg(20)->Arg(40)->Unit(benchmark::kMillisecond);

// Corpus 3's data URI: the tokens of the body up to and with the image, and
// the image decoded, as the converter and the note writer meet them.
void BM_ConvertHugeImagePayload(benchmark::State& state) {
    const std::string body = hugeImageBody(static_cast<std::size_t>(state.range(0)));
    const std::size_t imageEnd = body.find("<div>After the image.");
    const std::string_view imagePart = std::string_view(body).substr(0, imageEnd);
    std::size_t payloadBytes = 0;
    for (auto _ : state) {
        HTMLTokenizer::forEachToken(imagePart, [&payloadBytes](const HTMLToken& token) {
            if (const std::string* source = token.attribute("src")) {
                const auto decoded = DataURI::decode(*source);
                benchmark::DoNotOptimize(decoded->data.data());
                payloadBytes += source->size();
            }
        });
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(payloadBytes));
}
BENCHMARK(BM_ConvertHugeImagePayload)->Arg(5)->Arg(10)->Arg(20)->Arg(40)->Unit(benchmark::kMillisecond);

// Corpus 3 without the tokenizer: the converter alone, the image decoded as
// above. tokens_MB is what the token list of the body holds.
void BM_ConvertHugeImageTokens(benchmark::State& state) {
    const std::string body = hugeImageBody(static_cast<std::size_t>(state.range(0)));
    const std::vector<HTMLToken> tokens = HTMLTokenizer::tokenize(body);
    std::size_t tokenBytes = tokens.capacity() * sizeof(HTMLToken);
    for (const auto& token : tokens) {
        tokenBytes += token.text.capacity() > 15 ? token.text.capacity() : 0;
        for (const auto& [name, value] : token.attributes) {
            tokenBytes += 64 + (value.capacity() > 15 ? value.capacity() : 0);
        }
    }
    std::size_t decodedBytes = 0;
    const auto images = noteWriterImages(decodedBytes);
    for (auto _ : state) {
        auto result = HTMLToMarkdown::convertTokens(tokens, images);
        benchmark::DoNotOptimize(result.markdown.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
    state.counters["tokens_MB"] = static_cast<double>(tokenBytes) / 1e6;
}
BENCHMARK(BM_ConvertHugeImageTokens)->Arg(5)->Arg(20)->Unit(benchmark::kMillisecond);

} // namespace
