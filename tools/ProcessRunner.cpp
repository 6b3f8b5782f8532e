#include "tools/ProcessRunner.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <semaphore>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include "core/Descriptor.h"
#include "tools/ToolText.h"

extern char** environ;

namespace quillmere::ProcessRunner {

Failure::Failure(Kind kind, std::string message) : std::runtime_error(std::move(message)), kind_(kind) {}

namespace {

using SteadyClock = std::chrono::steady_clock;

// How often a blocked reader looks at the child and the clock.
constexpr int pollMilliseconds = 50;
// Consecutive read errors after which a stream is given up (our end is closed,
// so the tool gets EPIPE instead of blocking on a full pipe).
constexpr int maxReadErrors = 3;
constexpr std::size_t readChunk = 64 * 1024;
// What is still read once the grace period is over: more than any pipe holds.
constexpr std::size_t afterGraceLimit = 4 * 1024 * 1024;

std::system_error lastError() {
    return std::system_error(errno, std::generic_category());
}

// A close-on-exec descriptor numbered 3 or above: if the application was
// started with 0-2 closed, a pipe could land there and a dup2 onto itself
// would leave close-on-exec set, closing the child's stream at exec.
Descriptor aboveStandardStreams(int fd) {
    if (fd > 2) {
        return Descriptor(fd);
    }
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int saved = errno;
    ::close(fd);
    if (moved < 0) {
        errno = saved;
        throw lastError();
    }
    return Descriptor(moved);
}

struct Pipe {
    Descriptor read;
    Descriptor write;
};

Pipe makePipe() {
    int fds[2];
#if defined(__linux__)
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw lastError();
    }
#else
    // No pipe2 here; POSIX_SPAWN_CLOEXEC_DEFAULT closes anything a concurrent
    // spawn might catch between pipe() and fcntl().
    if (pipe(fds) != 0) {
        throw lastError();
    }
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
    Pipe pipe;
    pipe.read = aboveStandardStreams(fds[0]);
    pipe.write = aboveStandardStreams(fds[1]);
    return pipe;
}

// Writes to a pipe whose reader has gone must fail with EPIPE, not kill us.
void ignoreBrokenPipes() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = SIG_IGN;
        sigemptyset(&action.sa_mask);
        sigaction(SIGPIPE, &action, nullptr);
    });
}

// The programs in flight, so that a quitting application can end them. A
// child is removed under the lock in the same step that reaps it, so its pid
// can never be reused while it is listed.
std::mutex registryMutex;
std::vector<std::pair<pid_t, std::string>> registry;

// Reaps the child if it has exited; true when it was reaped.
bool reapIfExited(pid_t pid, int& status) {
    std::lock_guard lock(registryMutex);
    pid_t reaped;
    do {
        reaped = waitpid(pid, &status, WNOHANG);
    } while (reaped < 0 && errno == EINTR);
    if (reaped == 0) {
        return false;
    }
    // Reaped (or, with ECHILD, already gone): either way it is no longer ours.
    std::erase_if(registry, [pid](const auto& entry) { return entry.first == pid; });
    if (reaped < 0) {
        status = 0;
    }
    return true;
}

std::string toolName(std::string_view executable) {
    const auto slash = executable.rfind('/');
    return std::string(slash == std::string_view::npos ? executable : executable.substr(slash + 1));
}

std::string describeDuration(std::chrono::milliseconds duration) {
    using namespace std::chrono;
    if (duration >= minutes(1) && duration % minutes(1) == milliseconds(0)) {
        const auto count = duration_cast<minutes>(duration).count();
        return std::to_string(count) + (count == 1 ? " minute" : " minutes");
    }
    if (duration % seconds(1) == milliseconds(0)) {
        const auto count = duration_cast<seconds>(duration).count();
        return std::to_string(count) + (count == 1 ? " second" : " seconds");
    }
    return std::to_string(duration.count()) + " milliseconds";
}

// What the two readers of one run share. The child's exit is observed
// without reaping it (waitid with WNOWAIT), so the status is taken only after
// both streams are done.
struct Watch {
    pid_t pid = -1;
    std::optional<SteadyClock::time_point> deadline;
    std::atomic<bool> exited{false};
    // Steady-clock nanoseconds after which reading stops; set once the child has exited.
    std::atomic<SteadyClock::rep> stopReadingAt{SteadyClock::time_point::max().time_since_epoch().count()};
    bool killedAtDeadline = false;
    bool killedForOutput = false;

    bool pastGrace() const {
        return SteadyClock::now().time_since_epoch().count() >= stopReadingAt.load(std::memory_order_acquire);
    }

    // The tool leads a process group of its own: what it started goes too.
    // The group's id is the tool's pid, which cannot be reused before the
    // tool is reaped, so this never reaches a stranger.
    void kill() const {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
    }
    void stopReadingNow() { stopReadingAt.store(0, std::memory_order_release); }

    // Run on the run's own thread only.
    void look() {
        if (!exited.load()) {
            siginfo_t info{};
            int result;
            do {
                result = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
            } while (result < 0 && errno == EINTR);
            if (result < 0 || info.si_pid == pid) {
                exited.store(true);
                const auto end = SteadyClock::now() + exitGracePeriod;
                stopReadingAt.store(end.time_since_epoch().count(), std::memory_order_release);
                return;
            }
        }
        if (!exited.load() && !killedAtDeadline && deadline && SteadyClock::now() >= *deadline) {
            killedAtDeadline = true;
            kill();
        }
    }
};

// The bytes of one stream. The standard-error reader fills it on its own
// thread and signals; the run reads it only after the signal.
//
// It holds what was read in blocks (each up to a mebibyte, the first ones
// smaller) and joins them once at the end: one vector grown as the bytes
// come would hold its old and its new copy at every doubling, up to three
// times the output at once.
struct DataBox {
    static constexpr std::size_t largestBlock = std::size_t{1} << 20;

    std::vector<std::vector<std::uint8_t>> blocks;
    std::size_t size = 0;
    bool failed = false;
    bool overflowed = false;

    void append(const std::uint8_t* bytes, std::size_t count) {
        while (count > 0) {
            if (blocks.empty() || blocks.back().size() == blocks.back().capacity()) {
                blocks.emplace_back().reserve(std::clamp(size, readChunk, largestBlock));
            }
            std::vector<std::uint8_t>& block = blocks.back();
            const std::size_t taken = std::min(count, block.capacity() - block.size());
            block.insert(block.end(), bytes, bytes + taken);
            bytes += taken;
            count -= taken;
            size += taken;
        }
    }

    // Everything read, as one vector; the blocks go as they are copied.
    std::vector<std::uint8_t> take() {
        std::vector<std::uint8_t> all;
        all.reserve(size);
        for (std::vector<std::uint8_t>& block : blocks) {
            all.insert(all.end(), block.begin(), block.end());
            std::vector<std::uint8_t>().swap(block);
        }
        blocks.clear();
        size = 0;
        return all;
    }
};

// Reads fd until end of file, or until the grace period after the child's
// exit runs out. When watching (the run's own thread), it also watches the
// child and the clock between reads.
void drain(Descriptor& fd, DataBox& box, std::size_t limit, bool killOnOverflow, Watch& watch, bool watching) {
    std::vector<std::uint8_t> chunk(readChunk);
    int errorsInARow = 0;
    std::size_t readAfterGrace = 0;
    auto lastLook = SteadyClock::now();
    while (true) {
        if (watching && SteadyClock::now() - lastLook >= std::chrono::milliseconds(pollMilliseconds)) {
            watch.look();
            lastLook = SteadyClock::now();
        }
        // Past the grace period, take only what is already in the pipe (the
        // tool's last words, should this thread have been slow to run), and
        // not an endless stream from a process the tool left behind.
        const bool pastGrace = watch.pastGrace();
        if (pastGrace && readAfterGrace >= afterGraceLimit) {
            break;
        }
        pollfd entry{fd.get(), POLLIN, 0};
        const int ready = poll(&entry, 1, pastGrace ? 0 : pollMilliseconds);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            box.failed = true;
            break;
        }
        if (ready == 0) {
            if (pastGrace) {
                break;
            }
            if (watching) {
                watch.look();
                lastLook = SteadyClock::now();
            }
            continue;
        }
        if ((entry.revents & POLLNVAL) != 0) {
            box.failed = true;
            break;
        }
        const ssize_t count = read(fd.get(), chunk.data(), chunk.size());
        if (count > 0) {
            errorsInARow = 0;
            const auto size = static_cast<std::size_t>(count);
            if (pastGrace) {
                readAfterGrace += size;
            }
            if (box.size + size <= limit) {
                box.append(chunk.data(), size);
            } else {
                box.overflowed = true;
                if (killOnOverflow) {
                    watch.killedForOutput = true;
                    watch.kill();
                    break;
                }
                // Keep draining so the tool never blocks; what is beyond the limit is dropped.
            }
            continue;
        }
        if (count == 0) {
            break;
        }
        if (errno == EINTR || errno == EAGAIN) {
            continue;
        }
        // A read error makes the stream count as empty, but keep draining so the tool isn't blocked.
        box.failed = true;
        if (++errorsInARow >= maxReadErrors) {
            break;
        }
    }
    fd.close();
}

