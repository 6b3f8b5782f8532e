// The earlier export a new one takes unchanged notes from: choosing and
// checking it, what the scan counts, and its disk image attached read-only
// for the scan and the run, and ejected again however the run ends.
#include "RunFixture.h"

#include "core/ExportManifest.h"
#include "model/WorkFolder.h"
#include "tests/support/FileTree.h"
#include "tools/DiskImage.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <fstream>

namespace quillmere::testing {
namespace {

using Step = ExportModel::Step;
using Destination = ExportModel::Destination;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::StartsWith;

// The date the fake export script gives every note it answers.
constexpr std::string_view answerDate = "2024-03-07T09:15:00Z";

ScanNote scanned(const std::string& id, std::string_view modified = answerDate) {
    ScanNote note{id, false, "Note " + id};
    note.modified = std::string(modified);
    note.attachments = std::vector<ScanAttachment>{};
    return note;
}

ScanResult scanOf(std::vector<ScanNote> notes) {
    ScanResult scan;
    ScanAccount account{"acc", "iCloud", {}};
    account.folders.push_back(ScanFolder{"f1", "Notes", std::nullopt, std::move(notes), 0, std::nullopt});
    scan.accounts.push_back(account);
    return scan;
}

std::exception_ptr attachFailure(std::string_view detail) {
    return std::make_exception_ptr(DiskImage::Failure::failed("open", detail));
}

class ModelEarlier : public RunFixture {
protected:
    ModelEarlier() {
        // Every note comes back named "Note <id>", dated answerDate.
        notes->exportAnswer = nullptr;
        notes->scanResult = scanOf({scanned("n1"), scanned("n2"), scanned("n3")});
    }

    // A full export of the scan into a folder on the Desktop, through the
    // model, as the user makes it; back on the welcome screen after it.
    std::filesystem::path makeEarlierExport(const std::string& name = "Earlier") {
        model().setDestination(Destination::folder);
        model().setStep(Step::destination);
        chooseValidLocation(name);
        scanAndExport();
        EXPECT_EQ(model().report()->complete.size(), 3u);
        const std::filesystem::path root = *model().exportRoot();
        model().startOver();
        notes->requests.clear();
        return root;
    }

    void scan() {
        model().scanNotes();
        waitForIdle();
        ASSERT_TRUE(model().plan());
    }

    void scanAndExport() {
        scan();
        model().startExtract();
        waitForIdle();
        ASSERT_EQ(model().step(), Step::report);
    }

    // The new export's destination chosen, on the destination step.
    void chooseDestination(Destination kind, const std::string& name = "Update") {
        model().setDestination(kind);
        model().setStep(Step::destination);
        chooseValidLocation(name);
    }

    // An image of an earlier export: a file the panel can choose, whose
    // volume (for the fake disk-image tool) is the folder `volume`.
    std::filesystem::path imageOf(const std::filesystem::path& volume) {
        const std::filesystem::path image = desktop() / "Earlier.sparseimage";
        touch(image);
        diskImage->readOnlyVolumes[image.string()] = volume;
        return image;
    }

