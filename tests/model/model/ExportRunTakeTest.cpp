// An export that takes unchanged notes from an earlier one: what it takes and
// what it asks Notes for, that the result is the export a full run makes at
// that moment, and that the earlier export is never changed, whatever fails.
#include "model/ExportRun.h"

#include "RunFixture.h"
#include "core/ExportManifest.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FileTree.h"
#include "tests/support/TemporaryDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <map>

namespace quillmere::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

constexpr std::string_view monday = "2024-03-04T09:00:00Z";
constexpr std::string_view friday = "2024-03-08T17:30:00Z";
constexpr std::string_view picture = "<img src=\"data:image/png;base64,iVBORw0KGgo=\">";

// Notes as the library holds them: what the scan sees and the export script answers.
struct LibraryNote {
    std::string folder;
    std::string id;
    std::string name;
    std::string body;
    std::string modified = std::string(monday);
    bool locked = false;
};

QCoro::Task<> drive(ExportRun& run, ExportRun::Progress progress, bool& finished) {
    co_await run.exportFolders(std::move(progress));
    finished = true;
}

class TakingFromAnEarlierExport : public ::testing::Test {
protected:
    TakingFromAnEarlierExport() {
        library = {
            {"Notes", "n1", "Groceries", "<div>Milk</div>"},
            {"Notes", "n2", "Trip", "<div>Lisbon</div>" + std::string(picture)},
            {"Notes", "n3", "Plans", "<div>Soon</div>"},
            {"Notes", "n4", "Old", "<div>Gone soon</div>"},
            {"Work", "w1", "Budget", "<div>Numbers</div>"},
            {"Work", "w2", "Secret", "", std::string(monday), true},
        };
        notes->exportAnswer = [this](const std::vector<std::string>& arguments) {
            std::vector<NoteAnswer> answer;
            for (std::size_t i = 1; i < arguments.size(); ++i) {
                const LibraryNote& note = find(arguments[i]);
                answer.push_back({note.id, note.name, note.locked,
                                  note.locked ? std::nullopt : std::optional<std::string>(note.body), std::nullopt,
                                  note.modified});
            }
            return batchJSON(answer, "2024-01-01T08:00:00Z");
        };
    }

    const LibraryNote& find(const std::string& id) const {
        return *std::find_if(library.begin(), library.end(), [&](const LibraryNote& note) { return note.id == id; });
    }

    // The plan a scan of the library gives now.
    ExportPlan plan() const {
        ExportPlan plan;
        for (const std::string folder : {"Notes", "Work"}) {
            ExportPlan::Folder planned;
            planned.id = folder;
            planned.path = {"iCloud", folder};
            planned.displayPath = "iCloud / " + folder;
            for (const LibraryNote& note : library) {
                if (note.folder != folder) {
                    continue;
                }
                ScanNote scanned{note.id, note.locked, note.name};
                if (!note.locked) {
                    scanned.modified = note.modified;
                    scanned.attachments = std::vector<ScanAttachment>{};
                }
                planned.notes.push_back(std::move(scanned));
            }
            plan.folders.push_back(std::move(planned));
        }
        return plan;
    }

    // An export of the library into `name`, taking notes from `earlier` when given.
    std::unique_ptr<ExportRun> exportInto(const std::string& name, const std::string& earlier = {}) {
        const std::filesystem::path root = directory.path() / name;
        fileSystem->createDirectory(directory.path(), name);
        fileSystem->holdRoot(root);
        notes->requests.clear();
        auto run = std::make_unique<ExportRun>(plan(), notes, fileSystem);
        run->begin(root, ExportReport(std::chrono::system_clock::time_point{}, "a plain folder"));
        if (!earlier.empty()) {
            auto decoded =
                ExportManifest::decode(readFile(directory.path() / earlier / std::string(ExportManifest::fileName)));
            run->takeFrom(directory.path() / earlier, EarlierExport(std::get<ExportManifest>(std::move(decoded))));
        }
        bool finished = false;
        drive(*run, progress(), finished);
        EXPECT_TRUE(waitUntil([&] { return finished; }));
        const ExportRun::Finished end = run->finish();
        EXPECT_TRUE(end.manifestSaved && end.reportSaved) << end.problem.value_or("");
        return run;
    }

    ExportRun::Progress progress() {
        return {
            .folderStarting = [](const std::string&) {},
            .notesDone = [this](std::int64_t more) { done += more; },
            .batchStarting = [] {},
            .stopRequested = [this] { return stop; },
            .leaving = [] { return false; },
            .mustEndNow = [] { return false; },
        };
    }

    // The ids asked of Notes since the requests were last cleared.
    std::vector<std::string> asked() const { return notes->askedIds(); }

