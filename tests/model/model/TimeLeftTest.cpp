// The estimate of a run's time left: its rounding, and the pace it is
// measured from.
#include "model/TimeLeft.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;

struct Wording {
    std::chrono::seconds left;
    const char* shown;
};

class TimeLeftWording : public ::testing::TestWithParam<Wording> {};

TEST_P(TimeLeftWording, RoundsToTheUnitThatFits) {
    EXPECT_EQ(TimeLeft::describe(GetParam().left), GetParam().shown);
}

const Wording wordings[] = {
    // Seconds are never shown: next to nothing, or a minute up to a minute and a half.
    {0s, "Less than a minute left"},
    {-30s, "Less than a minute left"},
    {44s, "Less than a minute left"},
    {45s, "About a minute left"},
    {89s, "About a minute left"},
    // Then whole minutes, halves rounding up, never "1 minutes".
    {90s, "About 2 minutes left"},
    {149s, "About 2 minutes left"},
    {150s, "About 3 minutes left"},
    {12min, "About 12 minutes left"},
    {12min + 29s, "About 12 minutes left"},
    {12min + 30s, "About 13 minutes left"},
    {60min, "About 60 minutes left"},
    {89min + 29s, "About 89 minutes left"},
    // From where the minutes would reach 90, whole hours, never "1 hours".
    {89min + 30s, "About 2 hours left"},
    {2h, "About 2 hours left"},
    {3h + 29min + 59s, "About 3 hours left"},
    {3h + 30min, "About 4 hours left"},
    {1234h, "About 1,234 hours left"},
};

INSTANTIATE_TEST_SUITE_P(Durations, TimeLeftWording, ::testing::ValuesIn(wordings));

// One batch about to start: when, and how many of how many notes were done.
struct Sample {
    std::chrono::seconds at;
    std::int64_t done;
    std::int64_t total;
};

std::vector<std::optional<std::string>> estimates(const std::vector<Sample>& samples) {
    TimeLeft estimate;
    const TimeLeft::TimePoint start{std::chrono::hours(24 * 365 * 30)};
    std::vector<std::optional<std::string>> shown;
    for (const Sample& sample : samples) {
        shown.push_back(estimate.batchStarting(start + sample.at, sample.done, sample.total));
    }
    return shown;
}

const std::optional<std::string> none;

TEST(TimeLeftPace, ShownOnceThreeBatchesAreDoneAndUpdatedPerBatch) {
    // 20 notes every 2 minutes: 10 a minute.
    EXPECT_EQ(
        estimates({{0s, 0, 200}, {2min, 20, 200}, {4min, 40, 200}, {6min, 60, 200}, {8min, 80, 200}}),
        (std::vector<std::optional<std::string>>{none, none, none, "About 14 minutes left", "About 12 minutes left"}));
}

TEST(TimeLeftPace, FollowsTheWholeRunNotTheLastBatch) {
    // A slow fourth batch slows the average, not the forecast alone.
    EXPECT_EQ(
        estimates({{0s, 0, 1000}, {1min, 20, 1000}, {2min, 40, 1000}, {3min, 60, 1000}, {13min, 80, 1000}}),
        (std::vector<std::optional<std::string>>{none, none, none, "About 47 minutes left", "About 2 hours left"}));
}

TEST(TimeLeftPace, CountsOnlyWhatTheBatchesDid) {
    // 45 notes were already counted before the first batch (a folder that
    // couldn't be created): they took no time and don't speed the pace up.
    EXPECT_EQ(estimates({{0s, 45, 205}, {1min, 65, 205}, {2min, 85, 205}, {3min, 105, 205}}).back(),
              "About 5 minutes left");
}

TEST(TimeLeftPace, NoEstimateWithoutTimeOrWorkLeft) {
    struct Case {
        const char* what;
        std::vector<Sample> samples;
    };
    const std::vector<Case> cases = {
        {"the clock did not move", {{0s, 0, 100}, {0s, 20, 100}, {0s, 40, 100}, {0s, 60, 100}}},
        {"the clock went back", {{5min, 0, 100}, {4min, 20, 100}, {3min, 40, 100}, {2min, 60, 100}}},
        {"nothing was done", {{0s, 0, 100}, {1min, 0, 100}, {2min, 0, 100}, {3min, 0, 100}}},
        {"nothing is left", {{0s, 0, 60}, {1min, 20, 60}, {2min, 40, 60}, {3min, 60, 60}}},
        {"more done than planned", {{0s, 0, 50}, {1min, 20, 50}, {2min, 40, 50}, {3min, 60, 50}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(estimates(c.samples).back(), none) << c.what;
    }
}

TEST(TimeLeftPace, EnormousEstimatesStayInRange) {
    // One note in a year, a billion to go: still a number of hours, never
    // an overflow that reads as "a minute".
    const auto shown =
        estimates(
            {{0s, 0, 1'000'000'000}, {1h, 1, 1'000'000'000}, {2h, 2, 1'000'000'000}, {24h * 365, 3, 1'000'000'000}})
            .back();
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->starts_with("About ") && shown->ends_with(" hours left")) << *shown;
    EXPECT_GT(shown->size(), std::string("About 100,000 hours left").size() - 1) << *shown;
}

TEST(TimeLeftPace, ResetStartsANewRun) {
    TimeLeft estimate;
    const TimeLeft::TimePoint start{std::chrono::hours(24 * 365 * 30)};
    for (int batch = 0; batch < 4; ++batch) {
        estimate.batchStarting(start + batch * 1min, batch * 20, 100);
    }
    ASSERT_TRUE(estimate.batchStarting(start + 4min, 80, 100));
    estimate.reset();
    // The next run's first three batches have no estimate, whatever came before.
    EXPECT_EQ(estimate.batchStarting(start + 1h, 0, 100), none);
    EXPECT_EQ(estimate.batchStarting(start + 1h + 1min, 20, 100), none);
    EXPECT_EQ(estimate.batchStarting(start + 1h + 2min, 40, 100), none);
    EXPECT_EQ(estimate.batchStarting(start + 1h + 3min, 60, 100), "About 2 minutes left");
}

} // namespace
} // namespace quillmere::testing
