#pragma once
// Runs one outside tool: an executable with an argument list (no shell),
// optional bytes on its standard input, both output streams read in full
// without ever blocking on a full pipe, and its termination status.
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <qcoro/qcorotask.h>

#include "tools/Secret.h"

namespace quillmere::ProcessRunner {

struct Result {
    // The exit code, or the number of the signal that ended the program.
    std::int32_t status = 0;
    // Every byte written on standard output, unaltered.
    std::vector<std::uint8_t> output;
    // Standard error decoded as UTF-8, each invalid sequence replaced by U+FFFD; not trimmed.
    std::string errorText;
};

// A run that could not complete although the tool was started. A launch
// failure is a std::system_error instead, with the platform's description.
class Failure : public std::runtime_error {
public:
    enum class Kind {
        // The run passed its deadline; the tool and its process group were killed with SIGKILL.
        timedOut,
        // The tool wrote more on standard output than maxOutputBytes; it was killed.
        outputTooLarge,
    };
    Failure(Kind kind, std::string message);
    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

// Generous limits the callers pass, so that a wedged tool cannot hang the
// application for ever. They are far above what a healthy run takes.
inline constexpr std::chrono::milliseconds scanDeadline = std::chrono::minutes(30);
inline constexpr std::chrono::milliseconds exportBatchDeadline = std::chrono::minutes(30);
inline constexpr std::chrono::milliseconds diskImageCreateDeadline = std::chrono::minutes(10);
inline constexpr std::chrono::milliseconds diskImageAttachDeadline = std::chrono::minutes(10);
inline constexpr std::chrono::milliseconds diskImageDetachDeadline = std::chrono::minutes(10);
inline constexpr std::chrono::milliseconds fileVaultQueryDeadline = std::chrono::seconds(30);

// Once the tool itself has exited, how long its output pipes may stay open
// (held by a process it left behind) before reading stops and what was read
// is returned.
inline constexpr std::chrono::milliseconds exitGracePeriod = std::chrono::seconds(1);

// Standard output beyond this fails the run (the tool is killed). Standard
// error beyond maxErrorBytes is drained but not kept.
inline constexpr std::size_t maxOutputBytes = std::size_t{1} << 31;
inline constexpr std::size_t maxErrorBytes = std::size_t{16} << 20;

// The blocking run, on the calling thread. Standard output is read on this
// thread, standard error on a second thread joined by a semaphore, then the
// child is reaped. The input is a password: its storage is wiped once
// written, on every way out. Throws std::system_error when the tool cannot be started and
// Failure when it passes the deadline or floods standard output.
Result runBlocking(std::string_view executable, const std::vector<std::string>& arguments, std::optional<Secret> input,
                   std::optional<std::chrono::milliseconds> deadline = std::nullopt);

// runBlocking on a worker thread; the awaiting coroutine resumes on its own
// thread (which needs a running Qt event loop) with the result or the error.
// Cancelling the awaiting coroutine does not stop the program.
QCoro::Task<Result> run(std::string executable, std::vector<std::string> arguments,
                        std::optional<Secret> input = std::nullopt,
                        std::optional<std::chrono::milliseconds> deadline = std::nullopt);

// From now on, every run of `executable` ends when this process ends,
// however it ends (a crash or SIGKILL too), instead of running on alone. The
// tool is started through a small watchdog of ours, the POSIX shell: it
// starts the tool in the same process group and watches a pipe whose only
// writing end this process holds; when the pipe reaches end of file (the
// kernel closes it as this process goes), the watchdog kills the group.
// The tool itself is not changed. Its exit code passes through; a tool ended
// by a signal gives 128 plus the signal's number, as the shell reports it.
void endWithApplication(std::string executable);

// Kills with SIGKILL every program in flight whose executable path equals
// executable (every program when it is empty), with its process group: each
// tool is started as the leader of a group of its own. For an application that is
// quitting in the middle of a run. Their runs then end normally, with the
// signal as status.
void killRunning(std::string_view executable = {}) noexcept;

} // namespace quillmere::ProcessRunner