    // The export's tree without its report, which says how it was made,
    // and without the time its manifest was written.
    FileTree exported(const std::string& name) const {
        FileTree tree = fileTree(directory.path() / name);
        tree.erase(std::string(ExportReport::fileName));
        tree.at(std::string(ExportManifest::fileName)).modified = 0;
        return tree;
    }

    // Every planned note has exactly one row.
    static void expectEveryNoteOnce(ExportRun& run, std::size_t planned) {
        const ExportReport& report = run.report();
        std::size_t rows =
            report.complete.size() + report.partial.size() + report.locked.size() + report.notReached.size();
        for (const auto& error : report.errors) {
            rows += error.title ? 1 : 0;
        }
        EXPECT_EQ(rows, planned);
    }

    TemporaryDirectory directory;
    std::vector<LibraryNote> library;
    std::shared_ptr<FakeNotes> notes = std::make_shared<FakeNotes>();
    std::shared_ptr<FaultyFileSystem> fileSystem = std::make_shared<FaultyFileSystem>();
    std::int64_t done = 0;
    bool stop = false;
};

// A week of changes: one note edited, one added before another of the same
// title (which now takes a number), one deleted, one moved, one retitled,
// one locked, one unlocked. The update asks Notes only for what changed and
// is, file for file and date for date, the export a full run makes.
TEST_F(TakingFromAnEarlierExport, AnUpdateAsksOnlyForWhatChangedAndIsTheFullExport) {
    library.push_back({"Work", "w3", "Unlocked later", "", std::string(monday), true});
    exportInto("Earlier");
    const FileTree earlierBefore = fileTree(directory.path() / "Earlier");

    library[0].body = "<div>Milk, eggs</div>";
    library[0].modified = std::string(friday);
    library.insert(library.begin() + 2, {"Notes", "n9", "Plans", "<div>Newer plans</div>", std::string(friday)});
    library.erase(std::find_if(library.begin(), library.end(), [](auto& note) { return note.id == "n4"; }));
    auto& budget = *std::find_if(library.begin(), library.end(), [](auto& note) { return note.id == "w1"; });
    budget.folder = "Notes";
    auto& trip = *std::find_if(library.begin(), library.end(), [](auto& note) { return note.id == "n2"; });
    auto& unlocked = *std::find_if(library.begin(), library.end(), [](auto& note) { return note.id == "w3"; });
    unlocked.locked = false;
    unlocked.body = "<div>Open now</div>";

    auto update = exportInto("Update", "Earlier");
    const std::vector<std::string> updateAsked = asked();
    auto full = exportInto("Full");

    // Trip (with its picture) is taken; Plans now comes after a newer
    // "Plans" and is named "Plans 2" in a full export, so it is asked again.
    EXPECT_THAT(updateAsked, UnorderedElementsAre("n1", "n9", "n3", "w1", "w2", "w3"));
    EXPECT_EQ(update->report().taken, 1);
    EXPECT_EQ(exported("Update"), exported("Full"));
    EXPECT_EQ(update->report().complete, full->report().complete);
    EXPECT_EQ(update->report().locked, full->report().locked);
    EXPECT_TRUE(update->report().editedEarlier.empty());
    EXPECT_THAT(update->report().goneFromNotes,
                ElementsAre(ExportReport::Problem{"iCloud/Notes", "Old", "iCloud/Notes/Old.md"}));
    EXPECT_EQ(fileTree(directory.path() / "Earlier"), earlierBefore);
    expectEveryNoteOnce(*update, library.size());
    EXPECT_EQ(trip.name, "Trip");

    // Retitled and locked since: both asked again.
    trip.name = "Trip to Lisbon";
    auto& groceries = library[0];
    groceries.locked = true;
    auto second = exportInto("Second", "Update");
    EXPECT_THAT(asked(), ::testing::IsSupersetOf({"n1", "n2"}));
    exportInto("SecondFull");
    EXPECT_EQ(exported("Second"), exported("SecondFull"));
}

