// The export run on its own, driven through its progress interface as the
// model drives it, with no model and no screen.
#include "model/ExportRun.h"

#include "core/ExportManifest.h"
#include "core/PosixFileSystem.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FakeToolServices.h"
#include "tests/support/TemporaryDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

namespace quillmere::testing {
namespace {

using ::testing::ElementsAre;

ExportPlan::Folder folderOf(std::string name, int count) {
    ExportPlan::Folder folder;
    folder.id = name;
    folder.path = {name};
    folder.displayPath = name;
    for (int i = 1; i <= count; ++i) {
        folder.notes.push_back({name + std::to_string(i), false});
    }
    return folder;
}

QCoro::Task<> drive(ExportRun& run, ExportRun::Progress progress, bool& finished) {
    co_await run.exportFolders(std::move(progress));
    finished = true;
}

class ExportRunAlone : public ::testing::Test {
protected:
    ExportRunAlone() {
        fileSystem->createDirectory(directory.path(), "Export");
        fileSystem->holdRoot(root());
    }

    std::filesystem::path root() const { return directory.path() / "Export"; }

    // What the run told its driver; anything it calls once it was told to
    // end at once counts in callsAfterEnd.
    ExportRun::Progress progress() {
        auto count = [this] { callsAfterEnd += endNow ? 1 : 0; };
        return {
            .folderStarting =
                [this, count](const std::string& displayPath) {
                    count();
                    folders.push_back(displayPath);
                },
            .notesDone =
                [this, count](std::int64_t more) {
                    count();
                    done += more;
                },
            .batchStarting =
                [this, count] {
                    count();
                    ++batches;
                },
            .stopRequested =
                [count] {
                    count();
                    return false;
                },
            .leaving =
                [count] {
                    count();
                    return false;
                },
            .mustEndNow = [this] { return endNow; },
        };
    }

    void runToEnd(ExportRun& run) {
        bool finished = false;
        drive(run, progress(), finished);
        ASSERT_TRUE(waitUntil([&] { return finished; }));
    }

    TemporaryDirectory directory;
    std::shared_ptr<FakeNotes> notes = std::make_shared<FakeNotes>();
    std::shared_ptr<PosixFileSystem> fileSystem = std::make_shared<PosixFileSystem>();
    std::vector<std::string> folders;
    std::int64_t done = 0;
    int batches = 0;
    bool endNow = false;
    int callsAfterEnd = 0;
};

TEST_F(ExportRunAlone, ExportsEveryFolderInBatchesAndFinishesWithTheManifestAndTheReport) {
    ExportPlan plan;
    plan.folders = {folderOf("A", 3), folderOf("B", ExportRun::batchSize + 5)};
    ExportRun run(std::move(plan), notes, fileSystem);
    run.begin(root(), ExportReport(std::chrono::system_clock::time_point{}, "a plain folder"));
    runToEnd(run);

    EXPECT_THAT(folders, ElementsAre("A", "B"));
    EXPECT_EQ(done, 3 + static_cast<std::int64_t>(ExportRun::batchSize) + 5);
    EXPECT_EQ(batches, 3);
    EXPECT_EQ(run.report().complete.size(), static_cast<std::size_t>(done));
    EXPECT_EQ(run.manifest().notes.size(), static_cast<std::size_t>(done));

    const ExportRun::Finished finished = run.finish();
    EXPECT_TRUE(finished.manifestSaved);
    EXPECT_TRUE(finished.reportSaved);
    EXPECT_FALSE(finished.problem);
    EXPECT_TRUE(std::filesystem::is_regular_file(root() / std::string(ExportManifest::fileName)));
    EXPECT_TRUE(std::filesystem::is_regular_file(root() / std::string(ExportReport::fileName)));
}

// Told after an answer that it must end at once (its driver is gone), the
// run records nothing of that answer and calls nothing else.
TEST_F(ExportRunAlone, ARunThatMustEndNowRecordsNothingMore) {
    ExportPlan plan;
    plan.folders = {folderOf("A", ExportRun::batchSize + 1), folderOf("B", 2)};
    notes->onRun = [this](const std::vector<std::string>&) { endNow = true; };
    ExportRun run(std::move(plan), notes, fileSystem);
    run.begin(root(), ExportReport(std::chrono::system_clock::time_point{}, "a plain folder"));
    runToEnd(run);

    EXPECT_EQ(notes->runCalls.size(), 1u);
    EXPECT_EQ(callsAfterEnd, 0);
    EXPECT_EQ(done, 0);
    EXPECT_TRUE(run.report().complete.empty());
    EXPECT_TRUE(run.report().errors.empty());
    EXPECT_TRUE(run.manifest().notes.empty());
    fileSystem->releaseRoot();
}

} // namespace
} // namespace quillmere::testing
