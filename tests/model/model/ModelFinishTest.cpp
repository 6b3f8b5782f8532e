// The end of a run: the report file, the eject and starting over.
#include "RunFixture.h"

#include "tools/DiskImage.h"

#include <deque>
#include <fstream>
#include <sstream>

namespace quillmere::testing {
namespace {

using Step = ExportModel::Step;
using Destination = ExportModel::Destination;

ExportPlan onePlan() {
    ExportPlan plan;
    plan.folders.push_back(planFolder({"A", "F"}, "A / F", 2, "n"));
    return plan;
}

std::string contentOf(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class Finish : public RunFixture {
protected:
    Finish() { destination = Destination::encryptedImage; }
};

TEST_F(Finish, TheReportIsWrittenAtTheTopOfTheExport) {
    runToEnd(onePlan());
    ExportModel& m = model();
    ASSERT_TRUE(m.reportURL());
    EXPECT_EQ(m.reportURL(), *m.mountPoint() / "Export Report.md");
    EXPECT_EQ(contentOf(*m.reportURL()), m.report()->markdown());
    EXPECT_EQ(m.step(), Step::report);
    EXPECT_FALSE(m.errorMessage());
}

TEST_F(Finish, TheNotesAreOnTheDiskBeforeTheReportAndTheReportLast) {
    runToEnd(onePlan());
    const auto& events = faultyFileSystem->events;
    ASSERT_EQ(events.size(), 5u);
    EXPECT_TRUE(events[0].starts_with("write A/F/")) << events[0];
    EXPECT_TRUE(events[1].starts_with("write A/F/")) << events[1];
    EXPECT_EQ(std::vector(events.begin() + 2, events.end()),
              (std::vector<std::string>{"flush", "write Export Report.md", "flush"}));
}

TEST_F(Finish, AnExistingReportFileIsNotReplaced) {
    // The volume the fake attach will mount already holds a report.
    touch(root() / "volumes" / "volume-1" / "Export Report.md");
    { std::ofstream(root() / "volumes" / "volume-1" / "Export Report.md") << "someone else's"; }
    runToEnd(onePlan());
    ExportModel& m = model();
    EXPECT_EQ(m.step(), Step::report);
    ASSERT_TRUE(m.report());
    EXPECT_EQ(m.report()->complete.size(), 2u);
    ASSERT_TRUE(m.errorMessage());
    EXPECT_TRUE(m.errorMessage()->starts_with("The report couldn't be saved: ")) << *m.errorMessage();
    EXPECT_FALSE(m.reportURL());
    EXPECT_EQ(contentOf(root() / "volumes" / "volume-1" / "Export Report.md"), "someone else's");
    EXPECT_TRUE(std::filesystem::is_empty(temporary()));
}

TEST_F(Finish, EjectSucceeds) {
    runToEnd(onePlan());
    ExportModel& m = model();
    const auto mount = *m.mountPoint();
    m.ejectImage();
    EXPECT_TRUE(m.ejecting());
    waitForIdle();
    EXPECT_FALSE(m.ejecting());
    EXPECT_TRUE(m.ejected());
    EXPECT_EQ(diskImage->detached, std::vector<std::string>{mount.string()});
    // The report stays where it was, inside the now closed volume.
    EXPECT_EQ(m.mountPoint(), mount);
    EXPECT_EQ(m.reportURL(), mount / "Export Report.md");
}

TEST_F(Finish, EjectFailureShowsTheMessageAndMayBeTriedAgain) {
    runToEnd(onePlan());
    ExportModel& m = model();
    diskImage->detachError = std::make_exception_ptr(DiskImage::Failure::failed("eject", "unknown error"));
    m.ejectImage();
    waitForIdle();
    EXPECT_FALSE(m.ejected());
    EXPECT_EQ(m.errorMessage(), "Couldn't eject the disk image: unknown error");
    EXPECT_FALSE(m.errorIsPermission());
    EXPECT_TRUE(m.mountPoint());

    diskImage->detachError = nullptr;
    m.ejectImage();
    waitForIdle();
    EXPECT_TRUE(m.ejected());
    EXPECT_EQ(diskImage->detached.size(), 2u);
}

std::exception_ptr busyDetach() {
    return std::make_exception_ptr(DiskImage::Failure::failed("eject", "couldn't unmount \"disk4\" - Resource busy"));
}

TEST_F(Finish, ABusyEjectIsTriedAgainAfterAPauseOnTheModelsClock) {
    runToEnd(onePlan());
    ExportModel& m = model();
    const auto mount = *m.mountPoint();
    clock->sleeps.clear();
    diskImage->detachErrors = {busyDetach(), busyDetach()};
    m.ejectImage();
    waitForIdle();
    EXPECT_TRUE(m.ejected());
    EXPECT_FALSE(m.ejecting());
    EXPECT_FALSE(m.errorMessage());
    EXPECT_EQ(diskImage->detached, std::vector<std::string>(3, mount.string()));
    EXPECT_EQ(clock->sleeps, std::vector<std::chrono::milliseconds>(2, ExportModel::ejectPause));
}

TEST_F(Finish, AnEjectBusyAtEveryAttemptShowsTheFailureAndMayBeTriedAgain) {
    runToEnd(onePlan());
    ExportModel& m = model();
    clock->sleeps.clear();
    diskImage->detachError = busyDetach();
    m.ejectImage();
    waitForIdle();
    EXPECT_FALSE(m.ejected());
    EXPECT_FALSE(m.ejecting());
    EXPECT_EQ(m.errorMessage(), "Couldn't eject the disk image: couldn't unmount \"disk4\" - Resource busy");
    EXPECT_EQ(diskImage->detached.size(), static_cast<std::size_t>(ExportModel::ejectAttempts));
    EXPECT_EQ(clock->sleeps.size(), static_cast<std::size_t>(ExportModel::ejectAttempts - 1));
    EXPECT_TRUE(m.mountPoint());

    diskImage->detachError = nullptr;
    m.ejectImage();
    waitForIdle();
    EXPECT_TRUE(m.ejected());
}

TEST_F(Finish, ARetryThatFindsTheVolumeGoneCountsAsEjectedOnlyWhenItIsGone) {
    const auto nothingThere = [] {
        return std::make_exception_ptr(
            DiskImage::Failure::failed("eject", "detach failed - No such file or directory"));
    };
    struct Case {
        const char* name;
        std::deque<std::exception_ptr> failures;
        bool volumeGone;
        bool ejected;
    };
    const Case cases[] = {
        // The busy attempt unmounted the volume and failed to eject its device.
        {"busy, then gone", {busyDetach(), nothingThere()}, true, true},
        {"busy, then nothing there, but the mount point is still there", {busyDetach(), nothingThere()}, false, false},
        // A first answer of "nothing there" is a failure like any other.
        {"nothing there at once", {nothingThere()}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (hasModel()) {
            model().startOver();
            model().setStep(Step::destination);
        }
        runToEnd(onePlan());
        ExportModel& m = model();
        if (c.volumeGone) {
            std::filesystem::remove_all(*m.mountPoint());
        }
        diskImage->detachErrors = c.failures;
        m.ejectImage();
        waitForIdle();
        EXPECT_EQ(m.ejected(), c.ejected);
        EXPECT_EQ(m.errorMessage().has_value(), !c.ejected);
        if (!c.ejected) {
            EXPECT_EQ(m.errorMessage(), "Couldn't eject the disk image: detach failed - No such file or directory");
        }
        EXPECT_TRUE(diskImage->detachErrors.empty());
    }
}

TEST_F(Finish, ASecondEjectWhileOneRunsIsRefused) {
    runToEnd(onePlan());
    diskImage->detachGate.close();
    ExportModel& m = model();
    m.ejectImage();
    ASSERT_TRUE(waitUntil([&] { return diskImage->detachGate.hasWaiters(); }));
    m.ejectImage();
    diskImage->detachGate.open();
    waitForIdle();
    EXPECT_EQ(diskImage->detached.size(), 1u);
    EXPECT_TRUE(m.ejected());
}

TEST_F(Finish, ALateEjectDoesNotLandAfterStartOver) {
    runToEnd(onePlan());
    diskImage->detachGate.close();
    diskImage->detachError = std::make_exception_ptr(DiskImage::Failure::failed("eject", "busy"));
    ExportModel& m = model();
    m.ejectImage();
    ASSERT_TRUE(waitUntil([&] { return diskImage->detachGate.hasWaiters(); }));
    m.startOver();
    EXPECT_FALSE(m.ejecting());
    diskImage->detachGate.open();
    waitForIdle();
    EXPECT_FALSE(m.errorMessage());
    EXPECT_FALSE(m.ejected());
    EXPECT_EQ(m.step(), Step::welcome);
}

TEST_F(Finish, EjectWithoutAnImageDoesNothing) {
    destination = Destination::folder;
    runToEnd(onePlan());
    model().ejectImage();
    EXPECT_FALSE(model().ejecting());
    EXPECT_TRUE(diskImage->detached.empty());
}

TEST_F(Finish, StartOverResetsTheRunAndKeepsTheChoices) {
    runToEnd(onePlan());
    ExportModel& m = model();
    m.setIncludeRecentlyDeleted(true);
    m.setErrorMessage("something");
    const auto lastDirectory = m.lastDirectory();
    ASSERT_TRUE(lastDirectory);
    const auto mount = *m.mountPoint();

    m.startOver();
    EXPECT_EQ(m.step(), Step::welcome);
    EXPECT_FALSE(m.location());
    EXPECT_TRUE(m.warnings().empty());
    EXPECT_TRUE(m.password().view().empty());
    EXPECT_TRUE(m.passwordAgain().view().empty());
    EXPECT_FALSE(m.plan());
    EXPECT_FALSE(m.report());
    EXPECT_FALSE(m.exportRoot());
    EXPECT_FALSE(m.mountPoint());
    EXPECT_FALSE(m.ejected());
    EXPECT_EQ(m.done(), 0);
    EXPECT_EQ(m.total(), 0);
    EXPECT_TRUE(m.currentFolder().empty());
    EXPECT_FALSE(m.stopRequested());
    EXPECT_FALSE(m.errorMessage());
    EXPECT_FALSE(m.errorIsPermission());
    EXPECT_FALSE(m.reportURL());
    // Kept for the next export.
    EXPECT_EQ(m.destination(), Destination::encryptedImage);
    EXPECT_TRUE(m.includeRecentlyDeleted());
    EXPECT_EQ(m.lastDirectory(), lastDirectory);
    // The image stays mounted; nothing on disk is touched.
    EXPECT_TRUE(diskImage->detached.empty());
    EXPECT_TRUE(std::filesystem::exists(mount / "Export Report.md"));
}

TEST_F(Finish, TheNextExportAfterStartOverStartsClean) {
    runToEnd(onePlan());
    model().ejectImage();
    waitForIdle();
    ASSERT_TRUE(model().ejected());
    model().startOver();
    model().setStep(Step::destination);
    runToEnd(onePlan());
    EXPECT_FALSE(model().ejected());
    EXPECT_EQ(model().mountPoint(), root() / "volumes" / "volume-2");
    EXPECT_EQ(model().location(), desktop() / "Export 2024-03-07 0915.sparseimage");
}

} // namespace
} // namespace quillmere::testing