// Writes the input, then closes the pipe. A write that fails (the tool exited
// without reading) is ignored; writing never outlasts the tool or the deadline.
void feed(Descriptor& fd, std::string_view input, Watch& watch) {
    const int flags = fcntl(fd.get(), F_GETFL);
    if (flags >= 0) {
        fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK);
    }
#if defined(F_SETNOSIGPIPE)
    fcntl(fd.get(), F_SETNOSIGPIPE, 1);
#endif
    std::size_t written = 0;
    while (written < input.size()) {
        const ssize_t count = write(fd.get(), input.data() + written, input.size() - written);
        if (count > 0) {
            written += static_cast<std::size_t>(count);
            continue;
        }
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0 && errno == EAGAIN) {
            pollfd entry{fd.get(), POLLOUT, 0};
            poll(&entry, 1, pollMilliseconds);
            watch.look();
            if (watch.exited.load() || watch.killedAtDeadline) {
                break;
            }
            continue;
        }
        break; // EPIPE and anything else: the tool sees what it got, then end of file
    }
    fd.close();
}

// The tools that end with the application, and the pipe their watchdogs
// read: its writing end is held here, close-on-exec, until this process ends.
std::mutex lifelineMutex;
std::vector<std::string> lifelineTools;
int lifelineRead = -1;
int lifelineWrite = -1;

// The read end of the lifeline, made on first use; -1 if it can't be made.
int lifeline() {
    std::lock_guard lock(lifelineMutex);
    if (lifelineRead < 0) {
        try {
            Pipe pipe = makePipe();
            lifelineRead = pipe.read.release();
            lifelineWrite = pipe.write.release();
        } catch (...) {
            return -1;
        }
    }
    return lifelineRead;
}

bool endsWithApplication(const std::string& path) {
    std::lock_guard lock(lifelineMutex);
    return std::find(lifelineTools.begin(), lifelineTools.end(), path) != lifelineTools.end();
}

constexpr const char* watchdogShell = "/bin/sh";
// The tool, its standard input passed on through descriptor 4 (a background
// job's own is the null device, also for "<&0"), in this shell's process
// group; beside it a watcher that waits for end of file on descriptor 3 and
// then kills the group. The watcher holds none of the output pipes, so the
// run's streams end with the tool. The tool's exit status is the shell's.
constexpr const char* watchdogScript = "exec 4<&0\n"
                                       "\"$@\" <&4 3<&- 4<&- & tool=$!\n"
                                       "exec 4<&-\n"
                                       "(read -r line <&3; kill -KILL 0) >/dev/null 2>&1 </dev/null &\n"
                                       "watcher=$!\n"
                                       "exec 3<&-\n"
                                       "wait \"$tool\"; status=$?\n"
                                       "kill \"$watcher\" 2>/dev/null\n"
                                       "exit \"$status\"\n";

struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

void check(int error) {
    if (error != 0) {
        throw std::system_error(error, std::generic_category());
    }
}

} // namespace

