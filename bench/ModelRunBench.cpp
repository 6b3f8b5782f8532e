// The export model's own cost per note: a whole run over a substitute Notes
// bridge that answers at once, 10,000 small notes in 50 folders, written by
// the real note writer, once to the real disk and once to a file system that
// keeps nothing (the model and the writer's conversion without the disk).
// Reports notes per second and the process's peak resident memory.
#include "core/PosixFileSystem.h"
#include "model/ExportModel.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/FakeToolServices.h"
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

ExportPlan benchPlan() {
    ExportPlan plan;
    plan.accountCount = 1;
    for (int f = 0; f < folderCount; ++f) {
        ExportPlan::Folder folder;
        folder.id = "folder" + std::to_string(f);
        folder.path = {"iCloud", "Folder " + std::to_string(f)};
        folder.displayPath = "iCloud / Folder " + std::to_string(f);
        for (int n = 0; n < notesPerFolder; ++n) {
            folder.notes.push_back({"x-coredata://ABC/ICNote/p" + std::to_string(f * notesPerFolder + n), false});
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

BENCHMARK(BM_RunWithoutDisk)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_RunToDisk)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace
