#pragma once
// Substitutes for the platform and the clock, so the bridge's polling runs
// without waiting and the location checks see a home of the test's choice.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/Clock.h"
#include "tools/PlatformServices.h"

namespace quillmere::testing {

class FakePlatform : public PlatformServices {
public:
    // Answers of isApplicationRunning, one per call; the last one repeats.
    std::vector<bool> running{false};
    std::optional<std::string> location = std::string("/System/Applications/Notes.app");
    bool openSucceeds = true;
    bool openThrows = false;
    std::string home = "/Users/someone";
    std::function<std::optional<bool>(std::string_view)> ubiquity = [](std::string_view) {
        return std::optional<bool>(false);
    };

    int runningChecks = 0;
    std::vector<std::string> opened;
    std::vector<std::string> ubiquityQueries;

    bool isApplicationRunning(std::string_view bundleIdentifier) override {
        if (bundleIdentifier != "com.apple.Notes") {
            return false;
        }
        const std::size_t at = std::min<std::size_t>(static_cast<std::size_t>(runningChecks), running.size() - 1);
        ++runningChecks;
        return running[at];
    }
    std::optional<std::string> applicationLocation(std::string_view) override { return location; }
    QCoro::Task<bool> openApplicationInBackground(std::string path) override {
        opened.push_back(path);
        if (openThrows) {
            throw std::runtime_error("the launch request failed");
        }
        co_return openSucceeds;
    }
    void revealFile(std::string_view) override {}
    bool openFile(std::string_view) override { return true; }
    bool openURL(std::string_view) override { return true; }
    std::optional<bool> isUbiquitousItem(std::string_view directory) override {
        ubiquityQueries.emplace_back(directory);
        return ubiquity(directory);
    }
    std::string homeDirectory() override { return home; }
    std::optional<std::string> desktopDirectory() override { return home + "/Desktop"; }
    std::string temporaryDirectory() override { return "/tmp"; }
};

// Records each wait and returns at once (or throws when the token is cancelled).
class FakeClock : public Clock {
public:
    std::vector<std::chrono::milliseconds> sleeps;
    std::chrono::system_clock::time_point current{};
    // Cancels the token at the start of this wait (1-based), if set.
    std::optional<std::size_t> cancelAtSleep;

    std::chrono::system_clock::time_point now() const override { return current; }
    QCoro::Task<> sleep(std::chrono::milliseconds duration, CancellationToken cancel) override {
        sleeps.push_back(duration);
        current += duration;
        if (cancelAtSleep && sleeps.size() == *cancelAtSleep) {
            cancel.cancel();
        }
        cancel.throwIfCancelled();
        co_return;
    }
    std::chrono::milliseconds total() const {
        std::chrono::milliseconds sum{0};
        for (auto s : sleeps) {
            sum += s;
        }
        return sum;
    }
};

} // namespace quillmere::testing
