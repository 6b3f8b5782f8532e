// MANUAL, macOS only, off by default (-DQUILLMERE_MANUAL_TESTS=ON): drives
// this Mac's real Notes, script host and disk-image tool. The first run asks
// for the Automation permission to control Notes; answer it, then run again.
// It reads Notes only, and makes one small encrypted image in a temporary
// folder, which it ejects and removes.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "../tools/ToolTestSupport.h"
#include "tools/Clock.h"
#include "tools/DiskImage.h"
#include "tools/NotesBridge.h"
#include "tools/PlatformServices.h"
#include "tools/Secret.h"
#include "tools/ToolPaths.h"

namespace quillmere {
namespace {

TEST(RealMacTools, NotesStartsAndTheScanAnswers) {
    const auto platform = makePlatformServices(QUILLMERE_BIN_DIR);
    ASSERT_TRUE(platform->applicationLocation(NotesBridge::notesBundleIdentifier).has_value());
    SystemClock clock;
    testing::await(NotesBridge::ensureNotesRunning(*platform, clock), std::chrono::minutes(2));
    EXPECT_TRUE(platform->isApplicationRunning(NotesBridge::notesBundleIdentifier));
    // The scripts from the build tree, run by the system's script host.
    ToolPaths paths = ToolPaths::forApplication(QUILLMERE_BIN_DIR);
    paths.resources = std::string(QUILLMERE_BIN_DIR) + "/Resources";
    const ScanResult scan = testing::await(NotesBridge::scan(NotesBridge::Setup{paths.scriptHost, paths.resources}),
                                           std::chrono::minutes(10));
    EXPECT_FALSE(scan.accounts.empty());
}

TEST(RealMacTools, AnEncryptedImageIsCreatedOpenedAndEjected) {
    const ToolPaths paths = ToolPaths::forApplication(QUILLMERE_BIN_DIR);
    ASSERT_EQ(paths.diskImageTool, "/usr/bin/hdiutil");
    testing::TemporaryDirectory folder;
    const std::string image = (folder.path() / "Manual Test.sparseimage").string();
    const std::string password = "manual test p\xC3\xA4ssword";
    testing::await(DiskImage::create(paths.diskImageTool, image, "Manual Test", Secret(password)),
                   std::chrono::minutes(2));
    const std::string mounted =
        testing::await(DiskImage::attach(paths.diskImageTool, image, Secret(password)), std::chrono::minutes(2));
    EXPECT_TRUE(std::filesystem::is_directory(mounted)) << mounted;
    testing::await(DiskImage::detach(paths.diskImageTool, mounted), std::chrono::minutes(2));
    EXPECT_FALSE(std::filesystem::exists(mounted));
    // A wrong password is refused with the tool's own words.
    try {
        testing::await(DiskImage::attach(paths.diskImageTool, image, Secret("wrong")), std::chrono::minutes(2));
        FAIL() << "a wrong password opened the image";
    } catch (const DiskImage::Failure& failure) {
        EXPECT_EQ(failure.kind(), DiskImage::Failure::Kind::failed);
    }
}

} // namespace
} // namespace quillmere
