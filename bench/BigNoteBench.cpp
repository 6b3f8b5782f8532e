// The memory one big note costs: a library of one note whose body is 20 MB
// (an embedded picture, as Notes gives a pasted image), scanned and exported
// by the real model through the real Notes bridge, the real export script
// and the script-host stand-in, written by the real note writer. Reports the
// most heap the application held at once during the export, as a multiple of
// the note's body (goal: at most 3), and the time the export took.
#include "core/PosixFileSystem.h"
#include "model/ExportModel.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/FakeToolServices.h"
#include "tests/support/HeapCounter.h"
#include "tools/Clock.h"
#include "tools/ToolPaths.h"
#include "tools/ToolServices.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

using namespace quillmere;

constexpr std::size_t bodyBytes = 20'000'000;

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "bench_big_note";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

void writeText(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// A 20 MB body: a line of text and a picture of random bytes as a data URI.
std::string bigBody() {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string head = "<div>Whiteboard</div><div><img src=\"data:image/png;base64,iVBORw0KGgoA";
    const std::string tail = "\"></div>";
    std::string body = head;
    body.reserve(bodyBytes);
    // whole groups of four base64 characters
    const std::size_t end = head.size() + (bodyBytes - head.size() - tail.size()) / 4 * 4;
    std::uint32_t state = 12345;
    while (body.size() < end) {
        state = state * 1664525u + 1013904223u;
        body += alphabet[(state >> 24) & 63];
    }
    return body + tail;
}

void BM_ExportOneBigNote(benchmark::State& state) {
    application();
    std::string pattern = (std::filesystem::temp_directory_path() / "quillmere-big-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    const std::filesystem::path directory = pattern;
    const std::filesystem::path library = directory / "library";
    const std::string body = bigBody();
    writeText(library / "bodies" / "big.html", body);
    writeText(library / "library.json",
              R"({"accounts": [{"id": "A", "name": "iCloud", "folders": [{"id": "F", "name": "Notes"}]}],)"
              R"( "notes": [{"id": "N1", "folder": "F", "name": "Whiteboard", "created": "2024-01-01T00:00:00Z",)"
              R"( "modified": "2024-01-02T00:00:00Z", "bodyFile": "bodies/big.html"}]})");
    ::setenv("QUILLMERE_NOTES_LIBRARY", library.c_str(), 1);

    long long peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(directory / "out");
        std::filesystem::create_directories(directory / "out" / "tmp");
        auto platform = std::make_shared<testing::FakePlatform>();
        platform->running = {true};
        platform->home = (directory / "out" / "tmp").string();
        platform->desktop.reset();
        platform->temporary = platform->home;
        auto clock = std::make_shared<SystemClock>();
        ExportModel::Tools tools;
        tools.notes = std::make_shared<RealNotesService>(
            ToolPaths::forApplication(QUILLMERE_BIN_DIR, ToolSource::standins), *platform, *clock);
        auto location = std::make_shared<testing::FakeLocation>();
        location->answersAtOnce = true;
        tools.location = location;
        tools.platform = platform;
        tools.clock = clock;
        tools.fileSystem = std::make_shared<PosixFileSystem>();
        auto model = std::make_unique<ExportModel>(tools);
        model->setDestination(ExportModel::Destination::folder);
        model->useLocation(directory / "out" / "Export");
        model->scanNotes();
        while (!model->idle()) {
            QCoreApplication::processEvents();
        }
        if (!model->plan() || model->plan()->noteCount() != 1) {
            state.SkipWithError("the scan did not plan the note");
            return;
        }
        state.ResumeTiming();

        testing::HeapCounter heap;
        model->startExtract();
        while (!model->idle()) {
            QCoreApplication::processEvents();
        }
        heap.stop();

        state.PauseTiming();
        peak = std::max(peak, heap.peak());
        if (!model->report() || model->report()->complete.size() != 1) {
            const std::string why = model->report() ? model->report()->markdown() : std::string("no report");
            state.SkipWithError(("the run did not export the note: " + why).c_str());
            return;
        }
        model.reset();
        state.ResumeTiming();
    }
    std::filesystem::remove_all(directory);
    state.counters["body MB"] = static_cast<double>(body.size()) / 1e6;
    state.counters["peak heap MB"] = static_cast<double>(peak) / 1e6;
    state.counters["peak / body"] = static_cast<double>(peak) / static_cast<double>(body.size());
}

BENCHMARK(BM_ExportOneBigNote)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
