// What the export run's report says of each planned note: the rows of notes
// that failed or were never reached, their titles, and partial notes.
#include "RunFixture.h"

#include "model/WorkFolder.h"
#include "tools/NotesBridge.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillmere::testing {
namespace {

ExportPlan planOf(std::vector<ExportPlan::Folder> folders) {
    ExportPlan plan;
    plan.folders = std::move(folders);
    plan.accountCount = 1;
    return plan;
}

// A plan folder whose notes carry their titles from the scan: "Title <id>",
// except the ids listed in `untitled`, which the scan gave an empty title.
ExportPlan::Folder namedFolder(std::vector<std::string> path, std::string displayPath, int count,
                               const std::string& prefix, std::vector<std::string> untitled = {}) {
    ExportPlan::Folder folder = planFolder(std::move(path), std::move(displayPath), count, prefix);
    for (ScanNote& note : folder.notes) {
        const bool empty = std::find(untitled.begin(), untitled.end(), note.id) != untitled.end();
        note.name = empty ? std::string() : "Title " + note.id;
    }
    return folder;
}

std::vector<std::string> titlesOf(const std::vector<ExportReport::Problem>& problems) {
    std::vector<std::string> titles;
    for (const auto& problem : problems) {
        titles.push_back(problem.folder + " | " + problem.title.value_or("-") + " | " + problem.reason);
    }
    return titles;
}

class RunReport : public RunFixture {};

TEST_F(RunReport, ANoteWithItsBodyAndAnErrorIsPartialWithTheErrorMissing) {
    answerWith([](const std::string& id) -> std::optional<NoteAnswer> {
        NoteAnswer note = plainNote(id);
        if (id == "n2") {
            note.error = "Couldn't list the attachments: The attachments can't be read. (-10000)";
        }
        if (id == "n3") {
            note.error = ""; // an empty error text is no error
        }
        return note;
    });
    runToEnd(planOf({planFolder({"A", "F"}, "A / F", 3, "n")}));
    const ExportReport& report = *model().report();
    ASSERT_EQ(report.partial.size(), 1u);
    EXPECT_EQ(report.partial[0].title, "Note n2");
    EXPECT_EQ(report.partial[0].file, "A/F/Note n2.md");
    EXPECT_EQ(report.partial[0].missing,
              std::vector<std::string>{"Couldn't list the attachments: The attachments can't be read. (-10000)"});
    EXPECT_EQ(report.complete.size(), 2u);
    EXPECT_TRUE(std::filesystem::exists(desktop() / "Export" / "A" / "F" / "Note n2.md"));
    EXPECT_TRUE(report.markdown().find("**3 notes extracted.** 2 complete, 1 with something missing.") !=
                std::string::npos);
}

// Rows about notes that never came back carry the title the scan gave; the
// id only when that title is empty or absent.
TEST_F(RunReport, RowsOfNotesThatFailedAreTitledFromTheScan) {
    int call = 0;
    notes->exportAnswer = [&](const std::vector<std::string>& arguments) -> std::string {
        // the first batch fails, and so does each of its notes alone
        if (++call <= 1 + 20) {
            throw NotesBridge::Failure::scriptFailed("The note is gone. (-2700)");
        }
        // The second batch leaves its first note out of the answer.
        std::vector<NoteAnswer> answer;
        for (std::size_t i = 2; i < arguments.size(); ++i) {
            answer.push_back(plainNote(arguments[i]));
        }
        return batchJSON(answer);
    };
    ExportPlan::Folder folder = namedFolder({"A", "F"}, "A / F", 22, "n", {"n2", "n21"});
    folder.notes[2].name.reset(); // an old scan without titles
    runToEnd(planOf({folder}));
    const ExportReport& report = *model().report();
    ASSERT_EQ(report.errors.size(), 21u);
    const std::string failed = "Notes reported an error: The note is gone. (-2700)";
    EXPECT_EQ(report.errors[0], (ExportReport::Problem{"A / F", "Title n1", failed}));
    EXPECT_EQ(report.errors[1], (ExportReport::Problem{"A / F", "(note n2)", failed}));
    EXPECT_EQ(report.errors[2], (ExportReport::Problem{"A / F", "(note n3)", failed}));
    EXPECT_EQ(report.errors[19], (ExportReport::Problem{"A / F", "Title n20", failed}));
    EXPECT_EQ(report.errors[20], (ExportReport::Problem{"A / F", "(note n21)", "Notes didn't return this note."}));
    ASSERT_EQ(report.complete.size(), 1u);
    EXPECT_EQ(report.complete[0].title, "Note n22"); // a note that came back is titled by its answer
}

// A run that stops early lists every planned note it did not reach, in plan
// order, and counts them in the summary.
enum class StopBy { user, notesQuitting, permissionWithdrawn };

class RunStops : public RunFixture, public ::testing::WithParamInterface<StopBy> {};

TEST_P(RunStops, EveryNoteNotReachedGetsARow) {
    std::string stoppedEarly;
    switch (GetParam()) {
    case StopBy::user:
        notes->onRun = [this](const std::vector<std::string>&) { model().setStopRequested(true); };
        stoppedEarly = ExportModel::stoppedByUserText;
        break;
    case StopBy::notesQuitting:
        notes->running = [](std::size_t batchesSent) { return batchesSent < 1; };
        stoppedEarly = ExportModel::notesQuitText;
        break;
    case StopBy::permissionWithdrawn:
        // The batch that met the refusal was not read either.
        notes->exportAnswer = [this](const std::vector<std::string>& arguments) -> std::string {
            if (notes->runCalls.size() == 2) {
                throw NotesBridge::Failure::notAuthorized();
            }
            return plainBatch(arguments);
        };
        stoppedEarly = NotesBridge::Failure::notAuthorized().what();
        break;
    }
    // 25 notes in F, an empty folder, 3 in G: 28 planned, 20 exported by the first batch.
    runToEnd(planOf({namedFolder({"A", "F"}, "A / F", 25, "f", {"f22"}),
                     planFolder({"A", "Empty"}, "A / Empty", 0, "e"), namedFolder({"A", "G"}, "A / G", 3, "g")}));
    const ExportReport& report = *model().report();
    EXPECT_EQ(report.stoppedEarly, stoppedEarly);
    EXPECT_EQ(report.complete.size(), 20u);
    std::vector<std::string> expected;
    for (int i = 21; i <= 25; ++i) {
        const std::string id = "f" + std::to_string(i);
        expected.push_back("A / F | " + (id == "f22" ? "(note f22)" : "Title " + id) +
                           " | The export stopped before this note.");
    }
    for (int i = 1; i <= 3; ++i) {
        expected.push_back("A / G | Title g" + std::to_string(i) + " | The export stopped before this note.");
    }
    EXPECT_EQ(titlesOf(report.notReached), expected);
    EXPECT_TRUE(report.errors.empty());
    EXPECT_EQ(report.summary(), "20 notes extracted. 8 were not reached.");
    const std::string text = report.markdown();
    EXPECT_NE(text.find("\n## Not reached (8)\n\n"), std::string::npos);
    EXPECT_NE(text.find("| A / G | Title g3 | The export stopped before this note. |\n"), std::string::npos);
    expectInvariant();
}

INSTANTIATE_TEST_SUITE_P(Stops, RunStops,
                         ::testing::Values(StopBy::user, StopBy::notesQuitting, StopBy::permissionWithdrawn));

// The top of the export is held open for the run: swapped for a link to
// somewhere else mid-run, the rest of the export still lands in it.
TEST_F(RunReport, TheRootSwappedForALinkMidRunKeepsTheExport) {
    const auto root = desktop() / "Export";
    const auto moved = desktop() / "Moved";
    const auto elsewhere = this->root() / "elsewhere";
    std::filesystem::create_directory(elsewhere);
    notes->onRun = [&](const std::vector<std::string>&) {
        if (notes->runCalls.size() == 1) {
            std::filesystem::rename(root, moved);
            std::filesystem::create_directory_symlink(elsewhere, root);
        }
    };
    runToEnd(planOf({planFolder({"A", "F"}, "A / F", 2, "n"), planFolder({"A", "G"}, "A / G", 1, "g")}));
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    EXPECT_TRUE(std::filesystem::exists(moved / "A" / "F" / "Note n2.md"));
    EXPECT_TRUE(std::filesystem::exists(moved / "A" / "G" / "Note g1.md"));
    EXPECT_TRUE(std::filesystem::exists(moved / "Export Report.md"));
    EXPECT_EQ(model().report()->complete.size(), 3u);
}

// Work folders that a killed Quillmere left behind go when the model starts;
// a folder whose lock is held, or that is not plainly ours, stays.
TEST_F(RunReport, StaleWorkFoldersAreRemovedAtStart) {
    const auto tmp = temporary();
    const auto make = [&](const std::string& name, unsigned mode) {
        const auto path = tmp / name;
        std::filesystem::create_directory(path);
        touch(path / "attachment" / "secret.png");
        ::chmod(path.c_str(), mode);
        return path;
    };
    const std::string uuid = "0F6B2C1E-1234-4ABC-8DEF-0123456789AB";
    const auto unlocked = make("Quillmere-" + uuid, 0700);
    const auto withLockFile = make("Quillmere-1" + uuid.substr(1), 0700);
    touch(withLockFile / ".lock");
    const auto held = make("Quillmere-2" + uuid.substr(1), 0700);
    auto lock = WorkFolder::lock(held);
    ASSERT_TRUE(lock);
    const auto shared = make("Quillmere-3" + uuid.substr(1), 0755);
    const auto lower = make("Quillmere-" + std::string("0f6b2c1e") + uuid.substr(8), 0700);
    const auto otherName = make("Quillmere-notes", 0700);
    const auto target = make("target", 0700);
    std::filesystem::create_directory_symlink(target, tmp / ("Quillmere-4" + uuid.substr(1)));

    model();
    EXPECT_FALSE(std::filesystem::exists(unlocked));
    EXPECT_FALSE(std::filesystem::exists(withLockFile));
    for (const auto& kept : {held, shared, lower, otherName}) {
        EXPECT_TRUE(std::filesystem::exists(kept / "attachment" / "secret.png")) << kept;
    }
    EXPECT_TRUE(std::filesystem::is_symlink(tmp / ("Quillmere-4" + uuid.substr(1))));
    EXPECT_TRUE(std::filesystem::exists(target / "attachment" / "secret.png"));

    // Once its owner has gone, the held one is stale too.
    lock.reset();
    EXPECT_EQ(WorkFolder::removeStale(tmp), 1u);
    EXPECT_FALSE(std::filesystem::exists(held));
}

// A run's own work folder is locked while the run goes, so a Quillmere
// started meanwhile leaves it alone.
TEST_F(RunReport, ARunsWorkFolderIsLockedWhileItRuns) {
    std::size_t removedDuringRun = 99;
    bool existed = false;
    notes->onRun = [&](const std::vector<std::string>& arguments) {
        removedDuringRun = WorkFolder::removeStale(temporary());
        existed = std::filesystem::is_directory(arguments.at(0));
    };
    runToEnd(planOf({planFolder({"A", "F"}, "A / F", 1, "n")}));
    EXPECT_EQ(removedDuringRun, 0u);
    EXPECT_TRUE(existed);
    EXPECT_TRUE(std::filesystem::is_empty(temporary()));
}

// Two live instances: while this one runs, another Quillmere starts (a
// process of its own, sweeping the temporary folder as every start does). It
// leaves the running one's work folder exactly as it was, and so a folder
// that a third is making at that instant, before its lock exists.
TEST_F(RunReport, AStartNeverDisturbsTheWorkFolderOfALiveRun) {
    const auto making =
        temporary() / ("Quillmere-0F6B2C1E-1234-4ABC-8DEF-0123456789AB" + std::string(WorkFolder::stagingSuffix));
    std::filesystem::create_directory(making);
    ::chmod(making.c_str(), 0700);
    int swept = -1;
    bool kept = false;
    notes->onRun = [&](const std::vector<std::string>& arguments) {
        const std::filesystem::path work = arguments.at(0);
        touch(work / "attachment" / "photo.png");
        struct stat before {};
        ::lstat((work / ".lock").c_str(), &before);
        const pid_t child = ::fork();
        if (child == 0) {
            ::_exit(static_cast<int>(WorkFolder::removeStale(temporary())));
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        swept = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        struct stat after {};
        ::lstat((work / ".lock").c_str(), &after);
        // Still locked by this run, the same file, unchanged, and read-only.
        Descriptor probe(::open((work / ".lock").c_str(), O_RDONLY | O_CLOEXEC));
        kept = std::filesystem::exists(work / "attachment" / "photo.png") && probe &&
               ::flock(probe.get(), LOCK_EX | LOCK_NB) != 0 && after.st_ino == before.st_ino &&
               after.st_mtime == before.st_mtime && after.st_size == 0 && (after.st_mode & 07777) == 0400;
    };
    runToEnd(planOf({planFolder({"A", "F"}, "A / F", 1, "n")}));
    EXPECT_EQ(swept, 0);
    EXPECT_TRUE(kept);
    EXPECT_TRUE(std::filesystem::is_directory(making));
    expectInvariant();
}

} // namespace
} // namespace quillmere::testing
