#pragma once
// Helpers of the tool tests: a Qt application for the coroutines, a bounded
// event loop to run one coroutine in, and fake tools written as shell scripts.
#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include "tests/support/TemporaryDirectory.h"

namespace quillmere::testing {

inline QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "test_tools";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
    return *QCoreApplication::instance();
}

// The application exists before any test starts a coroutine: a task runs
// eagerly up to its first suspension, while the arguments of await() are
// still being evaluated, and its timers and watchers need the application.
class ApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override { application(); }
};
inline ::testing::Environment* const applicationEnvironment =
    ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

struct TimedOut : std::exception {
    const char* what() const noexcept override { return "the coroutine did not finish in time"; }
};

namespace detail {
inline QCoro::Task<> captureVoid(QCoro::Task<> task, std::exception_ptr& error, bool& done, QEventLoop& loop) {
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}
} // namespace detail

// Runs the task in an event loop bounded by timeout; rethrows its error.
// Throws TimedOut when it doesn't finish in time.
inline void await(QCoro::Task<> task, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    application();
    QEventLoop loop;
    std::exception_ptr error;
    bool done = false;
    QTimer::singleShot(timeout, &loop, [&loop] { loop.quit(); });
    auto runner = detail::captureVoid(std::move(task), error, done, loop);
    if (!done) {
        loop.exec();
    }
    if (!done) {
        throw TimedOut();
    }
    if (error) {
        std::rethrow_exception(error);
    }
}

// The same for a task with a value, which it returns.
template <typename T> T await(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::optional<T> value;
    await([](QCoro::Task<T> inner, std::optional<T>& out) -> QCoro::Task<> { out.emplace(co_await std::move(inner)); }(
                                                              std::move(task), value),
          timeout);
    return std::move(*value);
}

inline void writeFile(const std::filesystem::path& path, std::string_view content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

inline std::vector<std::string> readLines(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

// A fake tool: a shell script in its own directory. In the body, $FAKE names
// that directory, where the script can record what it was given.
class FakeTool {
public:
    explicit FakeTool(std::string_view body, std::string_view name = "tool") {
        path_ = dir_.path() / std::string(name);
        writeFile(path_, "#!/bin/sh\nFAKE='" + dir_.path().string() + "'\n" + std::string(body) + "\n");
        chmod(path_.c_str(), 0755);
    }
    std::string path() const { return path_.string(); }
    const std::filesystem::path& dir() const { return dir_.path(); }
    // What the tool wrote to a file of this name, or "" while there is none.
    std::string read(std::string_view name) const {
        const std::filesystem::path file = dir_.path() / std::string(name);
        return std::filesystem::exists(file) ? readFile(file) : "";
    }
    std::vector<std::string> lines(std::string_view name) const { return readLines(dir_.path() / std::string(name)); }

    // A body that records its arguments (one a line) in "argv" and its standard input in "stdin".
    static std::string recordingBody() {
        return "printf '%s\\n' \"$@\" > \"$FAKE/argv\"\n"
               "if [ -p /dev/stdin ]; then echo pipe > \"$FAKE/stdin-kind\"; else echo other > \"$FAKE/stdin-kind\"; "
               "fi\n"
               "cat > \"$FAKE/stdin\"\n"
               "env > \"$FAKE/env\"\n";
    }

private:
    TemporaryDirectory dir_;
    std::filesystem::path path_;
};

inline std::vector<std::uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}
inline std::string text(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

} // namespace quillmere::testing