Result runBlocking(std::string_view executable, const std::vector<std::string>& arguments, std::optional<Secret> input,
                   std::optional<std::chrono::milliseconds> deadline) {
    ignoreBrokenPipes();
    const std::string path(executable);
    // Through the watchdog when the tool must not outlive us.
    const int watchdogPipe = endsWithApplication(path) ? lifeline() : -1;
    const std::string launched = watchdogPipe >= 0 ? std::string(watchdogShell) : path;

    Pipe outPipe = makePipe();
    Pipe errPipe = makePipe();
    Pipe inPipe;
    if (input) {
        inPipe = makePipe();
    }

    SpawnSetup setup;
    if (input) {
        check(posix_spawn_file_actions_adddup2(&setup.actions, inPipe.read.get(), 0));
    } else {
        check(posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0));
    }
    check(posix_spawn_file_actions_adddup2(&setup.actions, outPipe.write.get(), 1));
    check(posix_spawn_file_actions_adddup2(&setup.actions, errPipe.write.get(), 2));
    if (watchdogPipe >= 0) {
        check(posix_spawn_file_actions_adddup2(&setup.actions, watchdogPipe, 3));
    }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Whatever else is open in this process (a descriptor someone opened
    // without close-on-exec) stays here: the child gets 0-2 only, and the
    // watchdog its lifeline.
    check(posix_spawn_file_actions_addclosefrom_np(&setup.actions, watchdogPipe >= 0 ? 4 : 3));
#endif
    // A process group of its own, led by the tool, so that a deadline or a
    // quit ends everything it started (the script host and its children).
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP;
    check(posix_spawnattr_setpgroup(&setup.attributes, 0));
#if defined(POSIX_SPAWN_CLOEXEC_DEFAULT)
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
    check(posix_spawnattr_setflags(&setup.attributes, flags));
    // We ignore SIGPIPE; the tool gets the default back, and no blocked signals.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    check(posix_spawnattr_setsigdefault(&setup.attributes, &defaults));
    sigset_t mask;
    sigemptyset(&mask);
    check(posix_spawnattr_setsigmask(&setup.attributes, &mask));

    std::vector<char*> argv;
    argv.reserve(arguments.size() + 6);
    if (watchdogPipe >= 0) {
        argv.push_back(const_cast<char*>(watchdogShell));
        argv.push_back(const_cast<char*>("-c"));
        argv.push_back(const_cast<char*>(watchdogScript));
        argv.push_back(const_cast<char*>("sh"));
    }
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    Watch watch;
    if (deadline) {
        watch.deadline = SteadyClock::now() + *deadline;
    }
    {
        // Registered under the same lock, so killRunning never misses a child.
        std::lock_guard lock(registryMutex);
        registry.reserve(registry.size() + 1); // no allocation can fail once the child exists
        pid_t pid = -1;
        const int error = posix_spawn(&pid, launched.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
        if (error != 0) {
            throw std::system_error(error, std::generic_category());
        }
        watch.pid = pid;
        registry.emplace_back(pid, path);
    }
    // The child's ends belong to the child alone: while we hold a copy, end of file never comes.
    outPipe.write.close();
    errPipe.write.close();
    inPipe.read.close();

    DataBox outBox;
    DataBox errBox;
    std::counting_semaphore<1> errDone(0);
    std::thread errReader;
    try {
        errReader = std::thread([&] {
            drain(errPipe.read, errBox, maxErrorBytes, false, watch, false);
            errDone.release();
        });
        if (input) {
            feed(inPipe.write, input->view(), watch);
        }
        drain(outPipe.read, outBox, maxOutputBytes, true, watch, true);
        while (!errDone.try_acquire_for(std::chrono::milliseconds(pollMilliseconds))) {
            watch.look();
        }
        errReader.join();
    } catch (...) {
        // Could not start the reader (or keep what was read): end the tool rather than leave it behind.
        watch.kill();
        watch.stopReadingNow();
        outPipe.read.close();
        errPipe.read.close();
        if (errReader.joinable()) {
            errReader.join();
        }
        int ignored = 0;
        while (!reapIfExited(watch.pid, ignored)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        throw;
    }

    // Both streams are done; wait for the exit (which may come after the
    // streams close), still minding the deadline.
    int rawStatus = 0;
    auto pause = std::chrono::microseconds(200);
    while (!reapIfExited(watch.pid, rawStatus)) {
        watch.look();
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(pollMilliseconds));
    }

    if (watch.killedForOutput) {
        throw Failure(Failure::Kind::outputTooLarge,
                      toolName(executable) + " wrote more output than Quillmere can read, so it was stopped.");
    }
    if (watch.killedAtDeadline && WIFSIGNALED(rawStatus) && WTERMSIG(rawStatus) == SIGKILL) {
        throw Failure(Failure::Kind::timedOut, toolName(executable) + " didn't finish within " +
                                                   describeDuration(*deadline) + ", so it was stopped.");
    }

    Result result;
    if (WIFEXITED(rawStatus)) {
        result.status = WEXITSTATUS(rawStatus);
    } else if (WIFSIGNALED(rawStatus)) {
        result.status = WTERMSIG(rawStatus);
    } else {
        result.status = rawStatus;
    }
    if (!outBox.failed) {
        result.output = outBox.take();
    }
    if (!errBox.failed) {
        result.errorText = ToolText::decodeLossy(errBox.take());
    }
    return result;
}

namespace {

// Runs live as long as their tools: a pool of its own, so that long runs never
// starve Qt's global pool (or each other).
QThreadPool* runPool() {
    static QThreadPool* pool = [] {
        auto* created = new QThreadPool();
        created->setMaxThreadCount(256);
        return created;
    }();
    return pool;
}

struct Outcome {
    std::optional<Result> result;
    std::exception_ptr error;
};

// How much of a worker's stack a run with input may have used below the
// frame that called it: runBlocking and what it calls (posix_spawn, the
// writes and reads) take a few kilobytes.
constexpr std::size_t deadFrameBytes = 32 * 1024;

// Overwrites the stack below its caller's frame, where the frames of a run
// that has returned lie dead. An optimised build leaves a copy of the input
// (the disk-image password) there, on a pooled thread that lives on; the
// debug build happens not to.
[[gnu::noinline]] void wipeDeadFrames() noexcept {
    unsigned char area[deadFrameBytes];
    wipeMemory(area, sizeof area);
}

} // namespace

QCoro::Task<Result> run(std::string executable, std::vector<std::string> arguments, std::optional<Secret> input,
                        std::optional<std::chrono::milliseconds> deadline) {
    struct Job {
        std::string executable;
        std::vector<std::string> arguments;
        std::optional<Secret> input;
        std::optional<std::chrono::milliseconds> deadline;
    };
    auto job = std::make_shared<Job>(Job{std::move(executable), std::move(arguments), std::move(input), deadline});
    QFuture<std::shared_ptr<Outcome>> future = QtConcurrent::run(runPool(), [job] {
#if defined(__APPLE__)
        // The user is waiting for this run.
        pthread_set_qos_class_self_np(QOS_CLASS_USER_INITIATED, 0);
#endif
        auto outcome = std::make_shared<Outcome>();
        const bool hadInput = job->input.has_value();
        try {
            outcome->result = runBlocking(job->executable, job->arguments, std::move(job->input), job->deadline);
        } catch (...) {
            outcome->error = std::current_exception();
        }
        if (hadInput) {
            wipeDeadFrames();
        }
        return outcome;
    });
    std::shared_ptr<Outcome> outcome = co_await future;
    if (outcome->error) {
        std::rethrow_exception(outcome->error);
    }
    co_return std::move(*outcome->result);
}

void endWithApplication(std::string executable) {
    std::lock_guard lock(lifelineMutex);
    if (std::find(lifelineTools.begin(), lifelineTools.end(), executable) == lifelineTools.end()) {
        lifelineTools.push_back(std::move(executable));
    }
}

void killRunning(std::string_view executable) noexcept {
    std::lock_guard lock(registryMutex);
    for (const auto& [pid, path] : registry) {
        if (executable.empty() || path == executable) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
        }
    }
}

} // namespace quillmere::ProcessRunner
