#include "tests/support/FakePlatform.h"

#include <algorithm>
#include <stdexcept>

namespace quillmere::testing {

bool FakePlatform::isApplicationRunning(std::string_view bundleIdentifier) {
    if (bundleIdentifier != "com.apple.Notes" || running.empty()) {
        return false;
    }
    const std::size_t at = std::min<std::size_t>(static_cast<std::size_t>(runningChecks), running.size() - 1);
    ++runningChecks;
    return running[at];
}

QCoro::Task<bool> FakePlatform::openApplicationInBackground(std::string applicationPath) {
    launched.push_back(applicationPath);
    if (openThrows) {
        throw std::runtime_error("the launch request failed");
    }
    co_return openSucceeds;
}

QCoro::Task<> FakeClock::sleep(std::chrono::milliseconds duration, CancellationToken cancel) {
    sleeps.push_back(duration);
    current += duration;
    if (cancelAtSleep && sleeps.size() == *cancelAtSleep) {
        cancel.cancel();
    }
    cancel.throwIfCancelled();
    co_return;
}

std::chrono::milliseconds FakeClock::total() const {
    std::chrono::milliseconds sum{0};
    for (const auto wait : sleeps) {
        sum += wait;
    }
    return sum;
}

} // namespace quillmere::testing
