#include "model/TimeLeft.h"

#include "core/CountFormat.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillmere {

namespace {

constexpr std::int64_t secondsPerMinute = 60;
constexpr std::int64_t secondsPerHour = 60 * secondsPerMinute;
// Under this, nearer no time at all than a whole minute.
constexpr std::int64_t lessThanAMinute = 45;
// Up to here a minute is as close as the estimate gets.
constexpr std::int64_t lastMinuteBoundary = 90;
// From here on the minutes would round to 90 or more: count in hours.
constexpr std::int64_t firstHourBoundary = 89 * secondsPerMinute + secondsPerMinute / 2;

} // namespace

void TimeLeft::reset() {
    firstStart_.reset();
    firstDone_ = 0;
    batchesDone_ = 0;
}

std::optional<std::string> TimeLeft::batchStarting(TimePoint now, std::int64_t done, std::int64_t total) {
    if (!firstStart_) {
        firstStart_ = now;
        firstDone_ = done;
        return std::nullopt;
    }
    ++batchesDone_;
    if (batchesDone_ < batchesBeforeEstimate) {
        return std::nullopt;
    }
    const std::int64_t remaining = total - done;
    const std::int64_t progress = done - firstDone_;
    const auto elapsed = std::chrono::duration<double>(now - *firstStart_).count();
    if (remaining <= 0 || progress <= 0 || !(elapsed > 0)) {
        return std::nullopt;
    }
    const double seconds = elapsed * static_cast<double>(remaining) / static_cast<double>(progress);
    // Far beyond any real run, but kept within the integer.
    constexpr double limit = static_cast<double>(std::numeric_limits<std::int32_t>::max());
    return describe(std::chrono::seconds(static_cast<std::int64_t>(std::min(std::round(seconds), limit))));
}

std::string TimeLeft::describe(std::chrono::seconds left) {
    const std::int64_t seconds = std::max<std::int64_t>(left.count(), 0);
    if (seconds < lessThanAMinute) {
        return "Less than a minute left";
    }
    if (seconds < lastMinuteBoundary) {
        return "About a minute left";
    }
    if (seconds < firstHourBoundary) {
        const std::int64_t minutes = (seconds + secondsPerMinute / 2) / secondsPerMinute;
        return "About " + formatCount(minutes) + " minutes left";
    }
    const std::int64_t hours = std::max<std::int64_t>((seconds + secondsPerHour / 2) / secondsPerHour, 2);
    return "About " + formatCount(hours) + " hours left";
}

} // namespace quillmere
