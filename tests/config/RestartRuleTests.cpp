#include "config/RestartRule.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace {

TEST(RestartRule, ValuesNameTheirRuleInAnyCase) {
    const struct {
        const char* Value;
        std::optional<TRestartRule> Rule;
    } rows[] = {
        {"", TRestartRule::No},
        {"no", TRestartRule::No},
        {"On-Failure", TRestartRule::OnFailure},
        {"ALWAYS", TRestartRule::Always},
        {"yes", std::nullopt},
        {"on failure", std::nullopt},
        {"1", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Value);
        EXPECT_EQ(RestartRuleOf(row.Value), row.Rule);
    }
}

// Ended from outside, a program gets an exit code other than 0 (taskkill /F gives 1): on-failure covers it.
TEST(RestartRule, ExitCodesAgainstTheRules) {
    const struct {
        std::uint32_t ExitCode;
        bool OnFailure;
        bool Always;
    } rows[] = {
        {0, false, true},          {1, true, true},
        {259, true, true}, // STILL_ACTIVE, as a program may return it
        {0xC0000005u, true, true}, {0xFFFFFFFFu, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.ExitCode);
        EXPECT_FALSE(RestartWanted(TRestartRule::No, row.ExitCode));
        EXPECT_EQ(RestartWanted(TRestartRule::OnFailure, row.ExitCode), row.OnFailure);
        EXPECT_EQ(RestartWanted(TRestartRule::Always, row.ExitCode), row.Always);
    }
}

// Each program ends a second after its start and is restarted when its delay has passed; the delays seen.
std::vector<std::int32_t> Delays(TRestartHistory& history, int restarts, std::uint32_t& tick,
                                 std::uint32_t runMs = 1000) {
    std::vector<std::int32_t> delays;
    for (int i = 0; i < restarts; ++i) {
        tick += runMs;
        const TRestartHistory::TNext next = history.Ended(tick);
        if (next.GiveUp)
            break;
        delays.push_back(next.Seconds);
        tick += static_cast<std::uint32_t>(next.Seconds) * 1000;
        history.Restarted(tick);
    }
    return delays;
}

TEST(RestartRule, TheDelayDoublesForEachRestartInARowUpToFiveMinutes) {
    const struct {
        std::int32_t Delay;
        std::vector<std::int32_t> Expected;
    } rows[] = {
        {5, {5, 10, 20, 40, 80, 160, 300, 300}},
        {7, {7, 14, 28, 56, 112, 224, 300, 300}},
        {0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {-3, {0, 0, 0, 0, 0, 0, 0, 0}},
        {400, {400, 400, 400, 400, 400, 400, 400, 400}}, // a delay above the cap is never shortened
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Delay);
        TRestartHistory history(row.Delay, 0);
        std::uint32_t tick = 1000;
        history.Started(tick);
        EXPECT_EQ(Delays(history, 8, tick), row.Expected);
    }
}

TEST(RestartRule, TenMinutesOfRunningStartTheBackOffAnew) {
    TRestartHistory history(5, 0);
    std::uint32_t tick = 0;
    history.Started(tick);
    EXPECT_EQ(Delays(history, 3, tick), (std::vector<std::int32_t>{5, 10, 20}));
    // Just short of ten minutes the row goes on; ten minutes end it.
    EXPECT_EQ(Delays(history, 1, tick, SteadyRunMs - 1), (std::vector<std::int32_t>{40}));
    EXPECT_EQ(Delays(history, 2, tick, SteadyRunMs), (std::vector<std::int32_t>{5, 5}));
}

TEST(RestartRule, TheLimitCountsTheRestartsOfTheLastHour) {
    TRestartHistory history(1, 3);
    std::uint32_t tick = 0xFFFF0000u; // the tick count wraps during the hour
    history.Started(tick);
    std::vector<std::int32_t> thisHour;
    for (int i = 0; i < 3; ++i) {
        tick += 1000;
        const TRestartHistory::TNext next = history.Ended(tick);
        ASSERT_FALSE(next.GiveUp);
        thisHour.push_back(next.ThisHour);
        history.Restarted(tick += 1000);
    }
    EXPECT_EQ(thisHour, (std::vector<std::int32_t>{1, 2, 3}));
    EXPECT_TRUE(history.Ended(tick + 1000).GiveUp);
    // Once the first restart is an hour old, one more may come.
    const std::uint32_t firstRestart = 0xFFFF0000u + 2000;
    EXPECT_TRUE(history.Ended(firstRestart + RestartWindowMs - 1).GiveUp);
    const TRestartHistory::TNext later = history.Ended(firstRestart + RestartWindowMs);
    EXPECT_FALSE(later.GiveUp);
    EXPECT_EQ(later.ThisHour, 3);
}

TEST(RestartRule, NoLimitAtZeroOrBelow) {
    for (std::int32_t limit : {0, -1}) {
        SCOPED_TRACE(limit);
        TRestartHistory history(0, limit);
        std::uint32_t tick = 0;
        history.Started(tick);
        EXPECT_EQ(Delays(history, 50, tick).size(), 50u);
        EXPECT_EQ(history.Ended(tick + 1).ThisHour, 51);
    }
}

} // namespace
