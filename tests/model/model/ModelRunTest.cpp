// The export run over substitute tools and the real file system.
#include "RunFixture.h"
#include "core/ErrorReasons.h"

#include "tools/DiskImage.h"
#include "tools/NotesBridge.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <regex>

namespace quillmere::testing {
namespace {

using Step = ExportModel::Step;
using Destination = ExportModel::Destination;

unsigned modeOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

ExportPlan planOf(std::vector<ExportPlan::Folder> folders) {
    ExportPlan plan;
    plan.folders = std::move(folders);
    plan.accountCount = 1;
    return plan;
}

class ModelRun : public RunFixture {};

TEST_F(ModelRun, APlanWithoutFoldersGivesAnExportWithOnlyTheReport) {
    runToEnd(planOf({}));
    ExportModel& m = model();
    EXPECT_EQ(m.step(), Step::report);
    EXPECT_EQ(m.total(), 0);
    EXPECT_EQ(m.done(), 0);
    ASSERT_TRUE(m.report());
    EXPECT_TRUE(m.report()->complete.empty());
    EXPECT_TRUE(m.report()->errors.empty());
    EXPECT_FALSE(m.report()->stoppedEarly);
    const auto root = desktop() / "Export";
    EXPECT_EQ(m.exportRoot(), root);
    EXPECT_EQ(m.reportURL(), root / "Export Report.md");
    EXPECT_EQ(modeOf(root), 0700u);
    EXPECT_EQ(modeOf(root / "Export Report.md"), 0600u);
    std::vector<std::filesystem::path> entries(std::filesystem::directory_iterator(root), {});
    EXPECT_EQ(entries, std::vector<std::filesystem::path>{root / "Export Report.md"});
    EXPECT_TRUE(notes->runCalls.empty());
    EXPECT_TRUE(std::filesystem::is_empty(temporary())); // the work folder is gone
    EXPECT_TRUE(m.currentFolder().empty());
    EXPECT_FALSE(m.exporting());
    expectInvariant();
}

TEST_F(ModelRun, NotesGoInBatchesOfTwentyInPlanOrder) {
    std::vector<std::string> workFolderSeen;
    notes->onRun = [&](const std::vector<std::string>& arguments) {
        const std::filesystem::path work = arguments.at(0);
        workFolderSeen.push_back(work.string());
        EXPECT_TRUE(std::filesystem::is_directory(work));
        EXPECT_EQ(modeOf(work), 0700u);
        EXPECT_EQ(model().currentFolder(), "iCloud / Big");
    };
    runToEnd(planOf({planFolder({"iCloud", "Empty"}, "iCloud / Empty", 0, "e"),
                     planFolder({"iCloud", "Big"}, "iCloud / Big", 45, "b")}));
    ExportModel& m = model();
    ASSERT_EQ(notes->runCalls.size(), 3u);
    EXPECT_EQ(notes->runCalls[0].size(), 21u);
    EXPECT_EQ(notes->runCalls[1].size(), 21u);
    EXPECT_EQ(notes->runCalls[2].size(), 6u);
    std::vector<std::string> expected;
    for (int i = 1; i <= 45; ++i) {
        expected.push_back("b" + std::to_string(i));
    }
    EXPECT_EQ(requestedIds(), expected);

    // One work folder for the whole run: "Quillmere-" and an upper-case UUID in
    // the temporary directory, removed at the end.
    ASSERT_EQ(workFolderSeen.size(), 3u);
    EXPECT_EQ(workFolderSeen[0], workFolderSeen[2]);
    const std::filesystem::path work = workFolderSeen[0];
    EXPECT_EQ(work.parent_path(), temporary());
    EXPECT_TRUE(std::regex_match(work.filename().string(),
                                 std::regex("Quillmere-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
    EXPECT_FALSE(std::filesystem::exists(work));

    const auto root = desktop() / "Export";
    EXPECT_TRUE(std::filesystem::is_directory(root / "iCloud" / "Empty"));
    EXPECT_EQ(modeOf(root / "iCloud" / "Big"), 0700u);
    EXPECT_TRUE(std::filesystem::exists(root / "iCloud" / "Big" / "Note b45.md"));
    ASSERT_EQ(m.report()->complete.size(), 45u);
    EXPECT_EQ(m.report()->complete[0].file, "iCloud/Big/Note b1.md");
    EXPECT_EQ(m.report()->complete[0].folder, "iCloud / Big");
    EXPECT_EQ(m.done(), 45);
    EXPECT_EQ(m.total(), 45);
    expectInvariant();
}

// The export script refuses a work folder that is not an absolute path, so
// one that could not be made is still named to it: the script then saves no
// attachment, and the notes still come.
// Each batch names its folder and carries each note as the scan gave it
// (its date and attachments), for the script to rely on.
TEST_F(ModelRun, EachBatchCarriesItsFolderAndWhatTheScanSawOfItsNotes) {
    ExportPlan::Folder folder = planFolder({"iCloud", "Trip"}, "iCloud / Trip", 22, "t");
    folder.notes[20].modified = "2024-01-02T00:00:00.000Z";
    folder.notes[20].attachments = std::vector<ScanAttachment>{{"a1", "Map.png", std::nullopt}};
    runToEnd(planOf({folder}));
    ASSERT_EQ(notes->requests.size(), 2u);
    for (const auto& request : notes->requests) {
        EXPECT_EQ(request.folderId, folder.id);
        EXPECT_EQ(request.workFolder, notes->runCalls.front().front());
    }
    ASSERT_EQ(notes->requests[1].notes.size(), 2u);
    EXPECT_EQ(notes->requests[1].notes[0], folder.notes[20]);
    EXPECT_EQ(model().report()->complete.size(), 22u);
}

TEST_F(ModelRun, AWorkFolderThatCannotBeMadeStillLetsTheNotesCome) {
    faultyFileSystem->failCreateDirectory = [this](const std::filesystem::path& path) {
        return path.parent_path() == temporary() ? EACCES : 0;
    };
    runToEnd(planOf({planFolder({"A", "F"}, "A / F", 3, "n")}));
    const auto folders = workFolders();
    ASSERT_EQ(folders.size(), 1u);
    const std::filesystem::path work = folders[0];
    EXPECT_TRUE(work.is_absolute());
    EXPECT_EQ(work.parent_path(), temporary());
    EXPECT_TRUE(work.filename().string().starts_with("Quillmere-"));
    EXPECT_FALSE(std::filesystem::exists(work));
    ASSERT_TRUE(model().report());
    EXPECT_EQ(model().report()->complete.size(), 3u);
    EXPECT_TRUE(model().report()->errors.empty());
    expectInvariant();
}

TEST_F(ModelRun, ProgressCountsEveryNote) {
    std::vector<std::int64_t> doneSeen;
    QObject::connect(&model(), &ExportModel::doneChanged, [&] { doneSeen.push_back(model().done()); });
    runToEnd(planOf({planFolder({"A", "F"}, "A / F", 3, "n")}));
    EXPECT_EQ(doneSeen, (std::vector<std::int64_t>{1, 2, 3}));
}

TEST_F(ModelRun, AFolderWhoseDirectoryFailsReportsEachOfItsNotes) {
    const auto root = desktop() / "Export";
    faultyFileSystem->failCreateDirectory = [root](const std::filesystem::path& path) {
        return path == root / "A" / "Broken" ? EIO : 0;
    };
    auto listing = planFolder({"A", "Listed"}, "A / Listed", 2, "l");
    listing.error = "The folder is gone.";
    runToEnd(planOf({planFolder({"A", "Broken"}, "A / Broken", 3, "x"), listing}));
    ExportModel& m = model();
    const auto& errors = m.report()->errors;
    ASSERT_EQ(errors.size(), 5u);
    const std::string reason =
        "Couldn't create the folder: " + ErrorReasons::forFileError(std::error_code(EIO, std::generic_category()));
    EXPECT_EQ(errors[0], (ExportReport::Problem{"A / Broken", std::nullopt, reason}));
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(errors[i], (ExportReport::Problem{"A / Broken", "(note x" + std::to_string(i) + ")", reason}));
    }
    EXPECT_EQ(errors[4], (ExportReport::Problem{"A / Listed", std::nullopt,
                                                "Notes couldn't list this folder's notes: The folder is gone."}));
    // The listed folder's notes still come; the broken folder's are never asked for.
    EXPECT_EQ(requestedIds(), (std::vector<std::string>{"l1", "l2"}));
    EXPECT_EQ(m.report()->complete.size(), 2u);
    EXPECT_EQ(m.report()->notExtractedCount(), 3);
    expectInvariant();
}

TEST_F(ModelRun, LockedNotesNotesWithoutBodyAndWriteFailures) {
    const auto folderDir = desktop() / "Export" / "A" / "F";
    faultyFileSystem->failWriteFile = [folderDir](const std::filesystem::path& path) {
        return path == folderDir / "Note w.md" ? ENOSPC : 0;
    };
    answerWith([](const std::string& id) -> std::optional<NoteAnswer> {
        if (id == "locked") {
            return NoteAnswer{id, std::nullopt, true, std::nullopt, std::nullopt};
        }
        if (id == "noBody") {
            return NoteAnswer{id, "Note noBody", false, std::nullopt, "The body can't be read."};
        }
        if (id == "noBodyNoError") {
            return NoteAnswer{id, "", false, std::nullopt, std::nullopt};
        }
        if (id == "empty") {
            return NoteAnswer{id, "", false, "", std::nullopt};
        }
        return plainNote(id);
    });
    ExportPlan::Folder folder = planFolder({"A", "F"}, "A / F", 0, "");
    for (const char* id : {"locked", "noBody", "noBodyNoError", "w", "empty"}) {
        folder.notes.push_back({id, std::string(id) == "locked"});
    }
    runToEnd(planOf({folder}));
    const ExportReport& report = *model().report();
    ASSERT_EQ(report.locked.size(), 1u);
    EXPECT_EQ(report.locked[0], (ExportReport::Note{"A / F", "Untitled", std::nullopt, {}}));
    ASSERT_EQ(report.errors.size(), 3u);
    EXPECT_EQ(report.errors[0], (ExportReport::Problem{"A / F", "Note noBody", "The body can't be read."}));
    EXPECT_EQ(report.errors[1], (ExportReport::Problem{"A / F", "Untitled", "Notes didn't return the note's text."}));
    EXPECT_EQ(report.errors[2],
              (ExportReport::Problem{"A / F", "Note w",
                                     "Couldn't write the file: " + ErrorReasons::forFileError(std::error_code(
                                                                       ENOSPC, std::generic_category()))}));
    // An empty body is still a body.
    ASSERT_EQ(report.complete.size(), 1u);
    EXPECT_EQ(report.complete[0].file, "A/F/Untitled.md");
    EXPECT_FALSE(std::filesystem::exists(folderDir / "Note w.md"));
    EXPECT_EQ(model().done(), 5);
    expectInvariant();
}

// A batch that breaks (the script fails, or its answer can't be read) may
// break for one note: its notes are read again one at a time, and only the
// note that breaks it fails. Notes gone fails the batch without that.
TEST_F(ModelRun, AFailedBatchIsReadAgainNoteByNoteSoOneBadNoteCostsOnlyItself) {
    struct Case {
        const char* what;
        std::function<std::string(const std::vector<std::string>&)> bad;
        std::string reason;
        std::size_t errors;
        std::size_t calls;
    };
    const std::vector<Case> cases = {
        {"an unreadable answer", [](const std::vector<std::string>&) { return std::string("this is not JSON"); },
         "Quillmere couldn't read Notes' answer (", 1, 1 + 20 + 1},
        {"a script error",
         [](const std::vector<std::string>&) -> std::string {
             throw NotesBridge::Failure::scriptFailed("Can't convert types. (-1700)");
         },
         "Notes reported an error: Can't convert types. (-1700)", 1, 1 + 20 + 1},
        {"Notes gone",
         [](const std::vector<std::string>&) -> std::string { throw NotesBridge::Failure::notesNotRunning(); },
         "Notes isn't open.", 20, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        notes->runCalls.clear();
        notes->exportAnswer = [&](const std::vector<std::string>& arguments) {
            // n7 breaks every call that asks for it
            for (std::size_t i = 1; i < arguments.size(); ++i) {
                if (arguments[i] == "n7") {
                    return c.bad(arguments);
                }
            }
            return plainBatch(arguments);
        };
        runToEnd(planOf({planFolder({"A", "F"}, "A / F", 25, "n")}));
        const ExportReport& report = *model().report();
        ASSERT_EQ(report.errors.size(), c.errors);
        for (const auto& problem : report.errors) {
            EXPECT_TRUE(problem.reason.starts_with(c.reason)) << problem.reason;
        }
        EXPECT_EQ(*report.errors[c.errors == 1 ? 0 : 6].title, "(note n7)");
        EXPECT_EQ(report.complete.size(), 25u - c.errors);
        EXPECT_EQ(model().done(), 25);
        EXPECT_EQ(notes->runCalls.size(), c.calls);
        expectInvariant();
    }
}

// Text that isn't valid Unicode costs its characters, and a record that can't
// be read costs its own note: the rest of the batch is exported.
TEST_F(ModelRun, OneBadCharacterOrRecordCostsAtMostItsNote) {
    notes->exportAnswer = [](const std::vector<std::string>&) {
        return std::string(R"({"notes":[{"id":"n1","name":"Fine","body":"<div>one</div>"},)"
                           "{\"id\":\"n2\",\"name\":\"Plan \xC0\xAF\",\"body\":\"<div>\\ud800</div>\"},"
                           R"({"id":"n3","name":"Odd record","locked":1,"body":"<div>three</div>"},)"
                           R"({"id":"n4","name":"a\u0000b","body":"<div>four</div>"},)"
                           R"({"name":"no id"}]})");
    };
    runToEnd(planOf({planFolder({"A", "F"}, "A / F", 5, "n")}));
    const ExportReport& report = *model().report();
    const std::string fffd = "\xEF\xBF\xBD";
    ASSERT_EQ(report.complete.size(), 3u);
    EXPECT_EQ(report.complete[0].title, "Fine");
    EXPECT_EQ(report.complete[1].title, "Plan " + fffd + fffd);
    EXPECT_EQ(report.complete[1].file, "A/F/Plan " + fffd + fffd + ".md");
    EXPECT_EQ(report.complete[2].title, "a" + fffd + "b");
    EXPECT_EQ(report.complete[2].file, "A/F/a" + fffd + "b.md");
    const auto directory = desktop() / "Export" / "A" / "F";
    std::ifstream written(directory / ("Plan " + fffd + fffd + ".md"));
    const std::string markdown{std::istreambuf_iterator<char>(written), std::istreambuf_iterator<char>()};
    EXPECT_NE(markdown.find(fffd), std::string::npos) << markdown;
    ASSERT_EQ(report.errors.size(), 2u);
    EXPECT_EQ(report.errors[0].title, "Odd record");
    EXPECT_TRUE(report.errors[0].reason.starts_with("Notes gave this note in a form Quillmere can't read (notes[2]."
                                                    "locked: expected a boolean (true or false), found a number; "
                                                    "note id n3)."))
        << report.errors[0].reason;
    EXPECT_EQ(report.errors[1], (ExportReport::Problem{"A / F", "(note n5)", "Notes didn't return this note."}));
    expectInvariant();
}

TEST_F(ModelRun, AFailedBatchGivesEachNoteATitledError) {
    int call = 0;
    notes->exportAnswer = [&](const std::vector<std::string>&) -> std::string {
        ++call;
        throw NotesBridge::Failure::scriptFailed("The note is gone. (-2700)");
    };
    runToEnd(planOf({planFolder({"A", "F"}, "A / F", 22, "n")}));
    const ExportReport& report = *model().report();
    ASSERT_EQ(report.errors.size(), 22u);
    EXPECT_EQ(report.errors[21],
              (ExportReport::Problem{"A / F", "(note n22)", "Notes reported an error: The note is gone. (-2700)"}));
    // each batch, then each of its notes alone
    EXPECT_EQ(call, 2 + 22);
    EXPECT_EQ(report.notExtractedCount(), 22);
    expectInvariant();
}

// Notes quits in the middle of a batch (-609): its notes say so, not that
// Notes wasn't open, and the run stops before the next batch.
TEST_F(ModelRun, NotesQuittingDuringABatchSaysSo) {
    notes->exportAnswer = [](const std::vector<std::string>&) -> std::string {
        throw NotesBridge::classifyError("/x/export.js: execution error: Error: Error: Connection is invalid. (-609)");
    };
    notes->running = [](std::size_t batchesSent) { return batchesSent == 0; };
    runToEnd(planOf({planFolder({"A", "F"}, "A / F", 25, "n")}));
    const ExportReport& report = *model().report();
    ASSERT_EQ(report.errors.size(), 20u);
    EXPECT_EQ(report.errors[0].reason,
              "Notes quit or stopped answering while Quillmere was reading these notes. Open Notes and run Quillmere "
              "again (into a new export) to export everything.");
    EXPECT_EQ(report.stoppedEarly, std::string(ExportModel::notesQuitText));
    EXPECT_EQ(report.notReached.size(), 5u);
    expectInvariant();
}

TEST_F(ModelRun, AnswersAreTakenOnlyForTheBatchsIdsEachOnce) {
    notes->exportAnswer = [](const std::vector<std::string>& arguments) {
        std::vector<NoteAnswer> answer;
        // Leaves out the first two ids, repeats one, and adds one not asked for.
        for (std::size_t i = 3; i < arguments.size(); ++i) {
            answer.push_back(plainNote(arguments[i]));
        }
        answer.push_back(plainNote(arguments[5]));
        answer.push_back(plainNote("stranger"));
        return batchJSON(answer);
    };
    runToEnd(planOf({planFolder({"A", "F"}, "A / F", 20, "n")}));
    const ExportReport& report = *model().report();
    EXPECT_EQ(report.complete.size(), 18u);
    ASSERT_EQ(report.errors.size(), 2u);
    EXPECT_EQ(report.errors[0], (ExportReport::Problem{"A / F", "(note n1)", "Notes didn't return this note."}));
    EXPECT_EQ(report.errors[1], (ExportReport::Problem{"A / F", "(note n2)", "Notes didn't return this note."}));
    EXPECT_FALSE(std::filesystem::exists(desktop() / "Export" / "A" / "F" / "Note n5 2.md"));
    EXPECT_FALSE(std::filesystem::exists(desktop() / "Export" / "A" / "F" / "Note stranger.md"));
    EXPECT_EQ(model().done(), 20);
    expectInvariant();
}

TEST_F(ModelRun, StopTakesEffectBeforeTheNextBatch) {
    notes->onRun = [&](const std::vector<std::string>&) {
        if (notes->runCalls.size() == 1) {
            model().setStopRequested(true);
        }
    };
    runToEnd(planOf({planFolder({"A", "F"}, "A / F", 30, "n"), planFolder({"A", "G"}, "A / G", 5, "g")}));
    const ExportReport& report = *model().report();
    EXPECT_EQ(notes->runCalls.size(), 1u);
    EXPECT_EQ(report.complete.size(), 20u); // the running batch is recorded
    EXPECT_EQ(report.stoppedEarly, "You stopped it. Notes not yet exported are still only in Notes.");
    EXPECT_EQ(model().done(), 20);
    EXPECT_EQ(model().step(), Step::report);
    EXPECT_TRUE(model().reportURL());
    EXPECT_TRUE(std::filesystem::is_empty(temporary()));
    expectInvariant();
}

TEST_F(ModelRun, StopDuringTheLastBatchEndsNormally) {
    notes->onRun = [&](const std::vector<std::string>&) { model().setStopRequested(true); };
    // Folders without notes after the last batch are still created.
    runToEnd(planOf({planFolder({"A", "F"}, "A / F", 3, "n"), planFolder({"A", "Empty"}, "A / Empty", 0, "e")}));
    EXPECT_FALSE(model().report()->stoppedEarly);
    EXPECT_EQ(model().report()->complete.size(), 3u);
    EXPECT_TRUE(std::filesystem::is_directory(desktop() / "Export" / "A" / "Empty"));
    expectInvariant();
}

TEST_F(ModelRun, NotesQuittingStopsTheRunBeforeTheNextBatch) {
    notes->running = [](std::size_t batchesSent) { return batchesSent < 2; };
    int call = 0;
    notes->exportAnswer = [&](const std::vector<std::string>& arguments) -> std::string {
        if (++call == 2) {
            throw NotesBridge::Failure::notesNotRunning(); // Notes quit during this batch
        }
        return plainBatch(arguments);
    };
    runToEnd(planOf({planFolder({"A", "F"}, "A / F", 50, "n")}));
    const ExportReport& report = *model().report();
    EXPECT_EQ(notes->runCalls.size(), 2u);
    EXPECT_EQ(report.complete.size(), 20u);
    ASSERT_EQ(report.errors.size(), 20u);
    EXPECT_EQ(report.errors[0].reason, NotesBridge::Failure::notesNotRunning().what());
    EXPECT_EQ(report.stoppedEarly,
              "Notes quit. Open Notes and run Quillmere again (into a new export) to export everything.");
    EXPECT_EQ(model().done(), 40);
    expectInvariant();
}

TEST_F(ModelRun, LosingThePermissionStopsWithItsMessageAndNoBanner) {
    int call = 0;
    notes->exportAnswer = [&](const std::vector<std::string>& arguments) -> std::string {
        if (++call == 2) {
            throw NotesBridge::Failure::notAuthorized();
        }
        return plainBatch(arguments);
    };
    runToEnd(planOf({planFolder({"A", "F"}, "A / F", 45, "n")}));
    ExportModel& m = model();
    EXPECT_EQ(m.report()->stoppedEarly, std::string(NotesBridge::Failure::notAuthorized().what()));
    EXPECT_EQ(notes->runCalls.size(), 2u);
    EXPECT_EQ(m.done(), 20);
    EXPECT_FALSE(m.errorMessage());
    EXPECT_EQ(m.step(), Step::report);
    EXPECT_TRUE(std::filesystem::exists(desktop() / "Export" / "Export Report.md"));
    expectInvariant();
}

TEST_F(ModelRun, TheReportRecordsWhereWhenWarningsAndSkippedFolders) {
    location->answer = [](const std::string&, bool) { return std::vector<std::string>{"Synced!"}; };
    ExportPlan plan = planOf({planFolder({"A", "F"}, "A / F", 1, "n")});
    plan.skipped = {"A / Recently Deleted (Recently Deleted)"};
    runToEnd(plan);
    const ExportReport& report = *model().report();
    EXPECT_EQ(report.destination, "a plain folder (" + (desktop() / "Export").string() + ")");
    EXPECT_EQ(report.date, clock->current);
    EXPECT_EQ(report.warnings, std::vector<std::string>{"Synced!"});
    EXPECT_EQ(report.skippedFolders, plan.skipped);
}

TEST_F(ModelRun, ALocationTakenSinceItWasChosenGetsAFreshName) {
    prepare(planOf({}));
    std::filesystem::create_directory(desktop() / "Export");
    model().startExtract();
    waitForIdle();
    EXPECT_EQ(model().location(), desktop() / "Export 2024-03-07 0915");
    EXPECT_EQ(model().exportRoot(), desktop() / "Export 2024-03-07 0915");
    EXPECT_TRUE(std::filesystem::is_empty(desktop() / "Export"));
}

TEST_F(ModelRun, AFolderRootThatCannotBeMadeReturnsToTheScan) {
    prepare(planOf({planFolder({"A", "F"}, "A / F", 1, "n")}));
    faultyFileSystem->failCreateDirectory = [](const std::filesystem::path&) { return EEXIST; };
    model().startExtract();
    EXPECT_EQ(model().step(), Step::scan);
    waitForIdle();
    ExportModel& m = model();
    EXPECT_EQ(m.step(), Step::scan);
    EXPECT_EQ(m.errorMessage(), std::generic_category().message(EEXIST));
    EXPECT_FALSE(m.report());
    EXPECT_FALSE(m.exportRoot());
    EXPECT_FALSE(m.exporting());
    EXPECT_EQ(m.password().view(), "correct horse"); // no root, so the passwords stay
    EXPECT_TRUE(notes->runCalls.empty());
    EXPECT_TRUE(std::filesystem::is_empty(temporary()));
}

TEST_F(ModelRun, AMissingParentDirectoryIsNotCreated) {
    std::filesystem::create_directory(desktop() / "Sub");
    model().setDestination(Destination::folder);
    prepare(planOf({}));
    model().useLocation(desktop() / "Sub" / "Export");
    waitForIdle();
    std::filesystem::remove(desktop() / "Sub");
    model().startExtract();
    waitForIdle();
    EXPECT_EQ(model().step(), Step::scan);
    EXPECT_TRUE(model().errorMessage());
    EXPECT_FALSE(std::filesystem::exists(desktop() / "Sub"));
}

TEST_F(ModelRun, StartExtractRunsOnceAndOnlyFromTheScanStep) {
    prepare(planOf({planFolder({"A", "F"}, "A / F", 1, "n")}));
    ExportModel& m = model();
    m.setStep(Step::destination);
    m.startExtract();
    EXPECT_EQ(m.step(), Step::destination);
    m.setStep(Step::scan);
    m.setScanning(true);
    m.startExtract();
    EXPECT_EQ(m.step(), Step::scan);
    m.setScanning(false);

    m.startExtract();
    m.setStep(Step::scan); // as if the screen had not changed yet
    m.startExtract();
    waitForIdle();
    EXPECT_EQ(notes->runCalls.size(), 1u);
    EXPECT_EQ(m.step(), Step::report);
    EXPECT_FALSE(m.errorMessage());
    EXPECT_FALSE(std::filesystem::exists(desktop() / "Export 2024-03-07 0915"));
}

class ImageRun : public RunFixture {
protected:
    ImageRun() { destination = Destination::encryptedImage; }
};

// While the run goes, its work folder says where the image is mounted, so a
// start after a kill can eject it; a root that fails leaves no folder.
TEST_F(ImageRun, TheWorkFolderRecordsTheMountWhileTheRunGoes) {
    std::string recorded;
    notes->onRun = [&](const std::vector<std::string>& arguments) {
        std::ifstream file(std::filesystem::path(arguments.at(0)) / ".mount");
        std::getline(file, recorded);
    };
    runToEnd(planOf({planFolder({"A", "F"}, "A / F", 1, "n")}));
    ASSERT_TRUE(model().mountPoint());
    EXPECT_EQ(recorded, model().mountPoint()->string());
    EXPECT_TRUE(std::filesystem::is_empty(temporary()));

    diskImage->attachError = std::make_exception_ptr(DiskImage::Failure::noMountPoint());
    model().startOver();
    prepare(planOf({planFolder({"A", "F"}, "A / F", 1, "n")}), "Second");
    model().startExtract();
    waitForIdle();
    EXPECT_EQ(model().step(), Step::scan);
    EXPECT_TRUE(std::filesystem::is_empty(temporary()));
}

TEST_F(ImageRun, CreatesAttachesAndExportsIntoTheVolume) {
    std::vector<std::string> folders;
    QObject::connect(&model(), &ExportModel::currentFolderChanged, [&] { folders.push_back(model().currentFolder()); });
    runToEnd(planOf({planFolder({"A", "F"}, "A / F", 2, "n")}));
    ExportModel& m = model();
    const auto image = desktop() / "Export.sparseimage";
    ASSERT_EQ(diskImage->created.size(), 1u);
    EXPECT_EQ(diskImage->created[0].imagePath, image.string());
    EXPECT_EQ(diskImage->created[0].volumeName, "Export");
    EXPECT_EQ(diskImage->created[0].password, "correct horse");
    EXPECT_EQ(diskImage->attachPasswords, std::vector<std::string>{"correct horse"});
    const auto volume = root() / "volumes" / "volume-1";
    EXPECT_EQ(m.mountPoint(), volume);
    EXPECT_EQ(m.exportRoot(), volume);
    EXPECT_EQ(m.reportURL(), volume / "Export Report.md");
    EXPECT_TRUE(std::filesystem::exists(volume / "A" / "F" / "Note n1.md"));
    EXPECT_EQ(m.report()->destination, "an encrypted disk image (" + image.string() + ")");
    EXPECT_TRUE(m.password().view().empty());
    EXPECT_TRUE(m.passwordAgain().view().empty());
    EXPECT_EQ(folders, (std::vector<std::string>{"Creating the encrypted disk image\u2026", "A / F", ""}));
    expectInvariant();
}

TEST_F(ImageRun, TheToolGetsTheComposedPasswordAndAShortVolumeName) {
    const std::string decomposed = "cafe\xCC\x81 cre\xCC\x80me";
    const std::string composed = "caf\xC3\xA9 cr\xC3\xA8me";
    const std::string longName = std::string(70, 'x');
    model().setDestination(Destination::encryptedImage);
    model().useLocation(desktop() / (longName + ".sparseimage"));
    model().setPassword(Secret(decomposed));
    model().setPasswordAgain(Secret(composed));
    model().setPlan(planOf({}));
    model().setStep(Step::scan);
    model().startExtract();
    waitForIdle();
    ASSERT_EQ(diskImage->created.size(), 1u);
    EXPECT_EQ(diskImage->created[0].password, composed);
    EXPECT_EQ(diskImage->attachPasswords, std::vector<std::string>{composed});
    EXPECT_EQ(diskImage->created[0].volumeName, std::string(60, 'x'));
}

TEST_F(ImageRun, CreateOrAttachFailingReturnsToTheScanWithTheMessage) {
    diskImage->createError =
        std::make_exception_ptr(DiskImage::Failure::failed("create", "create failed - File exists"));
    prepare(planOf({planFolder({"A", "F"}, "A / F", 1, "n")}));
    model().startExtract();
    waitForIdle();
    EXPECT_EQ(model().step(), Step::scan);
    EXPECT_EQ(model().errorMessage(), "Couldn't create the disk image: create failed - File exists");
    EXPECT_FALSE(model().mountPoint());
    EXPECT_EQ(model().password().view(), "correct horse");

    diskImage->createError = nullptr;
    diskImage->attachError = std::make_exception_ptr(DiskImage::Failure::noMountPoint());
    model().startExtract();
    waitForIdle();
    EXPECT_EQ(model().step(), Step::scan);
    EXPECT_EQ(model().errorMessage(), "The disk image was created, but macOS didn't open it.");
    EXPECT_FALSE(model().report());
    EXPECT_TRUE(notes->runCalls.empty());

    // The failed image file stays, so the next attempt takes a new name.
    diskImage->attachError = nullptr;
    model().startExtract();
    waitForIdle();
    EXPECT_EQ(model().step(), Step::report);
    ASSERT_EQ(diskImage->created.size(), 3u);
    EXPECT_EQ(diskImage->created[1].imagePath, (desktop() / "Export.sparseimage").string());
    EXPECT_EQ(diskImage->created[2].imagePath, (desktop() / "Export 2024-03-07 0915.sparseimage").string());
}

TEST_F(ModelRun, QuittingDuringARunEndsTheToolAndRemovesTheWorkFolder) {
    notes->runGate.close();
    prepare(planOf({planFolder({"A", "F"}, "A / F", 30, "n")}));
    model().startExtract();
    ASSERT_TRUE(waitUntil([&] { return notes->runGate.hasWaiters(); }));
    const std::filesystem::path work = workFolders().at(0);
    touch(work / "attachment" / "secret.png");

    model().shutDown();
    EXPECT_EQ(notes->stopCalls, 1);
    EXPECT_FALSE(std::filesystem::exists(work));

    notes->runGate.open();
    waitForIdle();
    EXPECT_EQ(notes->runCalls.size(), 1u); // no further batch
    EXPECT_FALSE(std::filesystem::exists(work));
}

TEST_F(ModelRun, DestroyingTheModelDuringARunRemovesTheWorkFolder) {
    notes->runGate.close();
    prepare(planOf({planFolder({"A", "F"}, "A / F", 30, "n")}));
    model().startExtract();
    ASSERT_TRUE(waitUntil([&] { return notes->runGate.hasWaiters(); }));
    const std::filesystem::path work = workFolders().at(0);
    destroyModel();
    EXPECT_FALSE(std::filesystem::exists(work));
    notes->runGate.open();
    QCoreApplication::processEvents();
    EXPECT_EQ(notes->runCalls.size(), 1u);
}

} // namespace
} // namespace quillmere::testing
