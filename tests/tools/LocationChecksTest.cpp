#include "tools/LocationChecks.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "ToolTestSupport.h"
#include "tests/support/FakePlatform.h"

namespace quillmere {
namespace {

using testing::FakePlatform;
using testing::FakeTool;
using testing::TemporaryDirectory;
namespace fs = std::filesystem;

struct SyncCase {
    const char* name;
    std::string location; // "~" stands for the home directory
    std::optional<std::string> service;
};

void PrintTo(const SyncCase& c, std::ostream* out) {
    *out << c.name;
}

class SyncServiceCases : public ::testing::TestWithParam<SyncCase> {};

TEST_P(SyncServiceCases, NamesTheService) {
    const auto& c = GetParam();
    FakePlatform platform;
    platform.home = "/nonexistent-home/someone";
    std::string location = c.location;
    if (location.starts_with("~")) {
        location = platform.home + location.substr(1);
    }
    EXPECT_EQ(syncService(location, platform), c.service);
}

INSTANTIATE_TEST_SUITE_P(
    PathFamilies, SyncServiceCases,
    ::testing::Values(SyncCase{"ICloudDrive", "~/Library/Mobile Documents/com~apple~CloudDocs/Exports", "iCloud Drive"},
                      SyncCase{"ICloudDriveStorageItself", "~/Library/Mobile Documents", "iCloud Drive"},
                      SyncCase{"OneDrive", "~/Library/CloudStorage/OneDrive-Personal/Notes", "OneDrive"},
                      SyncCase{"GoogleDrive", "~/Library/CloudStorage/GoogleDrive-someone/My Drive", "Google Drive"},
                      SyncCase{"DropboxProvider", "~/Library/CloudStorage/Dropbox-Team/x", "Dropbox"},
                      SyncCase{"BoxProvider", "~/Library/CloudStorage/Box-Box/x", "Box"},
                      SyncCase{"OtherProvider", "~/Library/CloudStorage/SomeOtherProvider/x",
                               "a cloud storage service"},
                      SyncCase{"ProviderFolderItself", "~/Library/CloudStorage/OneDrive-Work", "OneDrive"},
                      SyncCase{"DoubledSlashes", "~/Library/CloudStorage//OneDrive-Work/x", "OneDrive"},
                      SyncCase{"DotsAreRemovedFirst", "~/Documents/../Library/./CloudStorage/Box/x", "Box"},
                      SyncCase{"DropboxOutsideCloudStorage", "/Volumes/Data/Dropbox", "Dropbox"},
                      SyncCase{"DropboxInsideAPath", "/Users/x/Work/Dropbox/Notes", "Dropbox"},
                      SyncCase{"NotDropbox", "/Users/x/MyDropboxCopy", std::nullopt},
                      SyncCase{"PlainFolder", "~/Documents/Notes Export", std::nullopt},
                      SyncCase{"OtherUsersICloud", "/Users/other/Library/Mobile Documents/x", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SyncService, AskTheUbiquityOfTheParentWhenNothingElseMatches) {
    FakePlatform platform;
    platform.home = "/nonexistent-home/someone";
    const std::string location = "/nonexistent-home/someone/Documents/Export";
    platform.ubiquity = [](std::string_view) { return std::optional<bool>(true); };
    EXPECT_EQ(syncService(location, platform), "iCloud Drive");
    EXPECT_EQ(platform.ubiquityQueries, std::vector<std::string>{"/nonexistent-home/someone/Documents"});
    platform.ubiquity = [](std::string_view) { return std::optional<bool>(); }; // the query fails
    EXPECT_EQ(syncService(location, platform), std::nullopt);
}

TEST(SyncService, LinkIntoICloudDriveStorageIsResolvedFirst) {
    TemporaryDirectory home;
    const fs::path storage = home.path() / "Library" / "Mobile Documents" / "com~apple~CloudDocs";
    fs::create_directories(storage);
    fs::create_directories(home.path() / "Desktop");
    fs::create_symlink(storage, home.path() / "Desktop" / "iCloud");
    FakePlatform platform;
    platform.home = home.path().string();
    EXPECT_EQ(syncService(home / "Desktop/iCloud/Notes Export", platform), "iCloud Drive");
    EXPECT_EQ(syncService(home / "Desktop/Notes Export", platform), std::nullopt);
}

TEST(SyncService, HomeReachedThroughALinkStillMatches) {
    TemporaryDirectory root;
    const fs::path real = root.path() / "real-home";
    fs::create_directories(real / "Library" / "CloudStorage" / "OneDrive-Personal");
    fs::create_symlink(real, root.path() / "home-link");
    FakePlatform platform;
    platform.home = (root.path() / "home-link").string();
    // The location arrives resolved (as a save panel gives it), the home as a link, or the other way round.
    EXPECT_EQ(syncService((real / "Library/CloudStorage/OneDrive-Personal/Notes").string(), platform), "OneDrive");
    platform.home = real.string();
    EXPECT_EQ(syncService(root / "home-link/Library/CloudStorage/OneDrive-Personal/Notes", platform), "OneDrive");
}

TEST(SyncService, CanonicallyEquivalentPathsMatch) {
    FakePlatform platform;
    platform.home = "/nonexistent-home/Jose\xCC\x81"; // decomposed é
    EXPECT_EQ(syncService("/nonexistent-home/Jos\xC3\xA9/Library/Mobile Documents/x", platform),
              "iCloud Drive"); // composed
    platform.home = "/nonexistent-home/Ren\xC3\xA9";
    EXPECT_EQ(syncService("/nonexistent-home/Rene\xCC\x81/Library/CloudStorage/Box/x", platform), "Box");
}

TEST(FileVault, AnswersFromTheOutput) {
    const std::vector<std::pair<std::string, FileVaultState>> cases{
        {"true\n", FileVaultState::on},
        {"  false\r\n", FileVaultState::off},
        {"", FileVaultState::undetermined},
        {"True\n", FileVaultState::undetermined},
        {"truefalse", FileVaultState::undetermined},
        {"\xFF\xFEtrue", FileVaultState::undetermined},
        {"FileVault is On.\n", FileVaultState::undetermined},
    };
    for (const auto& [output, state] : cases) {
        EXPECT_EQ(fileVaultStateFromOutput(testing::bytes(output)), state) << output;
    }
}

TEST(FileVault, RunsTheQueryAndIgnoresTheStatus) {
    FakeTool on("printf '%s\\n' \"$@\" > \"$FAKE/argv\"; echo true");
    EXPECT_EQ(testing::await(fileVaultState(on.path())), FileVaultState::on);
    EXPECT_EQ(on.lines("argv"), std::vector<std::string>{"isactive"});
    FakeTool off("echo false; exit 1");
    EXPECT_EQ(testing::await(fileVaultState(off.path())), FileVaultState::off);
    FakeTool garbage("head -c 1000 /dev/urandom; echo oops >&2; exit 2");
    EXPECT_EQ(testing::await(fileVaultState(garbage.path())), FileVaultState::undetermined);
    EXPECT_EQ(testing::await(fileVaultState("/nonexistent/fdesetup")), FileVaultState::undetermined);
}

TEST(LocationWarnings, SyncFirstThenFileVaultAndNoSyncTextForAnImage) {
    FakeTool off("echo false");
    FakePlatform platform;
    platform.home = "/nonexistent-home/someone";
    const std::string oneDrive = platform.home + "/Library/CloudStorage/OneDrive-Personal/Notes";
    EXPECT_EQ(testing::await(locationWarnings(oneDrive, false, off.path(), platform)),
              (std::vector<std::string>{"This location is synced by OneDrive, so the export will be uploaded there.",
                                        "FileVault is off, so the export isn't encrypted on this Mac's disk."}));
    EXPECT_EQ(testing::await(locationWarnings(oneDrive, true, off.path(), platform)),
              std::vector<std::string>{"FileVault is off, so the export isn't encrypted on this Mac's disk."});

    FakeTool on("echo true");
    const std::string iCloud = platform.home + "/Library/Mobile Documents/com~apple~CloudDocs/Exports";
    EXPECT_EQ(testing::await(locationWarnings(iCloud, false, on.path(), platform)),
              std::vector<std::string>{"This location is in iCloud Drive, so the export will sync to iCloud like "
                                       "your other files there."});
    EXPECT_TRUE(testing::await(locationWarnings(iCloud, true, on.path(), platform)).empty());
    EXPECT_TRUE(
        testing::await(locationWarnings(platform.home + "/Documents/x", false, "/nonexistent", platform)).empty());
}

} // namespace
} // namespace quillmere
