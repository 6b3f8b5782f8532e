#include "tools/NotesBridge.h"

#include "core/ErrorReasons.h"

#include <system_error>

#include <QTimer>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ToolTestSupport.h"
#include "tests/support/FakePlatform.h"
#include "tools/ProcessRunner.h"

namespace quillmere {
namespace {

using namespace std::chrono_literals;
using Kind = NotesBridge::Failure::Kind;
using testing::FakeClock;
using testing::FakePlatform;
using testing::FakeTool;
using testing::TemporaryDirectory;

const std::string notAuthorizedMessage = "Quillmere isn't allowed to control Notes. Allow it in System Settings "
                                         "\xE2\x96\xB8 Privacy & Security \xE2\x96\xB8 Automation, then try again.";
const std::string notRunningMessage = "Notes isn't open. Open Notes and keep it open while Quillmere works.";

TEST(NotesBridgeFailure, MessagesAreExact) {
    EXPECT_STREQ(NotesBridge::Failure::scriptMissing("scan.js").what(),
                 "The script scan.js is missing from the app. Download Quillmere again.");
    EXPECT_STREQ(NotesBridge::Failure::scriptFailed("The note is gone. (-2700)").what(),
                 "Notes reported an error: The note is gone. (-2700)");
    EXPECT_STREQ(NotesBridge::Failure::unreadableOutput("accounts: expected an array").what(),
                 "Quillmere couldn't read Notes' answer (accounts: expected an array).");
    EXPECT_EQ(NotesBridge::Failure::notAuthorized().what(), notAuthorizedMessage);
    EXPECT_EQ(NotesBridge::Failure::notesNotRunning().what(), notRunningMessage);
}

struct Classification {
    const char* name;
    std::string errorText;
    Kind kind;
    std::string payload;
    std::optional<int> number = std::nullopt;
};

void PrintTo(const Classification& c, std::ostream* out) {
    *out << c.name;
}

class NotesBridgeClassification : public ::testing::TestWithParam<Classification> {};

TEST_P(NotesBridgeClassification, ClassifiesTheErrorText) {
    const auto& c = GetParam();
    const auto failure = NotesBridge::classifyError(c.errorText);
    EXPECT_EQ(failure.kind(), c.kind);
    EXPECT_EQ(failure.payload(), c.payload);
    EXPECT_EQ(failure.errorNumber(), c.number);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NotesBridgeClassification,
    ::testing::Values(
        Classification{"ScriptHostForm", "/x/export.js: execution error: Error: The note is gone. (-2700)\n",
                       Kind::scriptFailed, "The note is gone. (-2700)", -2700},
        Classification{"RefusalBeforeExecutionError",
                       "/x/scan.js: execution error: Error: Error: Not allowed to send Apple events (-1743)\n",
                       Kind::notAuthorized, "", -1743},
        Classification{"NotAuthorizedInAnyCase", "execution error: Error: NOT AUTHORIZED to send\n",
                       Kind::notAuthorized, "", -1743},
        Classification{"NotAuthorizedMixedCase", "Not Authorized.", Kind::notAuthorized, "", -1743},
        // The number in the trailing "(N)" decides; numbers and words elsewhere in the text don't.
        Classification{"NumbersInsideTheMessage", "x: execution error: Error: Error: Note -600 and -1743 (-2700)",
                       Kind::scriptFailed, "Note -600 and -1743 (-2700)", -2700},
        Classification{"WordsInsideTheMessage",
                       "x: execution error: Error: Error: The note \"not authorized\" is gone. (-1728)",
                       Kind::scriptFailed, "The note \"not authorized\" is gone. (-1728)", -1728},
        Classification{"NumberNotAtTheEnd", "x: execution error: Error: Error: (-600) was said", Kind::scriptFailed,
                       "(-600) was said"},
        Classification{"NotRunning600",
                       "/x/scan.js: execution error: Error: Error: Application isn't running. (-600)\n",
                       Kind::notesNotRunning, "", -600},
        Classification{"QuitMidScript609", "execution error: Error: Error: Connection is invalid. (-609)",
                       Kind::notesNotRunning, "", -609},
        Classification{"CodeInsideALongerNumber", "x: execution error: Error: Error: Something failed. (-6000)",
                       Kind::scriptFailed, "Something failed. (-6000)", -6000},
        Classification{"TimedOut", "x: execution error: Error: Error: AppleEvent timed out. (-1712)\n  ",
                       Kind::scriptFailed, "AppleEvent timed out. (-1712)", -1712},
        Classification{"AfterConsoleLines",
                       "a line the script logged (-600)\nx: execution error: Error: Error: Handler failed. (-10000)",
                       Kind::scriptFailed, "Handler failed. (-10000)", -10000},
        Classification{"OnlyWhiteSpace", " \n\t \n", Kind::scriptFailed, "unknown error"},
        Classification{"Empty", "", Kind::scriptFailed, "unknown error"},
        // Trimmed first, so a marker at the very end loses its space and is not found.
        Classification{"MarkerAtTheEnd", "x: execution error: \n", Kind::scriptFailed, "x: execution error:"},
        Classification{"NothingAfterThePrefix", "x: execution error: Error: ", Kind::scriptFailed, "Error:"},
        Classification{"OnlyTheErrorPrefix", "  Error: disk full  ", Kind::scriptFailed, "disk full"},
        // A thrown Error is printed with its own kind once more: both prefixes go, and no more.
        Classification{"ThrownError", "/x/export.js: execution error: Error: Error: Couldn't read it. (-2700)\n",
                       Kind::scriptFailed, "Couldn't read it. (-2700)", -2700},
        Classification{"ThreePrefixes", "x: execution error: Error: Error: Error: deep (-2700)", Kind::scriptFailed,
                       "Error: deep (-2700)", -2700},
        Classification{"PrefixWithoutItsSpace", "x: execution error: Error: Error:x", Kind::scriptFailed, "Error:x"},
        Classification{"FirstMarkerCounts", "a execution error: b execution error: c", Kind::scriptFailed,
                       "b execution error: c"},
        Classification{"PlainText", "\xE2\x80\x83Something odd happened.\xE2\x80\xA8", Kind::scriptFailed,
                       "Something odd happened."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NotesBridgeExport, TheScriptIsToldWhatTheScanSawOfEachNoteInPlainASCII) {
    ScanNote plain{"x-coredata://1", false};
    ScanNote seen{"x-coredata://2", false, "Caf\u00e9", "2024-01-02T00:00:00.000Z",
                  std::vector<ScanAttachment>{{"a1", "\"Pasted\" \\ \U0001F600.png", std::nullopt},
                                              {"a2", std::nullopt, "https://example.com/"}}};
    ScanNote none{"x-coredata://3", false, std::nullopt, "2024-01-02T00:00:00.000Z", std::vector<ScanAttachment>{}};
    const auto arguments = NotesBridge::exportArguments({"/tmp/work", "F1", {plain, seen, none}});
    const std::vector<std::string> expected{
        "/tmp/work", "--folder=F1", "x-coredata://1",
        R"({"id":"x-coredata://2","modified":"2024-01-02T00:00:00.000Z","attachments":[)"
        R"({"id":"a1","name":"\"Pasted\" \\ \ud83d\ude00.png"},{"id":"a2","url":"https://example.com/"}]})",
        R"({"id":"x-coredata://3","modified":"2024-01-02T00:00:00.000Z","attachments":[]})"};
    EXPECT_EQ(arguments, expected);

