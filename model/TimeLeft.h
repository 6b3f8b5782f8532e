#pragma once
// The time an export run still needs, estimated from the pace of the batches
// done so far, and the words the extract screen shows for it.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace quillmere {

class TimeLeft {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    // No estimate before this many batches are done: the first batches pay
    // for Notes waking up and would make a poor forecast.
    static constexpr int batchesBeforeEstimate = 3;

    // Forgets the run measured so far.
    void reset();

    // A batch is about to start at `now`, with `done` of `total` notes dealt
    // with so far. The pace is that of the whole run since the first batch
    // started. Gives the time left as the screen shows it once enough
    // batches are done; none before that, and none when nothing is left or
    // the clock has not moved forward.
    std::optional<std::string> batchStarting(TimePoint now, std::int64_t done, std::int64_t total);

    // A duration in the screen's words. An estimate is never more precise
    // than its rounding:
    //   under 45 seconds                 "Less than a minute left"
    //   from 45 to under 90 seconds      "About a minute left"
    //   from 90 seconds to 89.5 minutes  "About N minutes left", to the nearest minute (N from 2 to 89)
    //   from 89.5 minutes                "About N hours left", to the nearest hour (N at least 2)
    // Halves round up. A negative duration counts as none.
    static std::string describe(std::chrono::seconds left);

private:
    std::optional<TimePoint> firstStart_;
    std::int64_t firstDone_ = 0;
    int batchesDone_ = 0;
};

} // namespace quillmere
