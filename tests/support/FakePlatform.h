#pragma once
// Substitutes for the platform services and the clock: each answers from
// what the test set and records what it was asked.
#include "tools/Clock.h"
#include "tools/PlatformServices.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::testing {

class FakePlatform final : public PlatformServices {
public:
    // Answers of isApplicationRunning for Notes, one per call; the last one
    // repeats. Any other application is not running.
    std::vector<bool> running{false};
    std::optional<std::string> location = std::string("/System/Applications/Notes.app");
    // What openApplicationInBackground answers, unless it throws.
    bool openSucceeds = true;
    bool openThrows = false;
    std::string home = "/Users/someone";
    std::optional<std::string> desktop = std::string("/Users/someone/Desktop");
    std::string temporary = "/tmp";
    std::function<std::optional<bool>(std::string_view)> ubiquity = [](std::string_view) {
        return std::optional<bool>(false);
    };

    int runningChecks = 0;
    // The applications asked to open, the files revealed and opened, the
    // addresses opened and the directories asked about iCloud, in order.
    std::vector<std::string> launched;
    std::vector<std::string> revealed;
    std::vector<std::string> openedFiles;
    std::vector<std::string> openedURLs;
    std::vector<std::string> ubiquityQueries;

    bool isApplicationRunning(std::string_view bundleIdentifier) override;
    std::optional<std::string> applicationLocation(std::string_view) override { return location; }
    QCoro::Task<bool> openApplicationInBackground(std::string applicationPath) override;
    void revealFile(std::string_view path) override { revealed.emplace_back(path); }
    bool openFile(std::string_view path) override {
        openedFiles.emplace_back(path);
        return true;
    }
    bool openURL(std::string_view url) override {
        openedURLs.emplace_back(url);
        return true;
    }
    std::optional<bool> isUbiquitousItem(std::string_view directory) override {
        ubiquityQueries.emplace_back(directory);
        return ubiquity(directory);
    }
    std::string homeDirectory() override { return home; }
    std::optional<std::string> desktopDirectory() override { return desktop; }
    std::string temporaryDirectory() override { return temporary; }
};

// Shows the time the test sets (or the system's, with `realTime`); records
// each wait and returns at once, moving `current` on by the wait, or throws
// when the token is cancelled.
class FakeClock final : public Clock {
public:
    std::chrono::system_clock::time_point current{};
    bool realTime = false;
    std::vector<std::chrono::milliseconds> sleeps;
    // Cancels the token at the start of this wait (1-based), if set.
    std::optional<std::size_t> cancelAtSleep;

    std::chrono::system_clock::time_point now() const override {
        return realTime ? std::chrono::system_clock::now() : current;
    }
    QCoro::Task<> sleep(std::chrono::milliseconds duration, CancellationToken cancel = {}) override;
    // The sum of the waits so far.
    std::chrono::milliseconds total() const;
};

} // namespace quillmere::testing
