/*
 * Turns a task's Restart value into a rule, decides from an exit code whether that rule restarts
 * the program, and keeps one watched program's restart history. Ended reads the tick of the last
 * Started or Restarted. It returns either giving up or the wait before the next restart.
 */
#include "config/RestartRule.h"

#include "config/BrantorTypes.h"

#include <algorithm>

std::optional<TRestartRule> RestartRuleOf(std::string_view value) {
    struct TName {
        std::string_view Name;
        TRestartRule Rule;
    };
    // The empty name maps to No, so an unset Restart is not watched.
    static constexpr TName names[] = {{"", TRestartRule::No},
                                      {"NO", TRestartRule::No},
                                      {"ON-FAILURE", TRestartRule::OnFailure},
                                      {"ALWAYS", TRestartRule::Always}};
    const std::string upper = UpperCased(value);
    for (const TName& name : names)
        if (upper == name.Name)
            return name.Rule;
    return std::nullopt;
}

bool RestartWanted(TRestartRule rule, std::uint32_t exitCode) {
    return rule == TRestartRule::Always || (rule == TRestartRule::OnFailure && exitCode != 0);
}

TRestartHistory::TNext TRestartHistory::Ended(std::uint32_t tick) {
    // A run of SteadyRunMs or longer clears the streak, so the next wait starts again at FDelay.
    if (tick - FStarted >= SteadyRunMs)
        FInRow = 0;
    // Unsigned differences stay right across a wrap of the tick count.
    std::erase_if(FRestarts, [&](std::uint32_t at) { return tick - at >= RestartWindowMs; });
    TNext next;
    const auto count = static_cast<std::int32_t>(FRestarts.size());
    // The count is taken after old ticks are dropped. With a limit of 5, five restarts within the
    // hour give up.
    if (FLimit > 0 && count >= FLimit) {
        next.GiveUp = true;
        return next;
    }
    next.ThisHour = count + 1;
    // Doubled for each restart in a row, but never past the cap unless the delay itself is.
    std::int64_t seconds = std::max(FDelay, 0);
    for (std::int32_t i = 0; i < FInRow && seconds < LongestRestartDelay; ++i)
        seconds *= 2;
    if (FInRow > 0 && seconds > LongestRestartDelay)
        seconds = std::max<std::int64_t>(LongestRestartDelay, FDelay);
    next.Seconds = static_cast<std::int32_t>(seconds);
    return next;
}

void TRestartHistory::Restarted(std::uint32_t tick) {
    FRestarts.push_back(tick);
    FStarted = tick;
    ++FInRow;
}