// A file of the earlier export that was edited, or swapped for a link, is
// never carried: the note is asked of Notes, and the report lists it.
TEST_F(TakingFromAnEarlierExport, AFileChangedInTheEarlierExportIsNeverCarried) {
    exportInto("Earlier");
    const std::filesystem::path earlier = directory.path() / "Earlier" / "iCloud" / "Notes";
    std::filesystem::permissions(earlier / "Groceries.md", std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    {
        std::ofstream edited(earlier / "Groceries.md", std::ios::app);
        edited << "My own line\n";
    }
    const std::filesystem::path image = earlier / "Trip" / "Image 1.png";
    ASSERT_TRUE(std::filesystem::exists(image));
    std::filesystem::rename(image, directory.path() / "elsewhere.png");
    std::filesystem::create_symlink(directory.path() / "elsewhere.png", image);
    const FileTree earlierBefore = fileTree(directory.path() / "Earlier");

    auto update = exportInto("Update", "Earlier");
    EXPECT_THAT(asked(), UnorderedElementsAre("n1", "n2", "w2"));
    EXPECT_THAT(update->report().editedEarlier,
                ElementsAre(ExportReport::Problem{"iCloud / Notes", "Groceries", "iCloud/Notes/Groceries.md"},
                            ExportReport::Problem{"iCloud / Notes", "Trip", "iCloud/Notes/Trip/Image 1.png"}));
    EXPECT_EQ(fileTree(directory.path() / "Earlier"), earlierBefore);
    exportInto("Full");
    EXPECT_EQ(exported("Update"), exported("Full"));
    EXPECT_EQ(update->report().taken, 3);
}

// The earlier export gone mid-run (its image ejected), or this export's disk
// full while copying: every note still ends in exactly one row, what could
// not be taken is asked of Notes, and the earlier export is as it was.
TEST_F(TakingFromAnEarlierExport, AFailureWhileTakingCostsNoNote) {
    exportInto("Earlier");
    const FileTree earlierBefore = fileTree(directory.path() / "Earlier");
    const std::filesystem::path earlierRoot = directory.path() / "Earlier";

    int opened = 0;
    fileSystem->failOpenFile = [&](const std::filesystem::path& path) {
        const bool inEarlier = path.string().starts_with(earlierRoot.string() + "/");
        return inEarlier && ++opened > 1 ? ENXIO : 0;
    };
    auto ejected = exportInto("Ejected", "Earlier");
    fileSystem->failOpenFile = [](const std::filesystem::path&) { return 0; };
    EXPECT_EQ(ejected->report().taken, 1);
    EXPECT_TRUE(ejected->report().editedEarlier.empty());
    expectEveryNoteOnce(*ejected, library.size());
    exportInto("Full");
    EXPECT_EQ(exported("Ejected"), exported("Full"));

    fileSystem->failCloneFile = [](const std::filesystem::path&) { return ENOSPC; };
    fileSystem->failWriteFile = [&](const std::filesystem::path& path) {
        return path.filename() == "Trip.md" ? ENOSPC : 0;
    };
    auto full = exportInto("DiskFull", "Earlier");
    fileSystem->failCloneFile = [](const std::filesystem::path&) { return 0; };
    fileSystem->failWriteFile = [](const std::filesystem::path&) { return 0; };
    EXPECT_EQ(full->report().taken, 0);
    expectEveryNoteOnce(*full, library.size());
    ASSERT_EQ(full->report().errors.size(), 1u);
    EXPECT_EQ(full->report().errors[0].title, "Trip");
    // Nothing of the note that couldn't be written stays behind.
    EXPECT_FALSE(std::filesystem::exists(directory.path() / "DiskFull" / "iCloud" / "Notes" / "Trip"));
    EXPECT_EQ(fileTree(earlierRoot), earlierBefore);
}

// A manifest naming files where this export would never put them (outside
// the note's folder, "..") is not followed: those notes are asked of Notes.
TEST_F(TakingFromAnEarlierExport, FilesTheManifestNamesElsewhereAreNeverRead) {
    exportInto("Earlier");
    const std::filesystem::path manifestPath = directory.path() / "Earlier" / std::string(ExportManifest::fileName);
    auto manifest = std::get<ExportManifest>(ExportManifest::decode(readFile(manifestPath)));
    for (ExportManifest::Note& note : manifest.notes) {
        if (note.id == "n2") {
            note.files.back().path = "iCloud/Notes/Trip/../../../outside.png";
        } else if (note.id == "n1") {
            note.files.push_back({"iCloud/Work/Budget.md", note.files.front().sha256});
        }
    }
    std::filesystem::remove(manifestPath);
    {
        std::ofstream out(manifestPath);
        out << manifest.json();
    }
    touch(directory.path() / "outside.png");
    auto update = exportInto("Update", "Earlier");
    EXPECT_THAT(asked(), UnorderedElementsAre("n1", "n2", "w2"));
    EXPECT_EQ(update->report().taken, 3);
    exportInto("Full");
    EXPECT_EQ(exported("Update"), exported("Full"));
}

// Stop is honoured between taken notes, and every note keeps its row.
TEST_F(TakingFromAnEarlierExport, StopEndsTakingToo) {
    exportInto("Earlier");
    library[0].modified = std::string(friday);
    // The first note is asked of Notes; Stop comes meanwhile.
    notes->onRun = [this](const std::vector<std::string>&) { stop = true; };
    auto update = exportInto("Update", "Earlier");
    EXPECT_THAT(asked(), ElementsAre("n1"));
    EXPECT_EQ(update->report().taken, 0);
    EXPECT_EQ(update->report().notReached.size(), library.size() - 1);
    expectEveryNoteOnce(*update, library.size());
}

} // namespace
} // namespace quillmere::testing
