#include "tools/DiskImage.h"

#include <system_error>

#include <plist/plist.h>

#include <gtest/gtest.h>

#include "ToolTestSupport.h"

namespace quillmere {
namespace {

using testing::FakeTool;
using Kind = DiskImage::Failure::Kind;

std::string plistXML(std::string_view entities) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\"><dict><key>system-entities</key><array>" +
           std::string(entities) + "</array></dict></plist>\n";
}

std::string entity(std::string_view devEntry, std::optional<std::string_view> mountPoint = std::nullopt) {
    std::string text = "<dict><key>content-hint</key><string>GUID_partition_scheme</string>"
                       "<key>dev-entry</key><string>" +
                       std::string(devEntry) + "</string>";
    if (mountPoint) {
        text += "<key>mount-point</key><string>" + std::string(*mountPoint) + "</string>";
    }
    return text + "</dict>";
}

DiskImage::AttachAnswer read(std::string_view plist) {
    return DiskImage::readAttachAnswer(testing::bytes(plist));
}

TEST(DiskImageAnswer, ThreeEntitiesOnlyTheLastMounted) {
    const auto answer =
        read(plistXML(entity("/dev/disk4") + entity("/dev/disk4s1") + entity("/dev/disk5s1", "/Volumes/Notes Export")));
    EXPECT_EQ(answer.mountPoint, "/Volumes/Notes Export");
    EXPECT_EQ(answer.deviceEntry, "/dev/disk4");
}

TEST(DiskImageAnswer, FirstOfTwoMountPointsWins) {
    const auto answer = read(plistXML(entity("/dev/disk4") + entity("/dev/disk4s1", "/Volumes/First") +
                                      entity("/dev/disk4s2", "/Volumes/Second")));
    EXPECT_EQ(answer.mountPoint, "/Volumes/First");
}

TEST(DiskImageAnswer, BinaryPropertyListIsReadToo) {
    plist_t root = plist_new_dict();
    plist_t entities = plist_new_array();
    plist_t first = plist_new_dict();
    plist_dict_set_item(first, "dev-entry", plist_new_string("/dev/disk6"));
    plist_t second = plist_new_dict();
    plist_dict_set_item(second, "dev-entry", plist_new_string("/dev/disk6s1"));
    plist_dict_set_item(second, "mount-point", plist_new_string("/Volumes/B\xC3\xA9nin"));
    plist_array_append_item(entities, first);
    plist_array_append_item(entities, second);
    plist_dict_set_item(root, "system-entities", entities);
    char* data = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(root, &data, &length);
    plist_free(root);
    ASSERT_NE(data, nullptr);
    const std::string binary(data, length);
    std::free(data);
    ASSERT_TRUE(binary.starts_with("bplist00"));
    EXPECT_EQ(read(binary).mountPoint, "/Volumes/B\xC3\xA9nin");
}

TEST(DiskImageAnswer, UnusableAnswersGiveNoMountPoint) {
    const std::vector<std::pair<const char*, std::string>> cases{
        {"empty", ""},
        {"not a property list", "hdiutil: attach: everything is fine"},
        {"truncated", plistXML(entity("/dev/disk4", "/Volumes/X")).substr(0, 200)},
        {"top level is an array", "<plist version=\"1.0\"><array><string>/Volumes/X</string></array></plist>"},
        {"no system-entities", "<plist version=\"1.0\"><dict><key>mount-point</key><string>/V</string></dict></plist>"},
        {"system-entities is a dictionary",
         "<plist version=\"1.0\"><dict><key>system-entities</key><dict><key>mount-point</key><string>/V</string>"
         "</dict></dict></plist>"},
        {"an entity that is not a dictionary", plistXML(entity("/dev/disk4", "/Volumes/X") + "<string>x</string>")},
        {"mount-point is not a string",
         plistXML("<dict><key>dev-entry</key><string>/dev/disk4</string><key>mount-point</key><integer>3</integer>"
                  "</dict>")},
        {"no entity mounted", plistXML(entity("/dev/disk4") + entity("/dev/disk4s1"))},
    };
    for (const auto& [name, plist] : cases) {
        EXPECT_FALSE(read(plist).mountPoint) << name;
    }
}

TEST(DiskImageFailure, MessagesAndDetails) {
    EXPECT_STREQ(DiskImage::Failure::noMountPoint().what(), "The disk image was created, but macOS didn't open it.");
    EXPECT_STREQ(DiskImage::Failure::failed("create", "create failed - File exists").what(),
                 "Couldn't create the disk image: create failed - File exists");
    const std::vector<std::pair<std::string, std::string>> details{
        {"hdiutil: attach failed - Authentication error\n", "attach failed - Authentication error"},
        {" \n\t", "unknown error"},
        {"", "unknown error"},
        // Trimmed first: the prefix loses its space and stays.
        {"hdiutil: ", "hdiutil:"},
        {"hdiutil: \n", "hdiutil:"},
        {"detach: hdiutil: couldn't unmount \"disk4\" - Resource busy",
         "detach: couldn't unmount \"disk4\" - Resource busy"},
        {"hdiutil: hdiutil: twice", "twice"},
    };
    for (const auto& [errorText, detail] : details) {
        EXPECT_EQ(DiskImage::failureDetail(errorText), detail) << errorText;
    }
}

// The three calls against a fake disk-image tool that records what it got.
class DiskImageTool : public ::testing::Test {
protected:
    static std::string answering(std::string_view extra) { return FakeTool::recordingBody() + std::string(extra); }
};

const std::string password = "p\xC3\xA4ssw\xC3\xB6rd \xE6\x97\xA5\xE6\x9C\xAC"; // "pässwörd 日本"

TEST_F(DiskImageTool, CreateSendsTheExactCommandLineAndThePasswordOnStandardInput) {
    FakeTool tool(answering("echo created"));
    testing::await(
        DiskImage::create(tool.path(), "/Users/x/Notes Export.sparseimage", "Notes Export", SecretBytes(password)));
    const std::vector<std::string> expected{"create",
                                            "-size",
                                            "500g",
                                            "-type",
                                            "SPARSE",
                                            "-fs",
                                            "APFS",
                                            "-volname",
                                            "Notes Export",
                                            "-encryption",
                                            "AES-256",
                                            "-stdinpass",
                                            "/Users/x/Notes Export.sparseimage"};
    EXPECT_EQ(tool.lines("argv"), expected);
    EXPECT_EQ(tool.read("stdin-kind"), "pipe\n");
    EXPECT_EQ(tool.read("stdin"), password); // exact bytes: no zero byte, no line end
    // Never on the command line or in the environment.
    EXPECT_EQ(tool.read("argv").find(password), std::string::npos);
    EXPECT_EQ(tool.read("env").find(password), std::string::npos);
}

TEST_F(DiskImageTool, EmptyPasswordIsZeroBytesThenEndOfInput) {
    FakeTool tool(answering(""));
    testing::await(DiskImage::create(tool.path(), "/x/a.sparseimage", "a", SecretBytes("")));
    EXPECT_EQ(tool.read("stdin-kind"), "pipe\n");
    EXPECT_EQ(tool.read("stdin"), "");
}

TEST_F(DiskImageTool, AttachOwnsItsFilesAndReturnsTheMountPoint) {
    FakeTool tool(answering("cat <<'EOF'\n" +
                            plistXML(entity("/dev/disk4") + entity("/dev/disk4s1", "/Volumes/Export")) + "EOF"));
    const std::string mountPoint =
        testing::await(DiskImage::attach(tool.path(), "/Users/x/Export.sparseimage", SecretBytes(password)));
    EXPECT_EQ(mountPoint, "/Volumes/Export");
    const std::vector<std::string> expected{"attach",  "-stdinpass", "-plist",
                                            "-owners", "on",         "/Users/x/Export.sparseimage"};
    EXPECT_EQ(tool.lines("argv"), expected);
    EXPECT_EQ(tool.read("stdin"), password);
}

TEST_F(DiskImageTool, DetachHasNoInput) {
    FakeTool tool(answering(""));
    testing::await(DiskImage::detach(tool.path(), "/Volumes/Export"));
    EXPECT_EQ(tool.lines("argv"), (std::vector<std::string>{"detach", "/Volumes/Export"}));
    EXPECT_EQ(tool.read("stdin-kind"), "other\n");
    EXPECT_EQ(tool.read("stdin"), "");
}

TEST_F(DiskImageTool, NonZeroStatusFailsWithTheVerbOfEachOperation) {
    FakeTool tool("echo 'hdiutil: '\"$1\"' failed - Authentication error' >&2; exit 1");
    auto messageOf = [](auto task) {
        try {
            testing::await(std::move(task));
        } catch (const DiskImage::Failure& failure) {
            EXPECT_EQ(failure.kind(), Kind::failed);
            return std::string(failure.what());
        }
        return std::string("no failure");
    };
    EXPECT_EQ(messageOf(DiskImage::create(tool.path(), "/x/a.sparseimage", "a", SecretBytes("pw"))),
              "Couldn't create the disk image: create failed - Authentication error");
    EXPECT_EQ(messageOf(DiskImage::attach(tool.path(), "/x/a.sparseimage", SecretBytes("pw"))),
              "Couldn't open the disk image: attach failed - Authentication error");
    EXPECT_EQ(messageOf(DiskImage::detach(tool.path(), "/Volumes/a")),
              "Couldn't eject the disk image: detach failed - Authentication error");
    FakeTool blank("echo '   ' >&2; exit 1");
    EXPECT_EQ(messageOf(DiskImage::detach(blank.path(), "/Volumes/a")), "Couldn't eject the disk image: unknown error");
}

TEST_F(DiskImageTool, AttachWithoutMountPointDetachesTheDeviceFirst) {
    // Each call appends its command line to "calls".
    FakeTool tool("echo \"$*\" >> \"$FAKE/calls\"\n"
                  "if [ \"$1\" = attach ]; then cat <<'EOF'\n" +
                  plistXML(entity("/dev/disk7") + entity("/dev/disk7s1")) + "EOF\nfi");
    try {
        testing::await(DiskImage::attach(tool.path(), "/x/a.sparseimage", SecretBytes("pw")));
        FAIL() << "expected noMountPoint";
    } catch (const DiskImage::Failure& failure) {
        EXPECT_EQ(failure.kind(), Kind::noMountPoint);
    }
    EXPECT_EQ(tool.lines("calls"),
              (std::vector<std::string>{"attach -stdinpass -plist -owners on /x/a.sparseimage", "detach /dev/disk7"}));
}

TEST_F(DiskImageTool, AttachThatPrintsGarbageIsNoMountPoint) {
    FakeTool tool("printf 'garbage\\377\\000'");
    try {
        testing::await(DiskImage::attach(tool.path(), "/x/a.sparseimage", SecretBytes("pw")));
        FAIL() << "expected noMountPoint";
    } catch (const DiskImage::Failure& failure) {
        EXPECT_EQ(failure.kind(), Kind::noMountPoint);
    }
}

TEST_F(DiskImageTool, ToolThatCannotStartIsTheLaunchError) {
    EXPECT_THROW(testing::await(DiskImage::create("/nonexistent/hdiutil", "/x/a.sparseimage", "a", SecretBytes("pw"))),
                 std::system_error);
}

TEST(SecretBytes, MovesWithoutCopiesAndEmptiesWhenCleared) {
    SecretBytes secret(password);
    EXPECT_EQ(secret.view(), password);
    const auto* storage = secret.view().data();
    SecretBytes moved(std::move(secret));
    EXPECT_TRUE(secret.empty());
    EXPECT_EQ(moved.view().data(), storage);
    std::vector<std::uint8_t> taken = std::move(moved).takeBytes();
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ(reinterpret_cast<const char*>(taken.data()), storage);
    secureWipe(taken);
    EXPECT_TRUE(taken.empty());
    // The wiped storage holds zeros (the vector keeps its capacity after clear()).
    ASSERT_GE(taken.capacity(), password.size());
    for (std::size_t i = 0; i < password.size(); ++i) {
        EXPECT_EQ(taken.data()[i], 0);
    }
}

} // namespace
} // namespace quillmere
