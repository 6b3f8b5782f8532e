// The export model's own cost per note: a whole run over a substitute Notes
// bridge that answers at once, 10,000 small notes in 50 folders, written by
// the real note writer, once to the real disk and once to a file system that
// keeps nothing (the model and the writer's conversion without the disk).
// Reports notes per second and the process's peak resident memory.
//
// And what an update costs locally: the same 10,000 notes taken from an
// earlier export on the real disk (each file cloned or copied, read back
// and hashed, and the whole flushed), against the scan that must come first
// in any export. These notes lie in 200 folders of 50, as in the stand-in
// benchmark's library, whose scan bench_standin measures at 28 Apple Events
// (goal: taking every note costs less than that scan at 50 ms an event).
#include "core/ExportManifest.h"
#include "core/PosixFileSystem.h"
#include "model/ExportModel.h"
#include "model/ExportRun.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/FakeToolServices.h"
#include "tests/support/TemporaryDirectory.h"
#include "tools/PlatformServices.h"
#include "tools/ToolServices.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>

namespace {

using namespace quillmere;

constexpr int folderCount = 50;
constexpr int notesPerFolder = 200;

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "bench_model_run";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

class InstantNotes final : public NotesService {
public:
    QCoro::Task<> ensureNotesRunning(CancellationToken) override { co_return; }
    QCoro::Task<ScanResult> scan() override { co_return ScanResult{}; }
    QCoro::Task<ExportBatch> exportNotes(NotesBridge::ExportRequest request) override {
        std::string json = "{\"notes\":[";
        for (std::size_t i = 0; i < request.notes.size(); ++i) {
            const std::string& id = request.notes[i].id;
            json += i > 0 ? "," : "";
            json += "{\"id\":\"" + id + "\",\"name\":\"Shopping list " + id +
                    "\",\"created\":\"2024-03-05T14:07:09Z\",\"modified\":\"2024-03-05T14:07:09.123Z\","
                    "\"body\":\"<div><h1>Shopping</h1></div><div>Milk, <b>eggs</b> and bread.</div>"
                    "<ul><li>one</li><li>two</li></ul>\"}";
        }
        json += "]}";
        // decoded as the bridge decodes the script's answer
        co_return std::get<ExportBatch>(decodeExportBatch(json));
    }
    bool isNotesRunning() override { return true; }
    void stopRunningScripts() override {}
};

// Keeps nothing: every create and write succeeds at once.
class DiscardingFileSystem final : public FileSystem {
public:
    std::optional<Status> linkStatus(const std::filesystem::path&) noexcept override { return std::nullopt; }
    std::optional<std::filesystem::path> resolvedPath(const std::filesystem::path&) noexcept override {
        return std::nullopt;
    }
    std::optional<std::vector<std::uint8_t>> readFile(const std::filesystem::path&) noexcept override {
        return std::nullopt;
    }
    bool removeFile(const std::filesystem::path&) noexcept override { return true; }
    void createDirectory(const std::filesystem::path&, const std::filesystem::path&) override {}
    void writeFile(const std::filesystem::path&, const std::filesystem::path&, std::span<const std::uint8_t> bytes,
                   const Dates&) override {
        benchmark::DoNotOptimize(bytes.data());
    }
    void renameFile(const std::filesystem::path&, const std::filesystem::path&, const std::filesystem::path&) override {
    }
    void copyFile(const std::filesystem::path&, const std::filesystem::path&, const std::filesystem::path&) override {}
    bool setAttributes(const std::filesystem::path&, const std::filesystem::path&, unsigned,
                       const Dates&) noexcept override {
        return true;
    }
};

ExportPlan benchPlan(int folders = folderCount, int perFolder = notesPerFolder) {
    ExportPlan plan;
    plan.accountCount = 1;
    for (int f = 0; f < folders; ++f) {
        ExportPlan::Folder folder;
        folder.id = "folder" + std::to_string(f);
        folder.path = {"iCloud", "Folder " + std::to_string(f)};
        folder.displayPath = "iCloud / Folder " + std::to_string(f);
        for (int n = 0; n < perFolder; ++n) {
            ScanNote note{"x-coredata://ABC/ICNote/p" + std::to_string(f * perFolder + n), false};
            note.name = "Shopping list " + note.id;
            note.modified = "2024-03-05T14:07:09.123Z";
            note.attachments = std::vector<ScanAttachment>{};
            folder.notes.push_back(std::move(note));
        }
        plan.folders.push_back(std::move(folder));
    }
    return plan;
}

long peakResidentKilobytes() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void runExport(benchmark::State& state, bool realDisk) {
    application();
    const ExportPlan plan = benchPlan();
    const std::int64_t noteCount = plan.noteCount();
    for (auto _ : state) {
        state.PauseTiming();
        std::string pattern = (std::filesystem::temp_directory_path() / "quillmere-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            state.SkipWithError("mkdtemp failed");
            return;
        }
        const std::filesystem::path directory = pattern;
        std::filesystem::create_directory(directory / "tmp");
        ExportModel::Tools tools;
        tools.notes = std::make_shared<InstantNotes>();
        auto location = std::make_shared<testing::FakeLocation>();
        location->answersAtOnce = true;
        tools.location = location;
        auto platform = std::make_shared<testing::FakePlatform>();
        platform->running = {true};
        platform->location.reset();
        platform->home = (directory / "tmp").string();
        platform->desktop.reset();
        platform->temporary = platform->home;
        tools.platform = platform;
        tools.clock = std::make_shared<SystemClock>();
        if (realDisk) {
            tools.fileSystem = std::make_shared<PosixFileSystem>();
        } else {
            tools.fileSystem = std::make_shared<DiscardingFileSystem>();
        }
        auto model = std::make_unique<ExportModel>(tools);
        model->setDestination(ExportModel::Destination::folder);
        model->useLocation(directory / "Export");
        while (!model->idle()) {
            QCoreApplication::processEvents();
        }
        model->setPlan(plan);
        model->setStep(ExportModel::Step::scan);
        state.ResumeTiming();

        model->startExtract();
        while (!model->idle()) {
            QCoreApplication::processEvents();
        }

        state.PauseTiming();
        if (model->done() != noteCount || !model->report() ||
            static_cast<std::int64_t>(model->report()->complete.size()) != noteCount) {
            state.SkipWithError("the run did not export every note");
        }
        model.reset();
        std::filesystem::remove_all(directory);
        state.ResumeTiming();
    }
    state.counters["notes/s"] =
        benchmark::Counter(static_cast<double>(noteCount), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peak RSS MB"] = static_cast<double>(peakResidentKilobytes()) / 1024.0;
}

void BM_RunToDisk(benchmark::State& state) {
    runExport(state, true);
}
void BM_RunWithoutDisk(benchmark::State& state) {
    runExport(state, false);
}

constexpr int updateFolders = 200;

ExportPlan updatePlan() {
    return benchPlan(updateFolders, folderCount * notesPerFolder / updateFolders);
}

// Runs one export of the update plan into the new folder `root` below
// `directory`, taking notes from `earlier` when it is given; its report.
ExportReport exportOnce(const std::filesystem::path& directory, const std::string& root,
                        const std::optional<std::filesystem::path>& earlier) {
    auto fileSystem = std::make_shared<PosixFileSystem>();
    fileSystem->createDirectory(directory, root);
    fileSystem->holdRoot(directory / root);
    ExportRun run(updatePlan(), std::make_shared<InstantNotes>(), fileSystem);
    run.begin(directory / root, ExportReport(std::chrono::system_clock::time_point{}, "a plain folder"));
    if (earlier) {
        auto manifest = ExportManifest::decode(testing::readFile(*earlier / std::string(ExportManifest::fileName)));
        run.takeFrom(*earlier, EarlierExport(std::get<ExportManifest>(std::move(manifest))));
    }
    bool finished = false;
    [](ExportRun& run, bool& finished) -> QCoro::Task<> {
        co_await run.exportFolders({
            .folderStarting = [](const std::string&) {},
            .notesDone = [](std::int64_t) {},
            .batchStarting = [] {},
            .stopRequested = [] { return false; },
            .leaving = [] { return false; },
            .mustEndNow = [] { return false; },
        });
        finished = true;
    }(run, finished);
    while (!finished) {
        QCoreApplication::processEvents();
    }
    run.finish();
    return run.report();
}

void BM_UpdateTakingEveryNote(benchmark::State& state) {
    application();
    std::string pattern = (std::filesystem::temp_directory_path() / "quillmere-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    const std::filesystem::path directory = pattern;
    exportOnce(directory, "Earlier", std::nullopt);
    const std::int64_t noteCount = updatePlan().noteCount();
    int round = 0;
    for (auto _ : state) {
        const ExportReport report = exportOnce(directory, "Update " + std::to_string(++round), directory / "Earlier");
        if (report.taken != noteCount) {
            state.SkipWithError("the update did not take every note");
        }
        state.PauseTiming();
        std::filesystem::remove_all(directory / ("Update " + std::to_string(round)));
        state.ResumeTiming();
    }
    std::filesystem::remove_all(directory);
    // The scan of such a library, as bench_standin measures it, at 50 ms an event.
    constexpr int scanEvents = 28;
    const double scanSeconds = scanEvents * 0.050;
    state.counters["notes/s"] =
        benchmark::Counter(static_cast<double>(noteCount), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["scan s"] = scanSeconds;
    state.counters["peak RSS MB"] = static_cast<double>(peakResidentKilobytes()) / 1024.0;
}

BENCHMARK(BM_UpdateTakingEveryNote)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_RunWithoutDisk)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_RunToDisk)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace
