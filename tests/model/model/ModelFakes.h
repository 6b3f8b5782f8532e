#pragma once
// Substitute tools for the export model's tests: each answers from what the
// test set up, records what it was asked, and can hold its answer back behind
// a Gate until the test opens it.
#include "model/ExportModel.h"
#include "tools/PlatformServices.h"
#include "tools/ToolServices.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <coroutine>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::testing {

// A point a fake's coroutine waits at until the test opens it.
class Gate {
public:
    void open() {
        open_ = true;
        auto waiters = std::move(waiters_);
        waiters_.clear();
        for (auto handle : waiters) {
            handle.resume();
        }
    }
    bool isOpen() const { return open_; }
    bool hasWaiters() const { return !waiters_.empty(); }

    auto wait() {
        struct Awaiter {
            Gate& gate;
            bool await_ready() const noexcept { return gate.open_; }
            void await_suspend(std::coroutine_handle<> handle) { gate.waiters_.push_back(handle); }
            void await_resume() const noexcept {}
        };
        return Awaiter{*this};
    }

private:
    bool open_ = false;
    std::vector<std::coroutine_handle<>> waiters_;
};

// Runs the event loop until `done` holds or the time is up (then false).
bool waitUntil(const std::function<bool()>& done, int milliseconds = 10000);

// Makes the calling coroutine continue from the event loop, as a real tool's
// answer does.
QCoro::Task<> yieldToEventLoop();

class FakeClock final : public Clock {
public:
    std::chrono::system_clock::time_point current = std::chrono::system_clock::now();
    std::chrono::system_clock::time_point now() const override { return current; }
    QCoro::Task<> sleep(std::chrono::milliseconds duration, CancellationToken cancel = {}) override;
};

class FakePlatform final : public PlatformServices {
public:
    std::string home;
    std::optional<std::string> desktop;
    std::string temporary;
    bool notesRunning = true;
    std::vector<std::string> openedURLs;

    bool isApplicationRunning(std::string_view bundleIdentifier) override {
        return bundleIdentifier == "com.apple.Notes" && notesRunning;
    }
    std::optional<std::string> applicationLocation(std::string_view) override {
        return std::string("/System/Applications/Notes.app");
    }
    QCoro::Task<bool> openApplicationInBackground(std::string applicationPath) override;
    void revealFile(std::string_view) override {}
    bool openFile(std::string_view) override { return true; }
    bool openURL(std::string_view url) override {
        openedURLs.emplace_back(url);
        return true;
    }
    std::optional<bool> isUbiquitousItem(std::string_view) override { return false; }
    std::string homeDirectory() override { return home; }
    std::optional<std::string> desktopDirectory() override { return desktop; }
    std::string temporaryDirectory() override { return temporary; }
};

class FakeNotes final : public NotesService {
public:
    // What the calls answer. An answer function may throw to fail the call.
    std::function<void()> ensureRunning = [] {};
    std::function<ScanResult()> scanAnswer = [] { return ScanResult{}; };
    // The export script's answer for its arguments (the work folder, then the ids).
    std::function<std::string(const std::vector<std::string>& arguments)> exportAnswer;
    // Is Notes running before each batch? Asked with the number of batches sent so far.
    std::function<bool(std::size_t batchesSent)> running = [](std::size_t) { return true; };
    // When set, the next scan (or export call) waits here before answering.
    Gate* scanGate = nullptr;
    std::deque<Gate*> runGates;
    // Called with each export call's arguments as it starts (before its answer).
    std::function<void(const std::vector<std::string>& arguments)> onRun;

    int ensureCalls = 0;
    int scanCalls = 0;
    int stopCalls = 0;
    std::vector<std::vector<std::string>> runCalls;

    QCoro::Task<> ensureNotesRunning(CancellationToken cancel = {}) override;
    QCoro::Task<ScanResult> scan() override;
    QCoro::Task<std::vector<std::uint8_t>> run(std::string script, std::vector<std::string> arguments) override;
    bool isNotesRunning() override { return running(runCalls.size()); }
    void stopRunningScripts() override { ++stopCalls; }
};

class FakeDiskImage final : public DiskImageService {
public:
    // Where attach "mounts" its volumes (a directory per attach is made inside).
    std::filesystem::path mountBase;
    std::function<void()> createFailure;
    std::function<void()> attachFailure;
    std::function<void()> detachFailure;
    Gate* detachGate = nullptr;

    struct Created {
        std::string imagePath;
        std::string volumeName;
        std::string password;
    };
    std::vector<Created> created;
    std::vector<std::string> attachPasswords;
    std::vector<std::string> detached;

    QCoro::Task<> create(std::string imagePath, std::string volumeName, SecretBytes password) override;
    QCoro::Task<std::string> attach(std::string imagePath, SecretBytes password) override;
    QCoro::Task<> detach(std::string mountPoint) override;
};

class FakeLocation final : public LocationService {
public:
    std::function<std::vector<std::string>(const std::string& location, bool isImage)> answer =
        [](const std::string&, bool) { return std::vector<std::string>{}; };
    // Each call takes the next gate, if any, and waits there.
    std::deque<Gate*> gates;
    std::vector<std::pair<std::string, bool>> calls;

    QCoro::Task<std::vector<std::string>> locationWarnings(std::string location, bool isImage) override;
};

class FakeSavePanel final : public SavePanel {
public:
    std::vector<SavePanelRequest> requests;
    // The answer: a path, or none for Cancel. When `hold` is set the
    // completion is kept for the test to call later.
    std::optional<std::filesystem::path> answer;
    bool hold = false;
    Completion held;

    void present(const SavePanelRequest& request, QObject*, Completion completion) override {
        requests.push_back(request);
        if (hold) {
            held = std::move(completion);
        } else {
            completion(answer);
        }
    }
};

// A fresh private directory, removed with everything in it at the end.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// An instant in the local time zone, as the date stamp shows it.
std::chrono::system_clock::time_point localTime(int year, int month, int day, int hour, int minute);

// Creates an empty file (and its missing parents).
void touch(const std::filesystem::path& path);

} // namespace quillmere::testing
