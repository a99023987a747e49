// When a watched program is started again: the rule a task's Restart names, and the back-off and hourly
// limit of its restarts. Shared by the launcher, which acts on them, and the checker, which explains them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

enum class TRestartRule {
    No,        // not watched
    OnFailure, // again when it ends with an exit code other than 0 (as when ended from outside)
    Always,    // again whenever it ends
};

// The rule a Restart value names ("no", "on-failure", "always", in any case; empty: no), or nullopt for a
// value that names none.
std::optional<TRestartRule> RestartRuleOf(std::string_view value);
// Whether the rule starts a program again that ended with this exit code.
bool RestartWanted(TRestartRule rule, std::uint32_t exitCode);

// No restart comes later than this, however many came in a row.
inline constexpr std::int32_t LongestRestartDelay = 300;
// A program that ran this long before it ended starts the back-off anew.
inline constexpr std::uint32_t SteadyRunMs = 10 * 60 * 1000;
// The limit counts the restarts within this much time before the end.
inline constexpr std::uint32_t RestartWindowMs = 60 * 60 * 1000;

// The restarts of one watched program. Times are GetTickCount() values: they may wrap, only the
// differences count.
class TRestartHistory {
public:
    // delaySeconds: before the first restart (0 or less: at once); limit: restarts within an hour before
    // giving up (0 or less: none).
    TRestartHistory(std::int32_t delaySeconds, std::int32_t limit) : FDelay(delaySeconds), FLimit(limit) {}

    struct TNext {
        bool GiveUp = false;       // the limit is reached: no restart
        std::int32_t Seconds = 0;  // the wait before the restart
        std::int32_t ThisHour = 0; // the number the restart will have within the hour, from 1
    };
    // The program (started at the last Started) ended at tick: the restart that follows, or giving up.
    TNext Ended(std::uint32_t tick);
    // The program was started, the first time or again, at tick.
    void Started(std::uint32_t tick) { FStarted = tick; }
    // A restart was made at tick: it counts towards the limit and the back-off.
    void Restarted(std::uint32_t tick);
    std::int32_t Limit() const { return FLimit; }

private:
    std::int32_t FDelay;
    std::int32_t FLimit;
    std::int32_t FInRow = 0; // restarts since the program last ran steadily
    std::uint32_t FStarted = 0;
    std::vector<std::uint32_t> FRestarts; // ticks of the restarts within the window, oldest first
};