    // past the budget a note goes by its id alone, and the notes before it keep theirs
    ScanNote big = seen;
    big.attachments->front().name = std::string(NotesBridge::exportKnowledgeBytes, 'x');
    const auto capped = NotesBridge::exportArguments({"/tmp/work", "F1", {seen, big, none}});
    ASSERT_EQ(capped.size(), 5u);
    EXPECT_EQ(capped[2], expected[3]);
    EXPECT_EQ(capped[3], "x-coredata://2");
    EXPECT_EQ(capped[4], expected[4]);
}

// Each error number the table gives a sentence reaches the user as that
// sentence, whichever way the script host printed it.
TEST(NotesBridgeFailure, EachErrorNumberOfNotesGivesItsSentence) {
    for (const auto& reason : ErrorReasons::table()) {
        if (reason.source != ErrorReasons::Reason::Source::notes) {
            continue;
        }
        SCOPED_TRACE(reason.number);
        const std::string number = std::to_string(reason.number);
        for (const std::string& text :
             {"/x/export.js: execution error: Error: Error: Something failed. (" + number + ")\n",
              "/x/export.js: execution error: Error: Something failed. (" + number + ")"}) {
            const auto failure = NotesBridge::classifyError(text);
            EXPECT_EQ(failure.what(), std::string(reason.sentence));
            EXPECT_EQ(failure.errorNumber(), reason.number);
        }
    }
}

// A fake script host with a resources folder holding the scripts.
class NotesBridgeRun : public ::testing::Test {
protected:
    void SetUp() override {
        testing::writeFile(resources.path() / "Scripts" / "scan.js", "// scan");
        testing::writeFile(resources.path() / "Scripts" / "export.js", "// export");
    }
    NotesBridge::Setup setup(const FakeTool& host) const {
        return NotesBridge::Setup{host.path(), resources.path().string()};
    }
    TemporaryDirectory resources;
};

TEST_F(NotesBridgeRun, RunsTheScriptHostWithTheScriptAndItsArguments) {
    FakeTool host(FakeTool::recordingBody() + "printf '{\"notes\":[]}'");
    const auto output = testing::await(
        NotesBridge::run(setup(host), "export", {"/tmp/work folder", "x-coredata://1", "x-coredata://2"}));
    EXPECT_EQ(testing::text(output), "{\"notes\":[]}");
    const std::vector<std::string> expected{"-l",
                                            "JavaScript",
                                            (resources.path() / "Scripts" / "export.js").string(),
                                            "/tmp/work folder",
                                            "x-coredata://1",
                                            "x-coredata://2"};
    EXPECT_EQ(host.lines("argv"), expected);
    EXPECT_EQ(host.read("stdin-kind"), "other\n"); // the null device
    EXPECT_EQ(host.read("stdin"), "");
}

TEST_F(NotesBridgeRun, EmptyOutputIsReturnedAsEmptyBytes) {
    FakeTool host("exit 0");
    EXPECT_TRUE(testing::await(NotesBridge::run(setup(host), "export", {})).empty());
}

TEST_F(NotesBridgeRun, AnExportAnswerReachesTheCallerAsRecordsOrAsUnreadableOutput) {
    const NotesBridge::ExportRequest request{"/tmp/work", "F1", {{"x-coredata://1", false}}};
    FakeTool good("printf '{\"notes\":[{\"id\":\"x-coredata://1\",\"body\":\"<div>a</div>\"}]}\\n'");
    const ExportBatch batch = testing::await(NotesBridge::exportNotes(setup(good), request));
    ASSERT_EQ(batch.notes.size(), 1u);
    EXPECT_EQ(batch.notes[0].id, "x-coredata://1");
    EXPECT_EQ(batch.notes[0].body, "<div>a</div>");

    FakeTool bad("printf '{\"notes\": 3}'");
    try {
        testing::await(NotesBridge::exportNotes(setup(bad), request));
        FAIL() << "expected a failure";
    } catch (const NotesBridge::Failure& failure) {
        EXPECT_EQ(failure.kind(), Kind::unreadableOutput);
        EXPECT_THAT(failure.what(), ::testing::StartsWith("Quillmere couldn't read Notes' answer (notes"));
    }
}

TEST_F(NotesBridgeRun, NonZeroStatusIsClassifiedAndOutputIgnored) {
    FakeTool host("echo '{}'; echo '/x/export.js: execution error: Error: The note is gone. (-2700)' >&2; exit 1");
    try {
        testing::await(NotesBridge::run(setup(host), "export", {}));
        FAIL() << "expected a failure";
    } catch (const NotesBridge::Failure& failure) {
        EXPECT_EQ(failure.kind(), Kind::scriptFailed);
        EXPECT_STREQ(failure.what(), "Notes reported an error: The note is gone. (-2700)");
    }
}

TEST_F(NotesBridgeRun, MissingScriptIsScriptMissingWithoutRunningAnything) {
    FakeTool host(FakeTool::recordingBody());
    try {
        testing::await(NotesBridge::run(setup(host), "inventory", {}));
        FAIL() << "expected a failure";
    } catch (const NotesBridge::Failure& failure) {
        EXPECT_EQ(failure.kind(), Kind::scriptMissing);
        EXPECT_STREQ(failure.what(), "The script inventory.js is missing from the app. Download Quillmere again.");
    }
    EXPECT_FALSE(std::filesystem::exists(host.dir() / "argv"));
}

TEST_F(NotesBridgeRun, ScriptAtTheTopOfTheResourcesStillRuns) {
    std::filesystem::remove(resources.path() / "Scripts" / "scan.js");
    testing::writeFile(resources.path() / "scan.js", "// scan at the top");
    FakeTool host(FakeTool::recordingBody() + "printf '{\"accounts\":[]}'");
    const ScanResult scan = testing::await(NotesBridge::scan(setup(host)));
    EXPECT_TRUE(scan.accounts.empty());
    EXPECT_EQ(host.lines("argv").at(2), (resources.path() / "scan.js").string());
}

TEST_F(NotesBridgeRun, ScanDecodesTheResult) {
    FakeTool host("cat <<'EOF'\n"
                  "{\"accounts\":[{\"id\":\"a1\",\"name\":\"iCloud\",\"folders\":[{\"id\":\"f1\",\"name\":\"Notes\","
                  "\"notes\":[{\"id\":\"n1\",\"locked\":true}],\"otherCount\":0}]}]}\n"
                  "EOF");
    const ScanResult scan = testing::await(NotesBridge::scan(setup(host)));
    ASSERT_EQ(scan.accounts.size(), 1u);
    ASSERT_EQ(scan.accounts[0].folders.size(), 1u);
    ASSERT_EQ(scan.accounts[0].folders[0].notes.size(), 1u);
    EXPECT_EQ(scan.accounts[0].folders[0].notes[0].id, "n1");
    EXPECT_TRUE(scan.accounts[0].folders[0].notes[0].locked);
}

TEST_F(NotesBridgeRun, UnparseableScanIsUnreadableOutput) {
    FakeTool host("printf 'not json at all'");
    try {
        testing::await(NotesBridge::scan(setup(host)));
        FAIL() << "expected a failure";
    } catch (const NotesBridge::Failure& failure) {
        EXPECT_EQ(failure.kind(), Kind::unreadableOutput);
        EXPECT_FALSE(failure.payload().empty());
        EXPECT_THAT(failure.what(), ::testing::StartsWith("Quillmere couldn't read Notes' answer ("));
    }
}

TEST_F(NotesBridgeRun, ScanFailuresOfTheRunPassThrough) {
    FakeTool host("echo 'scan.js: execution error: Error: Not authorized (-1743)' >&2; exit 1");
    try {
        testing::await(NotesBridge::scan(setup(host)));
        FAIL() << "expected a failure";
    } catch (const NotesBridge::Failure& failure) {
        EXPECT_EQ(failure.kind(), Kind::notAuthorized);
    }
}

TEST_F(NotesBridgeRun, ScriptHostThatCannotStartIsTheLaunchError) {
    const NotesBridge::Setup broken{"/nonexistent/osascript", resources.path().string()};
    EXPECT_THROW(testing::await(NotesBridge::run(broken, "scan", {})), std::system_error);
}

// ensureNotesRunning with a substitute platform and clock: the waits take no time.

NotesBridge::Failure::Kind failureOf(FakePlatform& platform, FakeClock& clock) {
    try {
        testing::await(NotesBridge::ensureNotesRunning(platform, clock));
    } catch (const NotesBridge::Failure& failure) {
        return failure.kind();
    }
    ADD_FAILURE() << "expected a failure";
    return Kind::scriptFailed;
}

TEST(EnsureNotesRunning, AlreadyRunningReturnsWithoutOpeningOrWaiting) {
    FakePlatform platform;
    platform.running = {true};
    FakeClock clock;
    testing::await(NotesBridge::ensureNotesRunning(platform, clock));
    EXPECT_TRUE(platform.launched.empty());
    EXPECT_TRUE(clock.sleeps.empty());
}

TEST(EnsureNotesRunning, ComesUpOnTheThirdCheck) {
    FakePlatform platform;
    platform.running = {false, false, false, true}; // the first answer is the check before the launch
    FakeClock clock;
    testing::await(NotesBridge::ensureNotesRunning(platform, clock));
    EXPECT_EQ(platform.launched, std::vector<std::string>{"/System/Applications/Notes.app"});
    EXPECT_EQ(clock.sleeps, (std::vector<std::chrono::milliseconds>{500ms, 500ms, 1500ms}));
    EXPECT_EQ(platform.runningChecks, 4);
}

TEST(EnsureNotesRunning, NeverComesUpAfterFortyChecks) {
    FakePlatform platform;
    platform.running = {false};
    FakeClock clock;
    EXPECT_EQ(failureOf(platform, clock), Kind::notesNotRunning);
    EXPECT_EQ(platform.runningChecks, 1 + 40);
    EXPECT_EQ(clock.sleeps.size(), 40u);
    EXPECT_EQ(clock.total(), 20s);
}

TEST(EnsureNotesRunning, FailedLaunchRequestButRunningAtTheFirstCheckSucceeds) {
    for (const bool throws : {false, true}) {
        FakePlatform platform;
        platform.running = {false, true};
        platform.openSucceeds = false;
        platform.openThrows = throws;
        FakeClock clock;
        testing::await(NotesBridge::ensureNotesRunning(platform, clock));
        EXPECT_EQ(platform.launched.size(), 1u);
        EXPECT_EQ(clock.sleeps, std::vector<std::chrono::milliseconds>{1500ms});
    }
}

TEST(EnsureNotesRunning, NotInstalledFailsAtOnce) {
    FakePlatform platform;
    platform.location.reset();
    FakeClock clock;
    EXPECT_EQ(failureOf(platform, clock), Kind::notesNotRunning);
    EXPECT_TRUE(platform.launched.empty());
    EXPECT_TRUE(clock.sleeps.empty());
}

TEST(EnsureNotesRunning, CancelledDuringAWaitEndsWithTheCancellation) {
    FakePlatform platform;
    FakeClock clock;
    clock.cancelAtSleep = 3;
    EXPECT_THROW(testing::await(NotesBridge::ensureNotesRunning(platform, clock)), OperationCancelled);
    EXPECT_EQ(clock.sleeps.size(), 3u);
}

TEST(EnsureNotesRunning, CancellingTheRealWaitStopsItEarly) {
    FakePlatform platform;
    SystemClock clock;
    CancellationToken cancel;
    testing::application();
    QTimer::singleShot(200, [cancel] { cancel.cancel(); });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(testing::await(NotesBridge::ensureNotesRunning(platform, clock, cancel), 10s), OperationCancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

} // namespace
} // namespace quillmere
