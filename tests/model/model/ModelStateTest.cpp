// Fields, steps, passwords, errors and the choice of the export location.
#include "ModelFixture.h"

#include "tools/DiskImage.h"
#include "tools/NotesBridge.h"

#include <unicode/locid.h>

#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

namespace quillmere::testing {
namespace {

using Step = ExportModel::Step;
using Destination = ExportModel::Destination;

class ModelState : public ModelFixture {};

TEST_F(ModelState, StartsOnWelcomeWithTheImageAndCannotScan) {
    ExportModel& m = model();
    EXPECT_EQ(m.step(), Step::welcome);
    EXPECT_EQ(m.destination(), Destination::encryptedImage);
    EXPECT_TRUE(m.password().view().empty());
    EXPECT_FALSE(m.includeRecentlyDeleted());
    EXPECT_FALSE(m.location());
    EXPECT_TRUE(m.warnings().empty());
    EXPECT_FALSE(m.scanning());
    EXPECT_FALSE(m.plan());
    EXPECT_EQ(m.done(), 0);
    EXPECT_EQ(m.total(), 0);
    EXPECT_FALSE(m.report());
    EXPECT_FALSE(m.exportRoot());
    EXPECT_FALSE(m.mountPoint());
    EXPECT_FALSE(m.errorMessage());
    EXPECT_FALSE(m.errorIsPermission());
    EXPECT_FALSE(m.lastDirectory());
    EXPECT_FALSE(m.reportURL());
    EXPECT_FALSE(m.canScan());
}

TEST_F(ModelState, SettersSignalOnlyRealChanges) {
    ExportModel& m = model();
    int step = 0;
    int any = 0;
    QObject::connect(&m, &ExportModel::stepChanged, [&] { ++step; });
    QObject::connect(&m, &ExportModel::changed, [&] { ++any; });
    m.setStep(Step::destination);
    m.setStep(Step::destination);
    EXPECT_EQ(step, 1);
    EXPECT_EQ(any, 1);
    int password = 0;
    QObject::connect(&m, &ExportModel::passwordChanged, [&] { ++password; });
    m.setPassword(Secret("secret"));
    m.setPassword(Secret("secret"));
    EXPECT_EQ(password, 1);
}

// The passwords reach the model as Secrets, never as plain text: a caller
// that holds one as a string does not compile.
static_assert(!std::is_invocable_v<decltype(&ExportModel::setPassword), ExportModel&, std::string_view>);
static_assert(!std::is_invocable_v<decltype(&ExportModel::setPasswordAgain), ExportModel&, const std::string&>);
static_assert(std::is_same_v<decltype(std::declval<const ExportModel&>().password()), const Secret&>);
static_assert(!std::is_convertible_v<std::string_view, Secret>);

struct PasswordCase {
    const char* label;
    Destination destination;
    std::string password;
    std::string again;
    std::optional<std::string> problem;
};

std::string repeat(std::string_view text, int times) {
    std::string result;
    for (int i = 0; i < times; ++i) {
        result += text;
    }
    return result;
}

TEST_F(ModelState, PasswordRules) {
    const std::string tooShort = "The password is too short.";
    const std::string mismatch = "The passwords don't match.";
    const std::string eAcute = "e\xCC\x81";                          // e + combining acute accent
    const std::string thumbsUp = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"; // thumbs up + medium skin tone
    const std::string cafeComposed = "caf\xC3\xA9";
    const std::string cafeDecomposed = "cafe\xCC\x81";
    const std::vector<PasswordCase> cases = {
        {"7 characters", Destination::encryptedImage, "1234567", "1234567", tooShort},
        {"7 characters, other repetition", Destination::encryptedImage, "1234567", "x", tooShort},
        {"empty", Destination::encryptedImage, "", "", tooShort},
        {"8 characters differing", Destination::encryptedImage, "12345678", "12345679", mismatch},
        {"8 characters equal", Destination::encryptedImage, "12345678", "12345678", std::nullopt},
        {"longer equal", Destination::encryptedImage, "correct horse battery", "correct horse battery", std::nullopt},
        {"seven accented letters are 14 code points", Destination::encryptedImage, repeat(eAcute, 7), repeat(eAcute, 7),
         tooShort},
        {"eight accented letters", Destination::encryptedImage, repeat(eAcute, 8), repeat(eAcute, 8), std::nullopt},
        {"seven emoji with modifiers", Destination::encryptedImage, repeat(thumbsUp, 7), repeat(thumbsUp, 7), tooShort},
        {"eight emoji with modifiers", Destination::encryptedImage, repeat(thumbsUp, 8), repeat(thumbsUp, 8),
         std::nullopt},
        {"canonically equivalent", Destination::encryptedImage, repeat(cafeDecomposed, 2), repeat(cafeComposed, 2),
         std::nullopt},
        {"folder, empty", Destination::folder, "", "", std::nullopt},
        {"folder, differing", Destination::folder, "12345678", "other", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ExportModel& m = model();
        m.setDestination(c.destination);
        m.setPassword(Secret(c.password));
        m.setPasswordAgain(Secret(c.again));
        EXPECT_EQ(m.passwordProblem(), c.problem);
    }
}

TEST_F(ModelState, CanScanNeedsLocationGoodPasswordsAndNoScan) {
    ExportModel& m = model();
    m.setPassword(Secret("12345678"));
    m.setPasswordAgain(Secret("12345678"));
    EXPECT_FALSE(m.canScan());
    m.setLocation(desktop() / "Export.sparseimage");
    EXPECT_TRUE(m.canScan());
    m.setPasswordAgain(Secret("1234567x"));
    EXPECT_FALSE(m.canScan());
    m.setPasswordAgain(Secret("12345678"));
    m.setScanning(true);
    EXPECT_FALSE(m.canScan());
}

TEST_F(ModelState, ChangingTheDestinationClearsLocationAndWarnings) {
    ExportModel& m = model();
    location->answer = [](const std::string&, bool) { return std::vector<std::string>{"a warning"}; };
    chooseValidLocation();
    ASSERT_TRUE(m.location());
    ASSERT_EQ(m.warnings().size(), 1u);

    m.setDestination(Destination::encryptedImage); // the one already selected
    EXPECT_TRUE(m.location());
    EXPECT_EQ(m.warnings().size(), 1u);

    m.setDestination(Destination::folder);
    EXPECT_FALSE(m.location());
    EXPECT_TRUE(m.warnings().empty());
    EXPECT_FALSE(m.canScan());
}

TEST_F(ModelState, BackMovesOneStepAndClearsTheError) {
    struct Case {
        Step from;
        Step to;
    };
    for (auto [from, to] : std::vector<Case>{{Step::scan, Step::destination},
                                             {Step::destination, Step::welcome},
                                             {Step::welcome, Step::welcome},
                                             {Step::extract, Step::extract},
                                             {Step::report, Step::report}}) {
        ExportModel& m = model();
        m.setStep(from);
        m.setErrorMessage("boom");
        m.back();
        EXPECT_EQ(m.step(), to);
        EXPECT_FALSE(m.errorMessage());
    }
}

TEST_F(ModelState, BackFromScanKeepsPlanLocationAndPasswords) {
    ExportModel& m = model();
    chooseValidLocation();
    m.setStep(Step::scan);
    m.setPlan(ExportPlan());
    m.back();
    EXPECT_EQ(m.step(), Step::destination);
    EXPECT_TRUE(m.plan());
    EXPECT_TRUE(m.location());
    EXPECT_EQ(m.password().view(), "correct horse");
}

TEST_F(ModelState, ShowErrorMarksOnlyTheMissingPermission) {
    ExportModel& m = model();
    m.showError(NotesBridge::Failure::notAuthorized());
    EXPECT_EQ(m.errorMessage(), std::string(NotesBridge::Failure::notAuthorized().what()));
    EXPECT_TRUE(m.errorIsPermission());

    m.showError(NotesBridge::Failure::notesNotRunning());
    EXPECT_EQ(m.errorMessage(), "Notes isn't open. Open Notes and keep it open while Quillmere works.");
    EXPECT_FALSE(m.errorIsPermission());

    m.showError(DiskImage::Failure::failed("open", "attach failed - Authentication error"));
    EXPECT_EQ(m.errorMessage(), "Couldn't open the disk image: attach failed - Authentication error");

    std::system_error fileError(std::make_error_code(std::errc::permission_denied));
    m.showError(std::make_exception_ptr(fileError));
    EXPECT_EQ(m.errorMessage(), std::string(fileError.what()));
    EXPECT_FALSE(m.errorIsPermission());

    // Dismissing the banner keeps the mark.
    m.showError(NotesBridge::Failure::notAuthorized());
    m.setErrorMessage(std::nullopt);
    EXPECT_TRUE(m.errorIsPermission());
}

TEST_F(ModelState, DateStampUsesTheFixedPatternAndAsciiDigits) {
    EXPECT_EQ(ExportModel::dateStamp(localTime(2024, 3, 7, 9, 15)), "2024-03-07 0915");
    EXPECT_EQ(ExportModel::dateStamp(localTime(2023, 12, 31, 23, 59)), "2023-12-31 2359");
    // The user's locale doesn't change the stamp: no other digits, no other calendar.
    icu::Locale previous = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("ar_EG@calendar=islamic"), status);
    EXPECT_EQ(ExportModel::dateStamp(localTime(2024, 3, 7, 9, 15)), "2024-03-07 0915");
    icu::Locale::setDefault(previous, status);
}

TEST_F(ModelState, FreshLocation) {
    ExportModel& m = model();
    clock->current = localTime(2024, 3, 7, 9, 15);
    struct Case {
        const char* label;
        std::vector<std::string> existing;
        std::string chosen;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"nothing there", {}, "Backup", "Backup"},
        {"existing folder gets the stamp", {"Backup"}, "Backup", "Backup 2024-03-07 0915"},
        {"the whole date is replaced", {"Backup 2023-01-02"}, "Backup 2023-01-02", "Backup 2024-03-07 0915"},
        {"date and time replaced", {"Backup 2023-01-02 1200"}, "Backup 2023-01-02 1200", "Backup 2024-03-07 0915"},
        {"a date not at the end stays",
         {"2023-01-02 Backup"},
         "2023-01-02 Backup",
         "2023-01-02 Backup 2024-03-07 0915"},
        {"a dot splits like a file name", {"My.Notes"}, "My.Notes", "My 2024-03-07 0915.Notes"},
        {"the same minute counts up",
         {"Notes Export 2024-03-07 0915"},
         "Notes Export 2024-03-07 0915",
         "Notes Export 2024-03-07 0915 2"},
        {"the counter goes on",
         {"Notes Export 2024-03-07 0915", "Notes Export 2024-03-07 0915 2"},
         "Notes Export 2024-03-07 0915",
         "Notes Export 2024-03-07 0915 3"},
        {"an image keeps its extension",
         {"Notes Export 2024-03-07 0915.sparseimage"},
         "Notes Export 2024-03-07 0915.sparseimage",
         "Notes Export 2024-03-07 0915 2.sparseimage"},
        {"the counter is added to the stamped name, not the last candidate",
         {"Backup", "Backup 2024-03-07 0915", "Backup 2024-03-07 0915 2"},
         "Backup",
         "Backup 2024-03-07 0915 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TemporaryDirectory place;
        for (const auto& name : c.existing) {
            std::filesystem::create_directory(place.path() / name);
        }
        EXPECT_EQ(m.freshLocation(place.path() / c.chosen), place.path() / c.expected);
    }
}

TEST_F(ModelState, FreshLocationCountsADanglingLinkAsTaken) {
    ExportModel& m = model();
    TemporaryDirectory place;
    std::filesystem::create_symlink(root() / "elsewhere" / "target", place.path() / "Backup");
    std::filesystem::create_symlink(root() / "elsewhere" / "other", place.path() / "Backup 2024-03-07 0915");
    EXPECT_EQ(m.freshLocation(place.path() / "Backup"), place.path() / "Backup 2024-03-07 0915 2");
}

TEST_F(ModelState, UseLocationAdoptsAFreshNameAndRemembersTheDirectory) {
    ExportModel& m = model();
    m.setDestination(Destination::folder);
    std::filesystem::create_directory(desktop() / "Backup");
    m.setErrorMessage("old");
    m.useLocation(desktop() / "Backup");
    EXPECT_EQ(m.location(), desktop() / "Backup 2024-03-07 0915");
    EXPECT_EQ(m.lastDirectory(), desktop());
    EXPECT_FALSE(m.errorMessage());
    EXPECT_TRUE(std::filesystem::is_empty(desktop() / "Backup"));
}

TEST_F(ModelState, UseLocationGivesTheImageItsExtension) {
    struct Case {
        Destination destination;
        std::string chosen;
        std::string expected;
    };
    for (const auto& c : std::vector<Case>{{Destination::encryptedImage, "Notes", "Notes.sparseimage"},
                                           {Destination::encryptedImage, "Notes.sparseimage", "Notes.sparseimage"},
                                           {Destination::encryptedImage, "Notes.SparseImage", "Notes.SparseImage"},
                                           {Destination::encryptedImage, "Notes.dmg", "Notes.dmg.sparseimage"},
                                           {Destination::folder, "Notes", "Notes"}}) {
        SCOPED_TRACE(c.chosen);
        ExportModel& m = model();
        m.setDestination(c.destination);
        m.useLocation(desktop() / c.chosen);
        EXPECT_EQ(m.location(), desktop() / c.expected);
    }
}

TEST_F(ModelState, TheSavePanelProposesAFreshDefaultName) {
    ExportModel& m = model();
    panel->answer = std::nullopt;

    m.setDestination(Destination::folder);
    m.chooseLocation();
    ASSERT_EQ(panel->requests.size(), 1u);
    const SavePanelRequest& folder = panel->requests.back();
    EXPECT_EQ(folder.title, "Create the Export Folder");
    EXPECT_EQ(folder.message, "Quillmere creates a new folder with this name and puts the exported notes inside.");
    EXPECT_EQ(folder.prompt, "Choose");
    EXPECT_EQ(folder.directory, desktop());
    EXPECT_EQ(folder.proposedName, "Notes Export 2024-03-07 0915");
    EXPECT_FALSE(folder.allowedExtension);
    EXPECT_TRUE(folder.canCreateDirectories);
    EXPECT_FALSE(folder.extensionHidden);

    m.setDestination(Destination::encryptedImage);
    touch(desktop() / "Notes Export 2024-03-07 0915.sparseimage");
    m.chooseLocation();
    const SavePanelRequest& image = panel->requests.back();
    EXPECT_EQ(image.title, "Save the Encrypted Disk Image");
    EXPECT_EQ(image.message, "Quillmere creates a new encrypted disk image here and puts the exported notes inside.");
    EXPECT_EQ(image.proposedName, "Notes Export 2024-03-07 0915 2.sparseimage");
    EXPECT_EQ(image.allowedExtension, "sparseimage");

    // A cancelled panel changes nothing.
    EXPECT_FALSE(m.location());
    EXPECT_FALSE(m.lastDirectory());
}

TEST_F(ModelState, TheSavePanelStartsInTheLastDirectoryElseDesktopElseHome) {
    ExportModel& m = model();
    platform->desktop = std::nullopt;
    m.chooseLocation();
    EXPECT_EQ(panel->requests.back().directory, root() / "home");

    std::filesystem::create_directory(root() / "chosen");
    panel->answer = root() / "chosen" / "My Export";
    m.chooseLocation();
    EXPECT_EQ(m.location(), root() / "chosen" / "My Export.sparseimage");
    panel->answer = std::nullopt;
    m.chooseLocation();
    EXPECT_EQ(panel->requests.back().directory, root() / "chosen");
}

TEST_F(ModelState, APanelThatClosesAfterTheModelIsGoneDoesNothing) {
    panel->hold = true;
    model().chooseLocation();
    destroyModel();
    ASSERT_TRUE(panel->held);
    panel->held(desktop() / "Late");
    EXPECT_FALSE(std::filesystem::exists(desktop() / "Late.sparseimage"));
}

TEST_F(ModelState, TheLocationCheckStoresItsWarnings) {
    ExportModel& m = model();
    location->answer = [](const std::string& path, bool isImage) {
        return std::vector<std::string>{path + (isImage ? " image" : " folder")};
    };
    m.useLocation(desktop() / "A");
    ASSERT_TRUE(waitUntil([&] { return m.idle(); }));
    EXPECT_EQ(m.warnings(), std::vector<std::string>{(desktop() / "A.sparseimage").string() + " image"});
    ASSERT_EQ(location->calls.size(), 1u);
    EXPECT_TRUE(location->calls[0].second);
}

TEST_F(ModelState, ALateLocationCheckIsDropped) {
    ExportModel& m = model();
    location->answer = [](const std::string& path, bool) { return std::vector<std::string>{path}; };
    Gate first;
    location->gates = {&first};
    m.useLocation(desktop() / "A");
    m.useLocation(desktop() / "B");
    ASSERT_TRUE(waitUntil([&] { return !m.warnings().empty(); }));
    first.open();
    ASSERT_TRUE(waitUntil([&] { return m.idle(); }));
    EXPECT_EQ(m.warnings(), std::vector<std::string>{(desktop() / "B.sparseimage").string()});
}

TEST_F(ModelState, TheSameLocationForTheOtherDestinationDoesNotTakeTheOlderAnswer) {
    ExportModel& m = model();
    location->answer = [](const std::string&, bool isImage) {
        return std::vector<std::string>{isImage ? "image answer" : "folder answer"};
    };
    Gate imageCheck;
    location->gates = {&imageCheck};
    m.useLocation(desktop() / "Same.sparseimage"); // the image's check waits
    m.setDestination(Destination::folder);
    m.useLocation(desktop() / "Same.sparseimage"); // the same path, now as a folder
    ASSERT_TRUE(waitUntil([&] { return !m.warnings().empty(); }));
    imageCheck.open();
    ASSERT_TRUE(waitUntil([&] { return m.idle(); }));
    EXPECT_EQ(m.warnings(), std::vector<std::string>{"folder answer"});
}

TEST_F(ModelState, ACheckAnsweringAfterTheLocationWasClearedIsDropped) {
    ExportModel& m = model();
    location->answer = [](const std::string&, bool) { return std::vector<std::string>{"late"}; };
    Gate gate;
    location->gates = {&gate};
    m.useLocation(desktop() / "A");
    m.setDestination(Destination::folder);
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return m.idle(); }));
    EXPECT_TRUE(m.warnings().empty());
}

TEST_F(ModelState, ACheckAnsweringAfterTheModelIsGoneIsHarmless) {
    Gate gate;
    location->gates = {&gate};
    model().useLocation(desktop() / "A");
    ASSERT_TRUE(waitUntil([&] { return gate.hasWaiters(); }));
    destroyModel();
    gate.open();
    SUCCEED();
}

} // namespace
} // namespace quillmere::testing
