#include "tools/ProcessRunner.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QThread>
#include <QTimer>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ToolTestSupport.h"

namespace quillmere {
namespace {

using namespace std::chrono_literals;
using testing::bytes;
using testing::FakeTool;
using ::testing::HasSubstr;
using testing::text;

ProcessRunner::Result runTool(const FakeTool& tool, std::optional<Secret> input = std::nullopt,
                              std::optional<std::chrono::milliseconds> deadline = std::nullopt,
                              std::vector<std::string> arguments = {}) {
    return ProcessRunner::runBlocking(tool.path(), arguments, std::move(input), deadline);
}

// The process with this id is gone: reaped, not a zombie.
bool isGone(pid_t pid) {
    return kill(pid, 0) != 0 && errno == ESRCH;
}

// The one-letter state ps gives the process with this id ("Z" for a zombie;
// procps and the BSD ps of macOS both name it "state"), or "" when it has none.
std::string processState(pid_t pid) {
    std::string state;
    const std::string command = "ps -o state= -p " + std::to_string(pid) + " 2>/dev/null";
    if (FILE* ps = ::popen(command.c_str(), "r")) {
        char buffer[64] = {};
        state = std::fgets(buffer, sizeof buffer, ps) ? buffer : "";
        ::pclose(ps);
    }
    const auto first = state.find_first_not_of(" \t");
    return first == std::string::npos ? "" : state.substr(first, 1);
}

// The process with this id has ended: gone, or a zombie that nobody reaps
// yet (an orphan handed to an init that is slow to reap). Waits a few seconds.
bool hasEnded(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
        if (isGone(pid) || processState(pid) == "Z") {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

pid_t recordedPid(const FakeTool& tool, std::string_view name = "pid") {
    return std::stoi(tool.read(name));
}

struct ShortCase {
    const char* name;
    const char* body;
    std::int32_t status;
    std::string output;
    std::string errorText;
};

class ProcessRunnerCases : public ::testing::TestWithParam<ShortCase> {};

TEST_P(ProcessRunnerCases, GivesStatusOutputAndErrorText) {
    const ShortCase& c = GetParam();
    FakeTool tool(c.body);
    const auto result = runTool(tool);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(text(result.output), c.output);
    EXPECT_EQ(result.errorText, c.errorText);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProcessRunnerCases,
    ::testing::Values(
        ShortCase{"ExitsAtOnceWithThree", "exit 3", 3, "", ""},
        ShortCase{"TrailingLineEndsStay", "printf 'out\\n\\n'; printf 'err\\n' >&2", 0, "out\n\n", "err\n"},
        ShortCase{"LoneFFBecomesReplacement", "printf 'a\\377b' >&2; exit 1", 1, "",
                  "a\xEF\xBF\xBD"
                  "b"},
        ShortCase{"TruncatedSequenceBecomesOneReplacement", "printf 'x\\342\\202' >&2", 0, "", "x\xEF\xBF\xBD"},
        ShortCase{"OutputIsUnaltered", "printf '\\000\\377\\r\\n'", 0, std::string("\0\xFF\r\n", 4), ""},
        ShortCase{"NoInputMeansEndOfFileAtOnce", "cat; echo done", 0, "done\n", ""},
        ShortCase{"NoInputIsTheNullDevice", "[ -p /dev/stdin ] && echo pipe || echo not-a-pipe", 0, "not-a-pipe\n",
                  ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProcessRunner, ArgumentsArePassedAsTheyAre) {
    FakeTool tool(FakeTool::recordingBody());
    const std::vector<std::string> arguments{"-l", "two words", "$HOME", "*", "", "quote'\"", "caf\xC3\xA9"};
    runTool(tool, std::nullopt, std::nullopt, arguments);
    std::vector<std::string> expected = arguments;
    EXPECT_EQ(tool.lines("argv"), expected);
}

TEST(ProcessRunner, InputReachesTheToolWholeAndIsThenClosed) {
    FakeTool tool("cat; echo ' <eof>'");
    EXPECT_EQ(text(runTool(tool, Secret("p\xC3\xA4ss")).output), "p\xC3\xA4ss <eof>\n");
    // Present but empty: a pipe, closed at once.
    FakeTool kind("[ -p /dev/stdin ] && echo pipe; cat; echo eof");
    EXPECT_EQ(text(runTool(kind, Secret()).output), "pipe\neof\n");
}

TEST(ProcessRunner, OneMebibyteOnBothStreamsDoesNotDeadlock) {
    // Standard error first: the tool blocks unless both pipes are read at once.
    FakeTool tool("yes e | head -c 1048576 >&2; yes o | head -c 1048576");
    const auto result = runTool(tool);
    ASSERT_EQ(result.output.size(), 1048576u);
    ASSERT_EQ(result.errorText.size(), 1048576u);
    EXPECT_EQ(text(result.output).substr(0, 6), "o\no\no\n");
    EXPECT_EQ(result.errorText.substr(result.errorText.size() - 4), "e\ne\n");
}

TEST(ProcessRunner, GarbageAndFloodsAreReturnedWhole) {
    FakeTool tool("head -c 3000000 /dev/urandom | tee \"$FAKE/sent\"; head -c 200000 /dev/urandom >&2");
    const auto result = runTool(tool);
    EXPECT_EQ(text(result.output), tool.read("sent"));
    EXPECT_GE(result.errorText.size(), 200000u); // replacement characters are longer than the bytes
}

TEST(ProcessRunner, NonexistentExecutableIsTheLaunchError) {
    try {
        ProcessRunner::runBlocking("/nonexistent/quillmere-tool", {}, std::nullopt);
        FAIL() << "expected a launch error";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
        EXPECT_STREQ(error.what(), std::system_category().message(ENOENT).c_str());
    }
}

TEST(ProcessRunner, ExecutableWithoutPermissionIsTheLaunchError) {
    testing::TemporaryDirectory dir;
    testing::writeFile(dir.path() / "tool", "#!/bin/sh\necho hi\n");
    chmod((dir / "tool").c_str(), 0644);
    try {
        ProcessRunner::runBlocking(dir / "tool", {}, Secret("secret"));
        FAIL() << "expected a launch error";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::permission_denied);
    }
}

TEST(ProcessRunner, ChildKilledBySignalGivesTheSignalAsStatusAndIsReaped) {
    FakeTool tool("echo $$ > \"$FAKE/pid\"; printf partial; kill -9 $$");
    const auto result = runTool(tool);
    EXPECT_EQ(result.status, SIGKILL);
    EXPECT_EQ(text(result.output), "partial");
    EXPECT_TRUE(isGone(recordedPid(tool)));
}

TEST(ProcessRunner, DeadlineKillsTheToolAndNamesIt) {
    // exec: the shell itself becomes the sleep, so the killed process is the one that holds the pipes.
    FakeTool tool("echo $$ > \"$FAKE/pid\"; trap '' TERM; exec sleep 30", "slowtool");
    const auto started = std::chrono::steady_clock::now();
    try {
        runTool(tool, std::nullopt, 300ms);
        FAIL() << "expected a time-out";
    } catch (const ProcessRunner::Failure& failure) {
        EXPECT_EQ(failure.kind(), ProcessRunner::Failure::Kind::timedOut);
        EXPECT_THAT(failure.what(), HasSubstr("slowtool"));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_TRUE(isGone(recordedPid(tool)));
}

// The tool leads a process group of its own, and a deadline or a quit ends
// the whole group: what the tool started goes with it.
TEST(ProcessRunner, DeadlineAndKillRunningEndWhatTheToolStarted) {
    const char* body = "sleep 30 & echo $! > \"$FAKE/grandchild\"; echo $$ > \"$FAKE/pid\"; "
                       "ps -o pgid= -p $$ > \"$FAKE/group.new\"; mv \"$FAKE/group.new\" \"$FAKE/group\"; exec sleep 30";
    FakeTool timed(body, "timed");
    EXPECT_THROW(runTool(timed, std::nullopt, 1s), ProcessRunner::Failure);
    EXPECT_EQ(recordedPid(timed, "group"), recordedPid(timed));
    EXPECT_TRUE(hasEnded(recordedPid(timed, "grandchild")));

    FakeTool quit(body, "quit");
    auto killed = [&]() -> QCoro::Task<ProcessRunner::Result> {
        auto run = ProcessRunner::run(quit.path(), {});
        // Once the tool has started its child.
        auto* poll = new QTimer();
        QObject::connect(poll, &QTimer::timeout, [&, poll] {
            if (!quit.read("group").empty()) {
                ProcessRunner::killRunning(quit.path());
                poll->deleteLater();
            }
        });
        poll->start(20);
        co_return co_await std::move(run);
    };
    EXPECT_EQ(testing::await(killed()).status, SIGKILL);
    EXPECT_TRUE(hasEnded(recordedPid(quit, "grandchild")));
}

// A tool that must end with the application: when the application is
// killed (SIGKILL: nothing of ours runs any more), the tool and what it
// started end too. Until then it runs as any tool does.
TEST(ProcessRunner, AToolThatEndsWithTheApplicationDiesWithIt) {
    FakeTool host("sleep 60 & echo $! > \"$FAKE/grandchild\"; echo $$ > \"$FAKE/pid\"; exec sleep 60", "host");
    FakeTool quick("cat; echo out; echo err >&2; exit 4", "quick");
    const pid_t application = ::fork();
    if (application == 0) {
        ProcessRunner::endWithApplication(host.path());
        ProcessRunner::endWithApplication(quick.path());
        const auto result = ProcessRunner::runBlocking(quick.path(), {}, Secret("in\n"));
        if (result.status != 4 || text(result.output) != "in\nout\n" || result.errorText != "err\n") {
            ::_exit(2);
        }
        ProcessRunner::runBlocking(host.path(), {}, std::nullopt);
        ::_exit(3);
    }
    ASSERT_GT(application, 0);
    for (int i = 0; i < 1000 && host.read("grandchild").empty(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    int status = 0;
    ASSERT_FALSE(host.read("grandchild").empty())
        << (::waitpid(application, &status, WNOHANG) > 0 ? "the application ended with " + std::to_string(status)
                                                         : std::string("the tool did not start"));
    ::kill(application, SIGKILL);
    ::waitpid(application, &status, 0);
    EXPECT_TRUE(hasEnded(recordedPid(host)));
    EXPECT_TRUE(hasEnded(recordedPid(host, "grandchild")));
}

TEST(ProcessRunner, DeadlineMessageNamesTheTime) {
    FakeTool tool("exec sleep 30", "osascript");
    try {
        runTool(tool, std::nullopt, 1s);
        FAIL() << "expected a time-out";
    } catch (const ProcessRunner::Failure& failure) {
        EXPECT_STREQ(failure.what(), "osascript didn't finish within 1 second, so it was stopped.");
    }
}

TEST(ProcessRunner, ToolThatExitsWithoutReadingItsInputDoesNotKillUs) {
    // It closes its input at once and exits a little later, so writing meets a pipe with no reader (EPIPE).
    FakeTool tool("exec 0<&-; sleep 0.2; echo done");
    const std::string input(4 << 20, 'x');
    const auto result = runTool(tool, Secret(input));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(text(result.output), "done\n");
    FakeTool gone("exit 0");
    EXPECT_EQ(runTool(gone, Secret(input)).status, 0);
}

TEST(ProcessRunner, ToolGetsTheDefaultSigpipeBack) {
    // We ignore SIGPIPE ourselves; a tool must not inherit that. An ignored
    // signal stays ignored across exec, so a shell the tool starts survives
    // sending itself SIGPIPE only if the tool inherited it ignored.
    FakeTool tool("sh -c 'kill -PIPE $$; echo survived'; echo \"status $?\"");
    const auto result = runTool(tool, Secret("x"));
    ASSERT_EQ(result.status, 0);
    EXPECT_EQ(text(result.output), "status " + std::to_string(128 + SIGPIPE) + "\n");
}

TEST(ProcessRunner, GrandchildHoldingTheOutputPipesDoesNotHangTheRun) {
    FakeTool tool("sleep 20 & echo $! > \"$FAKE/grandchild\"; echo $$ > \"$FAKE/pid\"; echo done; echo note >&2");
    const auto started = std::chrono::steady_clock::now();
    const auto result = runTool(tool);
    const auto took = std::chrono::steady_clock::now() - started;
    kill(recordedPid(tool, "grandchild"), SIGKILL);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(text(result.output), "done\n");
    EXPECT_EQ(result.errorText, "note\n");
    EXPECT_LT(took, 10s);
    EXPECT_TRUE(isGone(recordedPid(tool)));
}

TEST(ProcessRunner, GrandchildThatKeepsWritingDoesNotHangTheRun) {
    FakeTool tool("(while :; do echo more; sleep 0.01; done) & echo $! > \"$FAKE/grandchild\"; echo done");
    const auto started = std::chrono::steady_clock::now();
    const auto result = runTool(tool);
    const auto took = std::chrono::steady_clock::now() - started;
    kill(recordedPid(tool, "grandchild"), SIGKILL);
    EXPECT_EQ(result.status, 0);
    EXPECT_THAT(text(result.output), HasSubstr("done\n"));
    EXPECT_LT(took, 10s);
}

TEST(ProcessRunner, ChildInheritsOnlyTheStandardStreams) {
    // A descriptor opened here without close-on-exec must still not reach the tool.
    const int leaky = open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 0);
    const int high = dup2(leaky, 57);
    ASSERT_EQ(high, 57);
    close(leaky);
    // ls replaces the shell, so no pipe of a shell pipeline can be open while it lists. A
    // preloaded library (libfaketime, in the runs with a shifted clock) opens descriptors of its
    // own in every process, so ls runs without it. /dev/fd lists the descriptors of the process
    // reading it: on Linux it leads to /proc/self/fd, on macOS it is the fdesc file system.
    FakeTool tool("exec env -u LD_PRELOAD ls /dev/fd/");
    const auto result = runTool(tool, Secret("x"));
    close(high);
    ASSERT_EQ(result.status, 0);
    std::istringstream listed(text(result.output));
    std::vector<int> fds;
    for (int fd; listed >> fd;) {
        fds.push_back(fd);
    }
    // ls reads the listing through the lowest free descriptor, 3 when nothing was inherited; the
    // shell may keep its script open on one of its own (10 or above). Nothing else may be there.
    for (int fd : fds) {
        EXPECT_TRUE(fd <= 3 || fd >= 10) << "inherited descriptor " << fd;
        EXPECT_NE(fd, 57);
    }
}

TEST(ProcessRunner, RunResumesOnTheCallingThreadWithTheResult) {
    FakeTool tool("printf hello; exit 4");
    QThread* caller = nullptr;
    auto task = [&]() -> QCoro::Task<ProcessRunner::Result> {
        auto result = co_await ProcessRunner::run(tool.path(), {}, std::nullopt);
        caller = QThread::currentThread();
        co_return result;
    };
    const auto result = testing::await(task());
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(text(result.output), "hello");
    EXPECT_EQ(caller, testing::application().thread());
}

TEST(ProcessRunner, RunRethrowsTheLaunchErrorOnTheCallingThread) {
    EXPECT_THROW(testing::await(ProcessRunner::run("/nonexistent/tool", {})), std::system_error);
}

TEST(ProcessRunner, ConcurrentRunsShareNothing) {
    FakeTool slow("exec sleep 3");
    FakeTool quick("echo quick");
    // A long run in flight must not hold a copy of a later run's pipes.
    std::thread background([&] { runTool(slow); });
    std::this_thread::sleep_for(100ms);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(text(runTool(quick).output), "quick\n");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    background.join();
}

TEST(ProcessRunner, KillRunningEndsThatToolOnly) {
    FakeTool target("echo $$ > \"$FAKE/pid\"; exec sleep 30", "target");
    FakeTool other("sleep 1; echo survived", "other");
    auto both = [&]() -> QCoro::Task<std::pair<ProcessRunner::Result, ProcessRunner::Result>> {
        auto first = ProcessRunner::run(target.path(), {});
        auto second = ProcessRunner::run(other.path(), {});
        QTimer::singleShot(300, [&] { ProcessRunner::killRunning(target.path()); });
        auto a = co_await std::move(first);
        auto b = co_await std::move(second);
        co_return std::make_pair(std::move(a), std::move(b));
    };
    const auto [killed, survived] = testing::await(both());
    EXPECT_EQ(killed.status, SIGKILL);
    EXPECT_EQ(text(survived.output), "survived\n");
    EXPECT_TRUE(isGone(recordedPid(target)));
}

TEST(ProcessRunner, LeavesNoChildBehind) {
    for (const char* body : {"exit 0", "exit 7", "kill -9 $$", "echo x; exec 1>&- 2>&-; sleep 0.2"}) {
        FakeTool tool(body);
        runTool(tool);
    }
    int status = 0;
    // Every child of ours has been reaped: there is none left, exited or not.
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

} // namespace
} // namespace quillmere
