// Decoding speed of the two script documents at the sizes Notes can produce:
// an export batch of 20 notes, one holding a 40 MB inline image (60 MB in
// all), and the scan of a library of 5,000 folders and 200,000 notes. The
// same batch with one damaged title (a lone surrogate and a byte that isn't
// UTF-8) measures the repair: valid answers pay one validation pass, a
// damaged one a repaired copy.
#include <string>
#include <variant>

#include <benchmark/benchmark.h>

#include "core/ScanRecords.h"

namespace {

const std::string& largeBatch() {
    static const std::string document = [] {
        std::string text = R"({"notes":[)";
        for (int i = 0; i < 20; ++i) {
            text += i > 0 ? "," : "";
            text += R"({"id":"x-coredata://note/p)" + std::to_string(i) +
                    R"(","name":"A note with a picture","created":"2024-03-05T14:07:09.123Z",)"
                    R"("modified":"2024-03-05T14:07:09Z","locked":false,"body":")";
            if (i == 7) {
                text += "<div><img src='data:image/png;base64," + std::string(40'000'000, 'Q') + "'></div>";
            } else {
                // Ordinary note HTML, with the escapes the script's JSON carries; about 1 MB.
                const std::string paragraph = R"(<div>Meeting notes \u2014 \"Q3\" plan<br></div>\n)";
                const std::size_t end = text.size() + 1'060'000;
                while (text.size() < end) {
                    text += paragraph;
                }
            }
            text += R"(","attachments":[{"name":"scan.pdf","savedPath":"/tmp/Quillmere-1/scan.pdf"}]})";
        }
        return text + "]}";
    }();
    return document;
}

const std::string& largeScan() {
    static const std::string document = [] {
        std::string text = R"({"accounts":[{"id":"x-coredata://account/1","name":"iCloud","folders":[)";
        for (int f = 0; f < 5000; ++f) {
            text += f > 0 ? "," : "";
            text += R"({"id":"x-coredata://folder/p)" + std::to_string(f) + R"(","name":"Folder )" + std::to_string(f) +
                    R"(","parentId":"x-coredata://account/1","otherCount":0,"notes":[)";
            for (int n = 0; n < 40; ++n) {
                text += n > 0 ? "," : "";
                text += R"({"id":"x-coredata://note/p)" + std::to_string(f * 40 + n) + R"(","locked":)" +
                        (n % 9 == 0 ? "true" : "false") + "}";
            }
            text += "]}";
        }
        return text + "]}]}";
    }();
    return document;
}

// Decodes `document` as an export batch on every iteration.
void decodeEachTime(benchmark::State& state, const std::string& document) {
    for (auto _ : state) {
        auto result = quillmere::decodeExportBatch(document);
        if (!std::holds_alternative<quillmere::ExportBatch>(result)) {
            state.SkipWithError(std::get<quillmere::DecodingFailure>(result).description.c_str());
            break;
        }
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document.size()));
}

void decodeBatch(benchmark::State& state) {
    const std::string& document = largeBatch();
    decodeEachTime(state, document);
    state.counters["MB"] = static_cast<double>(document.size()) / 1e6;
}
BENCHMARK(decodeBatch)->Unit(benchmark::kMillisecond);

void decodeDamagedBatch(benchmark::State& state) {
    static const std::string document = [] {
        std::string text = largeBatch();
        const std::size_t title = text.find("A note with a picture");
        text.replace(title, 1, "\\ud800\xC0");
        return text;
    }();
    decodeEachTime(state, document);
}
BENCHMARK(decodeDamagedBatch)->Unit(benchmark::kMillisecond);

void decodeScan(benchmark::State& state) {
    const std::string& document = largeScan();
    for (auto _ : state) {
        auto result = quillmere::decodeScanResult(document);
        if (!std::holds_alternative<quillmere::ScanResult>(result)) {
            state.SkipWithError(std::get<quillmere::DecodingFailure>(result).description.c_str());
            break;
        }
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document.size()));
    state.counters["MB"] = static_cast<double>(document.size()) / 1e6;
}
BENCHMARK(decodeScan)->Unit(benchmark::kMillisecond);

} // namespace
