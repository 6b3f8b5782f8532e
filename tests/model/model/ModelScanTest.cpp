// The scan and the privacy settings link.
#include "ModelFixture.h"

#include "tools/NotesBridge.h"

namespace quillmere::testing {
namespace {

using Step = ExportModel::Step;

ScanResult sampleScan() {
    ScanResult scan;
    ScanAccount account{"acc", "iCloud", {}};
    account.folders.push_back(ScanFolder{"f1", "Notes", std::nullopt, {{"n1", false}, {"n2", true}}, 0, std::nullopt});
    account.folders.push_back(ScanFolder{"f2", "Recently Deleted", std::nullopt, {{"n3", false}}, 0, std::nullopt});
    scan.accounts.push_back(account);
    return scan;
}

class ModelScan : public ModelFixture {
protected:
    void SetUp() override {
        notes->scanResult = sampleScan();
        chooseValidLocation();
        model().setStep(Step::destination);
    }
    void waitForScan() {
        ASSERT_TRUE(waitUntil([&] { return model().idle(); }));
    }
};

TEST_F(ModelScan, ASuccessfulScanBuildsThePlan) {
    ExportModel& m = model();
    std::vector<bool> scanningSeen;
    QObject::connect(&m, &ExportModel::scanningChanged, [&] { scanningSeen.push_back(m.scanning()); });
    m.scanNotes();
    EXPECT_EQ(m.step(), Step::scan);
    EXPECT_TRUE(m.scanning());
    waitForScan();
    EXPECT_FALSE(m.scanning());
    EXPECT_EQ(scanningSeen, (std::vector<bool>{true, false}));
    ASSERT_TRUE(m.plan());
    EXPECT_EQ(*m.plan(), ExportPlan(sampleScan(), false));
    EXPECT_EQ(m.plan()->noteCount(), 2);
    EXPECT_FALSE(m.errorMessage());
    EXPECT_EQ(notes->ensureCalls, 1);
    EXPECT_EQ(notes->scanCalls, 1);
    // The scan leaves the destination choices alone.
    EXPECT_TRUE(m.location());
    EXPECT_EQ(m.password().view(), "correct horse");
}

TEST_F(ModelScan, IsRefusedWithoutLocationWithAPasswordProblemOrWhileScanning) {
    ExportModel& m = model();
    m.setPasswordAgain(Secret("different"));
    m.scanNotes();
    EXPECT_EQ(m.step(), Step::destination);
    EXPECT_FALSE(m.scanning());

    m.setPasswordAgain(Secret("correct horse"));
    m.setDestination(ExportModel::Destination::folder); // clears the location
    m.scanNotes();
    EXPECT_EQ(m.step(), Step::destination);

    chooseValidLocation();
    notes->scanGate.close();
    m.scanNotes();
    m.scanNotes();
    ASSERT_TRUE(waitUntil([&] { return notes->scanGate.hasWaiters(); }));
    notes->scanGate.open();
    waitForScan();
    EXPECT_EQ(notes->scanCalls, 1);
}

TEST_F(ModelScan, FailuresShowTheirMessageAndLeaveNoPlan) {
    ExportModel& m = model();
    m.scanNotes();
    waitForScan();
    ASSERT_TRUE(m.plan());

    // Notes doesn't come up.
    notes->ensureError = std::make_exception_ptr(NotesBridge::Failure::notesNotRunning());
    m.scanNotes();
    EXPECT_FALSE(m.plan()); // dropped at the start
    waitForScan();
    EXPECT_FALSE(m.plan());
    EXPECT_FALSE(m.scanning());
    EXPECT_EQ(m.step(), Step::scan);
    EXPECT_EQ(m.errorMessage(), std::string(NotesBridge::Failure::notesNotRunning().what()));
    EXPECT_FALSE(m.errorIsPermission());
    EXPECT_EQ(notes->scanCalls, 1);

    // The permission is refused.
    notes->ensureError = nullptr;
    notes->scanError = std::make_exception_ptr(NotesBridge::Failure::notAuthorized());
    m.scanNotes();
    waitForScan();
    EXPECT_EQ(m.errorMessage(), std::string(NotesBridge::Failure::notAuthorized().what()));
    EXPECT_TRUE(m.errorIsPermission());

    // Another failure afterwards is no permission problem.
    notes->scanError = std::make_exception_ptr(NotesBridge::Failure::unreadableOutput("not JSON"));
    m.scanNotes();
    EXPECT_FALSE(m.errorMessage()); // cleared as the scan starts
    waitForScan();
    EXPECT_EQ(m.errorMessage(), "Quillmere couldn't read Notes' answer (not JSON).");
    EXPECT_FALSE(m.errorIsPermission());

    // Try again succeeds.
    notes->scanError = nullptr;
    m.scanNotes();
    waitForScan();
    EXPECT_TRUE(m.plan());
    EXPECT_FALSE(m.errorMessage());
}

TEST_F(ModelScan, RecentlyDeletedIsReadWhenTheAnswerArrives) {
    ExportModel& m = model();
    notes->scanGate.close();
    m.scanNotes();
    m.setIncludeRecentlyDeleted(true);
    ASSERT_TRUE(waitUntil([&] { return notes->scanGate.hasWaiters(); }));
    notes->scanGate.open();
    waitForScan();
    ASSERT_TRUE(m.plan());
    EXPECT_EQ(*m.plan(), ExportPlan(sampleScan(), true));
    EXPECT_EQ(m.plan()->noteCount(), 3);

    // Toggling it afterwards leaves the plan alone until the next scan.
    m.setIncludeRecentlyDeleted(false);
    EXPECT_EQ(m.plan()->noteCount(), 3);
}

TEST_F(ModelScan, AScanAnsweringAfterTheModelIsGoneIsHarmless) {
    notes->scanGate.close();
    model().scanNotes();
    ASSERT_TRUE(waitUntil([&] { return notes->scanGate.hasWaiters(); }));
    destroyModel();
    notes->scanGate.open();
    SUCCEED();
}

TEST_F(ModelScan, PrivacySettingsOpenTheAutomationPane) {
    model().openPrivacySettings();
    ASSERT_EQ(platform->openedURLs.size(), 1u);
    EXPECT_NE(platform->openedURLs[0].find("Privacy_Automation"), std::string::npos);
    EXPECT_EQ(model().step(), Step::destination);
}

} // namespace
} // namespace quillmere::testing