    // The ids asked of Notes since the requests were last cleared.
    std::vector<std::string> asked() const { return notes->askedIds(); }
};

TEST_F(ModelEarlier, TheOpenPanelChoosesAnEarlierExportAndAFolderIsCheckedAtOnce) {
    const std::filesystem::path earlier = makeEarlierExport();
    ExportModel& m = model();
    int problemSignals = 0;
    QObject::connect(&m, &ExportModel::earlierProblemChanged, [&] { ++problemSignals; });

    openPanel->answer = earlier;
    m.chooseEarlierExport();
    ASSERT_EQ(openPanel->requests.size(), 1u);
    EXPECT_EQ(openPanel->requests[0].fileExtension, "sparseimage");
    EXPECT_EQ(openPanel->requests[0].prompt, "Choose");
    // Where the last export went.
    EXPECT_EQ(openPanel->requests[0].directory, desktop());
    EXPECT_EQ(m.earlierExport(), earlier);
    EXPECT_FALSE(m.earlierProblem());
    EXPECT_FALSE(m.earlierIsImage());

    // A cancelled panel changes nothing.
    openPanel->answer.reset();
    m.chooseEarlierExport();
    EXPECT_EQ(m.earlierExport(), earlier);
    EXPECT_EQ(problemSignals, 0);
}

// Each thing that can be chosen, and what the destination screen says of it at once.
TEST_F(ModelEarlier, EachChoiceThatCantBeUsedSaysWhyAndThatEveryNoteComesFromNotes) {
    const std::filesystem::path earlier = makeEarlierExport();
    const auto withManifest = [&](const std::string& name, const std::string& text) {
        std::filesystem::create_directory(desktop() / name);
        std::ofstream(desktop() / name / std::string(ExportManifest::fileName)) << text;
        return desktop() / name;
    };
    std::filesystem::create_directory(desktop() / "Holiday photos");
    std::ofstream(desktop() / "notes.txt") << "text";
    touch(desktop() / "Old.sparseimage");
    struct Case {
        const char* name;
        std::filesystem::path path;
        std::optional<std::string> problem;
    };
    const Case cases[] = {
        {"an export", earlier, std::nullopt},
        {"a folder that isn't an export", desktop() / "Holiday photos",
         std::string(ExportModel::earlierNotAnExportText)},
        {"a later version's export", withManifest("Later", R"({"format":3,"notes":[]})"),
         "This export was made by a version of Quillmere that keeps its record of notes in another form, so this "
         "version can't take notes from it. The new export will take every note from Notes."},
        {"a damaged record", withManifest("Damaged", R"({"format":2,"notes":[{"id":)"),
         "The record of notes in this export is damaged, so Quillmere can't take notes from it. The new export "
         "will take every note from Notes."},
        {"a plain file", desktop() / "notes.txt", std::string(ExportModel::earlierWrongKindText)},
        {"nothing at all", desktop() / "Gone", std::string(ExportModel::earlierWrongKindText)},
        // Only its password opens it: the scan checks it.
        {"an image", desktop() / "Old.sparseimage", std::nullopt},
        {"a folder named like an image", withManifest("Folder.sparseimage", "{"),
         "The record of notes in this export is damaged, so Quillmere can't take notes from it. The new export "
         "will take every note from Notes."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model().useEarlierExport(c.path);
        EXPECT_EQ(model().earlierExport(), c.path);
        EXPECT_EQ(model().earlierProblem(), c.problem);
        if (c.problem) {
            EXPECT_THAT(*c.problem, EndsWith("every note from Notes."));
        }
        // Only an image asks for a password.
        EXPECT_EQ(model().earlierIsImage(), std::string_view(c.name) == "an image");
    }
}

TEST_F(ModelEarlier, StartOverClearsTheChoiceAndItsPasswordAndADestinationChangeKeepsThem) {
    const std::filesystem::path earlier = makeEarlierExport();
    ExportModel& m = model();
    m.useEarlierExport(imageOf(earlier));
    m.setEarlierPassword(Secret("old horse battery"));
    m.setDestination(Destination::encryptedImage);
    m.setDestination(Destination::folder);
    EXPECT_TRUE(m.earlierExport());
    EXPECT_EQ(m.earlierPassword().view(), "old horse battery");

    m.clearEarlierExport();
    EXPECT_FALSE(m.earlierExport());
    EXPECT_TRUE(m.earlierPassword().empty());

    m.useEarlierExport(imageOf(earlier));
    m.setEarlierPassword(Secret("old horse battery"));
    m.startOver();
    EXPECT_FALSE(m.earlierExport());
    EXPECT_TRUE(m.earlierPassword().empty());
    EXPECT_FALSE(m.earlierProblem());
    EXPECT_FALSE(m.earlierCounts());
}

// A week later: one note edited, one added. The scan counts the two, and
// the two unchanged ones that will be taken; the run then asks Notes only
// for the two, and the earlier export is as it was.
TEST_F(ModelEarlier, TheScanCountsAndTheRunTakesFromAFolder) {
    const std::filesystem::path earlier = makeEarlierExport();
    const FileTree before = fileTree(earlier);
    notes->scanResult = scanOf({scanned("n1"), scanned("n2", "2024-03-14T10:00:00Z"), scanned("n3"), scanned("n4")});
    chooseDestination(Destination::folder);
    model().useEarlierExport(earlier);
    scan();
    EXPECT_EQ(model().earlierCounts(), (EarlierExport::Counts{.changed = 2, .taken = 2}));
    EXPECT_FALSE(model().earlierProblem());
    EXPECT_FALSE(model().errorMessage());

    model().startExtract();
    waitForIdle();
    ASSERT_EQ(model().step(), Step::report);
    EXPECT_THAT(asked(), ElementsAre("n2", "n4"));
    EXPECT_EQ(model().report()->taken, 2);
    EXPECT_EQ(model().report()->complete.size(), 4u);
    EXPECT_TRUE(model().report()->warnings.empty());
    EXPECT_EQ(fileTree(earlier), before);
    EXPECT_TRUE(diskImage->readOnlyAttached.empty());
}

TEST_F(ModelEarlier, AnImageIsAttachedReadOnlyWithItsPasswordForTheScanAndEjectedAgain) {
    const std::filesystem::path earlier = makeEarlierExport();
    chooseDestination(Destination::folder);
    const std::filesystem::path image = imageOf(earlier);
    model().useEarlierExport(image);
    model().setEarlierPassword(Secret("old horse battery"));
    scan();
    EXPECT_THAT(diskImage->readOnlyAttached, ElementsAre(image.string()));
    EXPECT_THAT(diskImage->readOnlyPasswords, ElementsAre("old horse battery"));
    // Never read and written.
    EXPECT_TRUE(diskImage->attachPasswords.empty());
    EXPECT_THAT(diskImage->detached, ElementsAre(earlier.string()));
    EXPECT_EQ(model().earlierCounts(), (EarlierExport::Counts{.changed = 0, .taken = 3}));
    // The run needs it again.
    EXPECT_EQ(model().earlierPassword().view(), "old horse battery");
}

// Quit while the scan has the image open: the application goes once the
// image is ejected again.
TEST_F(ModelEarlier, AQuitDuringTheScanWaitsForTheEarlierImage) {
    const std::filesystem::path earlier = makeEarlierExport();
    chooseDestination(Destination::folder);
    model().useEarlierExport(imageOf(earlier));
    diskImage->detachGate.close();
    model().scanNotes();
    ASSERT_TRUE(waitUntil([&] { return diskImage->detachGate.hasWaiters(); }));
    EXPECT_TRUE(model().earlierImageAttached());
    EXPECT_TRUE(model().quitWaits());
    int quits = 0;
    model().quit([&] { ++quits; });
    EXPECT_EQ(quits, 0);
    diskImage->detachGate.open();
    waitForIdle();
    EXPECT_EQ(quits, 1);
    EXPECT_THAT(diskImage->detached, ElementsAre(earlier.string()));
    EXPECT_FALSE(model().earlierImageAttached());
}

// What keeps an image from being used is found by the scan, which goes on:
// the plan is there and the export would take every note from Notes.
TEST_F(ModelEarlier, AnImageThatCantBeOpenedSaysWhyAndTheScanGoesOn) {
    const std::filesystem::path earlier = makeEarlierExport();
    std::filesystem::create_directory(desktop() / "Photos volume");
    struct Case {
        const char* name;
        std::exception_ptr failure;
        std::filesystem::path volume;
        std::string problem;
        std::size_t detached;
    };
    const Case cases[] = {
        {"a wrong password", attachFailure("attach failed - Authentication error"), earlier,
         "Couldn't open the disk image: attach failed - Authentication error. The new export will take every note "
         "from Notes.",
         0},
        {"attached elsewhere already", attachFailure("attach failed - Resource busy"), earlier,
         std::string(ExportModel::earlierImageBusyText), 0},
        // Opened, read, and let go again.
        {"not an export", nullptr, desktop() / "Photos volume", std::string(ExportModel::earlierNotAnExportText), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        diskImage->detached.clear();
        chooseDestination(Destination::folder);
        model().useEarlierExport(imageOf(c.volume));
        model().setEarlierPassword(Secret("wrong horse"));
        diskImage->readOnlyAttachError = c.failure;
        scan();
        EXPECT_EQ(model().earlierProblem(), c.problem);
        EXPECT_FALSE(model().earlierCounts());
        EXPECT_FALSE(model().scanning());
        EXPECT_EQ(model().plan()->noteCount(), 3);
        EXPECT_FALSE(model().errorMessage());
        EXPECT_EQ(diskImage->detached.size(), c.detached);
        // A new password is a new try: what was said of the old one goes.
        model().setEarlierPassword(Secret("another horse"));
        EXPECT_FALSE(model().earlierProblem());
        model().startOver();
    }
}

// Into a new image, from an earlier one: the earlier image is attached
// read-only again for the run, its mount recorded beside the new one's in
// the work folder, its password cleared, and it is ejected after the finish.
TEST_F(ModelEarlier, TheRunAttachesTheImageReadOnlyRecordsItAndEjectsItAfterTheFinish) {
    const std::filesystem::path earlier = makeEarlierExport();
    chooseDestination(Destination::encryptedImage);
    const std::filesystem::path image = imageOf(earlier);
    model().useEarlierExport(image);
    model().setEarlierPassword(Secret("old horse battery"));
    notes->scanResult = scanOf({scanned("n1"), scanned("n2", "2024-03-14T10:00:00Z"), scanned("n3")});
    scan();
    std::vector<std::string> records;
    notes->onRun = [&](const std::vector<std::string>& arguments) {
        for (const char* name : {".mount", ".mount-2"}) {
            std::ifstream file{std::filesystem::path(arguments[0]) / name};
            records.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        }
    };
    diskImage->readOnlyAttached.clear();
    diskImage->detached.clear();
    std::vector<std::string> shown;
    QObject::connect(&model(), &ExportModel::currentFolderChanged, [&] { shown.push_back(model().currentFolder()); });
    model().startExtract();
    waitForIdle();
    ASSERT_EQ(model().step(), Step::report);
    // The extract screen says what the run does meanwhile.
    EXPECT_THAT(shown, Contains(std::string(ExportModel::openingEarlierText)));
    EXPECT_THAT(diskImage->readOnlyAttached, ElementsAre(image.string()));
    EXPECT_TRUE(model().earlierPassword().empty());
    EXPECT_THAT(records, ElementsAre(model().mountPoint()->string(), earlier.string()));
    EXPECT_THAT(asked(), ElementsAre("n2"));
    EXPECT_EQ(model().report()->taken, 2);
    // The earlier image is ejected; the new one stays for the user to eject.
    EXPECT_THAT(diskImage->detached, ElementsAre(earlier.string()));
    EXPECT_FALSE(model().earlierImageAttached());
    EXPECT_FALSE(model().ejected());
    EXPECT_FALSE(model().errorMessage());
}

// Opened for the scan, the image can't be opened for the run any more (it
// was attached elsewhere meanwhile): the run takes every note from Notes
// and the report says why.
TEST_F(ModelEarlier, AnEarlierExportTheRunCantOpenMakesAFullExportThatSaysWhy) {
    const std::filesystem::path earlier = makeEarlierExport();
    chooseDestination(Destination::folder);
    model().useEarlierExport(imageOf(earlier));
    scan();
    ASSERT_TRUE(model().earlierCounts());
    diskImage->readOnlyAttachError = attachFailure("attach failed - Resource busy");
    model().startExtract();
    waitForIdle();
    ASSERT_EQ(model().step(), Step::report);
    EXPECT_THAT(asked(), ElementsAre("n1", "n2", "n3"));
    EXPECT_EQ(model().report()->taken, 0);
    EXPECT_THAT(model().report()->warnings, ElementsAre(std::string(ExportModel::earlierImageBusyText)));
    EXPECT_FALSE(model().earlierImageAttached());
}

TEST_F(ModelEarlier, AnEjectOfTheEarlierImageThatFailsIsSaidInTheBanner) {
    const std::filesystem::path earlier = makeEarlierExport();
    chooseDestination(Destination::folder);
    model().useEarlierExport(imageOf(earlier));
    scan();
    diskImage->detachError = std::make_exception_ptr(DiskImage::Failure::failed("eject", "unknown error"));
    model().startExtract();
    waitForIdle();
    ASSERT_EQ(model().step(), Step::report);
    EXPECT_EQ(model().errorMessage(),
              std::string(ExportModel::earlierEjectFailedText) + "Couldn't eject the disk image: unknown error");
}

// However the run ends, the earlier image attached for it is ejected: Stop,
// Quit (which waits for that eject before it quits), the application
// shutting down at once.
TEST_F(ModelEarlier, TheEarlierImageIsEjectedOnStopQuitAndShutDown) {
    const std::filesystem::path earlier = makeEarlierExport();
    for (const std::string way : {"stop", "quit", "shut down"}) {
        SCOPED_TRACE(way);
        chooseDestination(Destination::folder, "Update " + way);
        model().useEarlierExport(imageOf(earlier));
        notes->scanResult = scanOf({scanned("n1", "2024-03-14T10:00:00Z"), scanned("n2"), scanned("n3")});
        scan();
        diskImage->detached.clear();
        notes->runGate.close();
        model().startExtract();
        ASSERT_TRUE(waitUntil([&] { return notes->runGate.hasWaiters(); }));
        ASSERT_TRUE(model().earlierImageAttached());
        int quits = 0;
        if (way == "stop") {
            model().setStopRequested(true);
        } else if (way == "quit") {
            diskImage->detachGate.close();
            model().quit([&] { ++quits; });
        } else {
            model().shutDown();
        }
        notes->runGate.open();
        if (way == "quit") {
            ASSERT_TRUE(waitUntil([&] { return diskImage->detachGate.hasWaiters(); }));
            EXPECT_EQ(quits, 0);
            EXPECT_TRUE(model().quitWaits());
            diskImage->detachGate.open();
        }
        waitForIdle();
        EXPECT_THAT(diskImage->detached, ElementsAre(earlier.string()));
        EXPECT_FALSE(model().earlierImageAttached());
        if (way == "quit") {
            EXPECT_EQ(quits, 1);
        }
        if (way == "shut down") {
            // A model that shut down is done with.
            destroyModel();
            return;
        }
        model().startOver();
    }
}

TEST(WorkFolderMounts, EveryRecordedMountIsFoundAndARecordOfOneStillReads) {
    TemporaryDirectory directory;
    const auto folder = [&](const char* uuid) {
        const std::filesystem::path path = directory.path() / (std::string(WorkFolder::prefix) + uuid);
        std::filesystem::create_directory(path);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    };
    const auto two = folder("00000000-0000-0000-0000-000000000001");
    EXPECT_TRUE(WorkFolder::recordMount(two, "/Volumes/New export"));
    EXPECT_TRUE(WorkFolder::recordMount(two, "/Volumes/Earlier export"));
    // As an earlier version wrote it: the one file, one path.
    const auto one = folder("00000000-0000-0000-0000-000000000002");
    std::ofstream(one / std::string(WorkFolder::mountFileName)) << "/Volumes/Old";

    std::vector<std::filesystem::path> stranded;
    EXPECT_EQ(WorkFolder::removeStale(directory.path(), &stranded), 2u);
    std::sort(stranded.begin(), stranded.end());
    EXPECT_THAT(stranded, ElementsAre("/Volumes/Earlier export", "/Volumes/New export", "/Volumes/Old"));
}

} // namespace
} // namespace quillmere::testing
