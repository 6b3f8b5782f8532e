#include "tools/DiskImage.h"

#include <system_error>

#include <gtest/gtest.h>

#include "ToolTestSupport.h"

namespace quillmere {
namespace {

using testing::FakeTool;
using Kind = DiskImage::Failure::Kind;

constexpr std::string_view standardPrologue =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";

std::string plistXML(std::string_view entities, std::string_view prologue = standardPrologue) {
    return std::string(prologue) + "<plist version=\"1.0\"><dict><key>system-entities</key><array>" +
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

std::string nestedArrays(int depth) {
    std::string nested;
    for (int i = 0; i < depth; ++i) {
        nested += "<array>";
    }
    for (int i = 0; i < depth; ++i) {
        nested += "</array>";
    }
    return nested;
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

TEST(DiskImageAnswer, NestedValuesInsideAnEntityAreSkipped) {
    const auto answer =
        read(plistXML("<dict><key>dev-entry</key><string>/dev/disk4s1</string><key>deep</key>" + nestedArrays(20) +
                      "<key>mount-point</key><string>/Volumes/Deep</string></dict>"));
    EXPECT_EQ(answer.mountPoint, "/Volumes/Deep");
}

TEST(DiskImageAnswer, FirstOfTwoMountPointsWins) {
    const auto answer = read(plistXML(entity("/dev/disk4") + entity("/dev/disk4s1", "/Volumes/First") +
                                      entity("/dev/disk4s2", "/Volumes/Second")));
    EXPECT_EQ(answer.mountPoint, "/Volumes/First");
}

TEST(DiskImageAnswer, XMLIsReadWhateverItsLayout) {
    // Comments, white space, character references and a mount point with
    // non-ASCII letters and markup characters in it.
    const std::string answer =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- attach -->\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">"
        "<plist version=\"1.0\">\n  <dict>\n    <key>system-entities</key>\n    <array>\n"
        "      <dict><key>dev-entry</key><string>/dev/disk6</string><key>potentially-mountable</key><false/>"
        "<key>unmapped-content-hint</key><data>AAE=</data></dict>\n"
        "      <dict>\n <key>dev-entry</key>\n<string>/dev/disk6s1</string>\n"
        "<key>mount-point</key><string>/Volumes/B\xC3\xA9nin &amp; &#x3C;Co&gt;</string></dict>\n"
        "    </array>\n  </dict>\n</plist>\n<!-- end -->\n";
    const auto read = DiskImage::readAttachAnswer(testing::bytes(answer));
    EXPECT_EQ(read.mountPoint, "/Volumes/B\xC3\xA9nin & <Co>");
    EXPECT_EQ(read.deviceEntry, "/dev/disk6");
}

TEST(DiskImageAnswer, BinaryAndDeclaringDocumentsAreNotRead) {
    // The tool answers "-plist" in XML. A binary list, or a document that
    // declares entities (which would expand into the answer), is no answer.
    const std::vector<std::pair<const char*, std::string>> cases{
        {"binary", std::string("bplist00\xD1\x01\x02_\x10\x0Fsystem-entities\xA1\x03\xD1\x04\x05", 34)},
        {"entity declared and used",
         "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY m \"/Volumes/Elsewhere\">]>"
         "<plist version=\"1.0\"><dict><key>system-entities</key><array><dict><key>mount-point</key>"
         "<string>&m;</string></dict></array></dict></plist>"},
        {"entities nested a thousandfold",
         "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">"
         "<!ENTITY c \"&b;&b;&b;&b;&b;&b;\">]><plist version=\"1.0\"><dict><key>system-entities</key><array>"
         "<dict><key>mount-point</key><string>/V&c;</string></dict></array></dict></plist>"},
        {"an empty internal subset", plistXML(entity("/dev/disk4", "/Volumes/X"), "<!DOCTYPE plist []>")},
        {"another document type", plistXML(entity("/dev/disk4", "/Volumes/X"), "<!DOCTYPE html>")},
        {"an undeclared entity", plistXML(entity("/dev/disk4", "/Volumes/&x;"))},
        {"external entity", "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY x SYSTEM \"file:///etc/hostname\">]>"
                            "<plist version=\"1.0\"><dict><key>system-entities</key><array><dict><key>mount-point</key>"
                            "<string>&x;</string></dict></array></dict></plist>"},
    };
    for (const auto& [name, answer] : cases) {
        const auto read = DiskImage::readAttachAnswer(testing::bytes(answer));
        EXPECT_FALSE(read.mountPoint) << name;
        EXPECT_FALSE(read.deviceEntry) << name;
    }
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
        {"a key without a value",
         plistXML("<dict><key>dev-entry</key><string>/dev/disk4</string><key>mount-point</key></dict>")},
        {"a value without a key", plistXML("<dict><string>/Volumes/X</string></dict>")},
        {"text between the entries", plistXML("<dict>stray<key>mount-point</key><string>/V</string></dict>")},
        {"a string holding markup",
         plistXML("<dict><key>mount-point</key><string>/V<string>x</string></string></dict>")},
        {"an element no property list has", plistXML("<dict><key>mount-point</key><path>/V</path></dict>")},
        {"two values at the top",
         "<plist version=\"1.0\"><dict/><dict><key>system-entities</key><array><dict><key>mount-point</key>"
         "<string>/V</string></dict></array></dict></plist>"},
        {"something after the document", plistXML(entity("/dev/disk4", "/Volumes/X")) + "<plist/>"},
        {"no plist element",
         "<dict><key>system-entities</key><array><dict><key>mount-point</key><string>/V</string></dict></array>"
         "</dict>"},
        {"nested past any answer's depth",
         plistXML("<dict><key>deep</key>" + nestedArrays(100) + "<key>mount-point</key><string>/V</string></dict>")},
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

TEST(DiskImageFailure, BusyAndNothingThereAreReadFromTheDetail) {
    using DiskImage::Failure;
    struct Case {
        Failure failure;
        bool busy;
        bool nothingThere;
    };
    const Case cases[] = {
        {Failure::failed("eject", "couldn't unmount \"disk4\" - Resource busy"), true, false},
        {Failure::failed("eject", "couldn't eject \"disk17\" - Resource busy"), true, false},
        {Failure::failed("eject", "detach failed - No such file or directory"), false, true},
        {Failure::failed("eject", "detach failed - Resource temporarily unavailable"), false, false},
        {Failure::failed("eject", "unknown error"), false, false},
        {Failure::noMountPoint(), false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.failure.busy(), c.busy) << c.failure.what();
        EXPECT_EQ(c.failure.nothingThere(), c.nothingThere) << c.failure.what();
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
        DiskImage::create(tool.path(), "/Users/x/Notes Export.sparseimage", "Notes Export", Secret(password)));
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
    // The exact bytes and the zero byte that ends them, as the tool's manual asks; no line end.
    EXPECT_EQ(tool.read("stdin"), password + '\0');
    // Never on the command line or in the environment.
    EXPECT_EQ(tool.read("argv").find(password), std::string::npos);
    EXPECT_EQ(tool.read("env").find(password), std::string::npos);
}

TEST_F(DiskImageTool, EmptyPasswordIsTheZeroByteAloneThenEndOfInput) {
    FakeTool tool(answering(""));
    testing::await(DiskImage::create(tool.path(), "/x/a.sparseimage", "a", Secret("")));
    EXPECT_EQ(tool.read("stdin-kind"), "pipe\n");
    EXPECT_EQ(tool.read("stdin"), std::string(1, '\0'));
}

TEST_F(DiskImageTool, AttachOwnsItsFilesAndReturnsTheMountPoint) {
    FakeTool tool(answering("cat <<'EOF'\n" +
                            plistXML(entity("/dev/disk4") + entity("/dev/disk4s1", "/Volumes/Export")) + "EOF"));
    const std::string mountPoint =
        testing::await(DiskImage::attach(tool.path(), "/Users/x/Export.sparseimage", Secret(password)));
    EXPECT_EQ(mountPoint, "/Volumes/Export");
    const std::vector<std::string> expected{
        "attach", "-stdinpass", "-plist", "-owners", "on", "-nobrowse", "/Users/x/Export.sparseimage"};
    EXPECT_EQ(tool.lines("argv"), expected);
    EXPECT_EQ(tool.read("stdin"), password + '\0');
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
    EXPECT_EQ(messageOf(DiskImage::create(tool.path(), "/x/a.sparseimage", "a", Secret("pw"))),
              "Couldn't create the disk image: create failed - Authentication error");
    EXPECT_EQ(messageOf(DiskImage::attach(tool.path(), "/x/a.sparseimage", Secret("pw"))),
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
        testing::await(DiskImage::attach(tool.path(), "/x/a.sparseimage", Secret("pw")));
        FAIL() << "expected noMountPoint";
    } catch (const DiskImage::Failure& failure) {
        EXPECT_EQ(failure.kind(), Kind::noMountPoint);
    }
    EXPECT_EQ(tool.lines("calls"),
              (std::vector<std::string>{"attach -stdinpass -plist -owners on -nobrowse /x/a.sparseimage",
                                        "detach /dev/disk7"}));
}

TEST_F(DiskImageTool, AttachThatPrintsGarbageIsNoMountPoint) {
    FakeTool tool("printf 'garbage\\377\\000'");
    try {
        testing::await(DiskImage::attach(tool.path(), "/x/a.sparseimage", Secret("pw")));
        FAIL() << "expected noMountPoint";
    } catch (const DiskImage::Failure& failure) {
        EXPECT_EQ(failure.kind(), Kind::noMountPoint);
    }
}

TEST_F(DiskImageTool, ToolThatCannotStartIsTheLaunchError) {
    EXPECT_THROW(testing::await(DiskImage::create("/nonexistent/hdiutil", "/x/a.sparseimage", "a", Secret("pw"))),
                 std::system_error);
}

} // namespace
} // namespace quillmere
