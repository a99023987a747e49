/*
 * Covers the text of the tray tip and the TRunStatus exchange between the tray menu and the
 * launcher thread. TrayTipText turns a published state, a paused flag, the current tick and a byte
 * limit into one line, and the rows trace rounding, tick wrap and cutting. The launcher publishes
 * each state; Request accepts a menu action only while a task waits or can be skipped, and signals
 * ActionEvent. Take hands the action over once, and only to the task index it was asked for.
 * CreateRunEvents comes first so that ActionEvent exists, and CloseRunEvents comes last.
 */
#include "launcher/RunStatus.h"
#include "launcher/RunControl.h"
#include "model.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Builds a state with the given phase and name for task 0; every other field keeps its default,
// which each test then sets as it needs.
TRunState StateOf(TRunPhase phase, const std::string& name) {
    TRunState state;
    state.Phase = phase;
    state.Task = 0;
    state.TaskName = name;
    return state;
}

} // namespace

TEST(TrayTip, SaysWhatIsNext) {
    struct Row {
        const char* Name;
        TRunState State;
        bool Paused;
        DWORD Now;
        std::string Expected;
    };
    // The countdown rows take the seconds left as DueTick minus Now, rounded up. At 58000 that is
    // 42000 ms, or 42 s. At 57001 it is 42999 ms, shown as 43 s. At 99999 the single millisecond
    // left shows as 1 s, and past the due tick the tip shows 0 s rather than a wrapped number.
    TRunState countdown = StateOf(TRunPhase::Countdown, "Mail client");
    countdown.DueTick = 100000;
    TRunState held = StateOf(TRunPhase::Held, "Mail client");
    held.WaitsFor = "the network";
    TRunState limited = StateOf(TRunPhase::Running, "Mail client");
    limited.WaitSeconds = 30;
    TRunState unlimited = StateOf(TRunPhase::Running, "Mail client");
    unlimited.WaitSeconds = -1;
    TRunState unwaited = StateOf(TRunPhase::Running, "Mail client");
    // Holds and Watched choose both the number and the singular or plural noun: 2 gives "windows",
    // 1 gives "window".
    TRunState holdingTwo = StateOf(TRunPhase::Holding, "");
    holdingTwo.Holds = 2;
    TRunState holdingOne = StateOf(TRunPhase::Holding, "");
    holdingOne.Holds = 1;
    TRunState watchingTwo;
    watchingTwo.Phase = TRunPhase::Watching;
    watchingTwo.Watched = 2;
    TRunState watchingOne = watchingTwo;
    watchingOne.Watched = 1;
    // Measuring counts down to DueTick as well: 100000 - 88000 = 12000 ms gives 12 s, 11500 ms
    // also rounds up to 12 s, and a tick past the end gives 0 s.
    TRunState measuring;
    measuring.Phase = TRunPhase::Measuring;
    measuring.DueTick = 100000;
    const Row rows[] = {
        {"nothing at hand", TRunState{}, false, 0, "Brantor"},
        {"paused, whatever the phase", countdown, true, 0, "Brantor - paused"},
        {"a whole number of seconds", countdown, false, 58000, "Brantor - Mail client in 42 s"},
        {"part of a second rounds up", countdown, false, 57001, "Brantor - Mail client in 43 s"},
        {"the last moment", countdown, false, 99999, "Brantor - Mail client in 1 s"},
        {"past its end", countdown, false, 100500, "Brantor - Mail client in 0 s"},
        {"a gate", held, false, 0, "Brantor - Mail client waits for the network"},
        {"running with a limit", limited, false, 0, "Brantor - Mail client running (waiting up to 30 s)"},
        {"running without a limit", unlimited, false, 0,
         "Brantor - Mail client running (waiting until it ends)"},
        {"started, not waited for", unwaited, false, 0, "Brantor - Mail client started"},
        {"two windows held", holdingTwo, false, 0, "Brantor - holding 2 windows"},
        {"one window held", holdingOne, false, 0, "Brantor - holding 1 window"},
        {"watching after the last task", watchingTwo, false, 0, "Brantor - watching 2 programs"},
        {"watching one", watchingOne, false, 0, "Brantor - watching 1 program"},
        {"watching, paused", watchingTwo, true, 0, "Brantor - paused"},
        {"measuring", measuring, false, 88000, "Brantor - measuring, 12 s left"},
        {"measuring, part of a second rounds up", measuring, false, 88500, "Brantor - measuring, 12 s left"},
        {"measuring, past its end", measuring, false, 100100, "Brantor - measuring, 0 s left"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        // 127 is the byte limit every row is cut to; none of these rows comes near it.
        EXPECT_EQ(TrayTipText(row.State, row.Paused, row.Now, 127), row.Expected);
    }
}

TEST(TrayTip, CountdownAcrossTheTickCountWrap) {
    TRunState state = StateOf(TRunPhase::Countdown, "A");
    state.DueTick = 1500; // armed 2 s before GetTickCount wrapped
    // 0xFFFFFE0C is 500 ms before the tick count wraps. In 32-bit unsigned arithmetic 1500 minus
    // that value is 500 + 1500 = 2000 ms, so the tip shows 2 s rather than a huge remainder.
    EXPECT_EQ(TrayTipText(state, false, 0xFFFFFE0Cu, 127), "Brantor - A in 2 s");
}

TEST(TrayTip, LongNamesAreCutAndTheNewsStays) {
    TRunState state = StateOf(TRunPhase::Running, std::string(200, 'n'));
    state.WaitSeconds = 30;
    const std::string tail = " running (waiting up to 30 s)";
    // The tail is 29 bytes. At 127 that leaves 127 - 10 - 3 - 29 = 85 bytes of the name, and at 63
    // it leaves 21: the name is cut, never the prefix or the status.
    for (std::size_t limit : {127u, 63u}) {
        SCOPED_TRACE(limit);
        const std::string tip = TrayTipText(state, false, 0, limit);
        EXPECT_EQ(tip.size(), limit);
        EXPECT_EQ(tip.substr(0, 10), "Brantor - ");
        EXPECT_EQ(tip.substr(tip.size() - tail.size() - 3), "..." + tail);
    }
}

TEST(TrayTip, ACutNeverSplitsADoubleByteCharacter) {
    // Makes bytes 0x81 through 0x9F lead bytes, so each '\x81' pair counts as one character. The
    // setting is cleared right after the call so that no later test sees it.
    model::SetDbcsLeadBytes(std::make_pair(BYTE{0x81}, BYTE{0x9F}));
    // "Brantor - " (10), "..." and " waits" (6) leave 10 bytes of a 29-byte tip for the name: "x" and
    // four pairs fit, the fifth pair would not, and half of it is not shown.
    TRunState state = StateOf(TRunPhase::Held, "x" + std::string(20, '\x81'));
    const std::string tip = TrayTipText(state, false, 0, 29);
    model::SetDbcsLeadBytes(std::nullopt);
    // Of the 10 bytes the name may use, only 9 are filled, so this tip is 28 bytes, one under its
    // limit.
    EXPECT_EQ(tip, "Brantor - x" + std::string(8, '\x81') + "... waits");
}

TEST(RunStatus, MenuActionsReachOnlyAWaitingTask) {
    CreateRunEvents();
    TRunStatus status;
    EXPECT_FALSE(status.TaskWaits());
    EXPECT_FALSE(status.Request(TMenuAction::StartNow)) << "no task at hand";

    TRunState running = StateOf(TRunPhase::Running, "a");
    // Task -1 with Running marks a program that has been started rather than a task still to come,
    // so nothing on the menu reaches it.
    running.Task = -1;
    status.Publish(running, nullptr, 0);
    EXPECT_FALSE(status.TaskWaits());
    EXPECT_FALSE(status.Request(TMenuAction::Skip)) << "a started program is not a waiting task";

    // Both phases in which a task waits accept Skip. ActionEvent resets itself after one wait, and
    // Take with another index leaves the action in place for the right one.
    for (TRunPhase phase : {TRunPhase::Countdown, TRunPhase::Held}) {
        TRunState waiting = StateOf(phase, "a");
        waiting.Task = 3;
        status.Publish(waiting, nullptr, 0);
        EXPECT_TRUE(status.TaskWaits());
        ASSERT_TRUE(status.Request(TMenuAction::Skip));
        EXPECT_EQ(WaitForSingleObject(ActionEvent, 0), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(ActionEvent, 0), WAIT_TIMEOUT) << "the signal resets itself";
        EXPECT_EQ(status.Take(2), TMenuAction::None) << "asked for another task";
        EXPECT_EQ(status.Take(3), TMenuAction::Skip);
        EXPECT_EQ(status.Take(3), TMenuAction::None) << "taken once";
    }
    CloseRunEvents();
}

TEST(RunStatus, OnTheMeasuringOnlySkipActs) {
    CreateRunEvents();
    TRunStatus status;
    TRunState measuring;
    measuring.Phase = TRunPhase::Measuring;
    // A measuring state reports no waiting task yet can still be skipped. StartNow is refused
    // there, and only Skip gets through, taken under that task's index.
    measuring.Task = 4; // one past the last task
    status.Publish(measuring, nullptr, 0);
    EXPECT_FALSE(status.TaskWaits());
    EXPECT_TRUE(status.Skippable());
    EXPECT_FALSE(status.Request(TMenuAction::StartNow));
    ASSERT_TRUE(status.Request(TMenuAction::Skip));
    EXPECT_EQ(status.Take(4), TMenuAction::Skip);
    TRunState holding;
    // Holding can neither be skipped nor take a Skip.
    holding.Phase = TRunPhase::Holding;
    status.Publish(holding, nullptr, 0);
    EXPECT_FALSE(status.Skippable());
    EXPECT_FALSE(status.Request(TMenuAction::Skip));
    CloseRunEvents();
}

TEST(RunStatus, AnActionLeftBehindIsHandedToTheNextPublish) {
    TRunStatus status;
    TRunState waiting = StateOf(TRunPhase::Countdown, "a");
    waiting.Task = 0;
    status.Publish(waiting, nullptr, 0);
    ASSERT_TRUE(status.Request(TMenuAction::StartNow));
    // The launcher leaves the wait for the start just as the person asks: the action is not lost.
    EXPECT_EQ(status.Publish(TRunState{}, nullptr, 0), TMenuAction::StartNow);
    EXPECT_EQ(status.Take(0), TMenuAction::None);
    // An action for the same task stays pending across a change of its phase.
    status.Publish(waiting, nullptr, 0);
    ASSERT_TRUE(status.Request(TMenuAction::Skip));
    TRunState held = StateOf(TRunPhase::Held, "a");
    held.Task = 0;
    // Moving task 0 from Countdown to Held keeps the action pending: Publish returns None, and
    // Take for the same index still gets the Skip.
    EXPECT_EQ(status.Publish(held, nullptr, 0), TMenuAction::None);
    EXPECT_EQ(status.Take(0), TMenuAction::Skip);
}

TEST(RunStatus, StopWatchingIsAskedOnlyWhileSomethingIsWatched) {
    ASSERT_EQ(CreateRunEvents(), static_cast<DWORD>(ERROR_SUCCESS));
    TRunStatus status;
    EXPECT_FALSE(status.Watching());
    // With nothing watched the request is refused and ActionEvent is not raised, so the launcher
    // is not woken for nothing.
    EXPECT_FALSE(status.RequestStopWatching());
    EXPECT_EQ(WaitForSingleObject(ActionEvent, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_FALSE(status.TakeStopWatching());
    status.SetWatched(2);
    EXPECT_TRUE(status.Watching());
    EXPECT_TRUE(status.RequestStopWatching());
    EXPECT_EQ(WaitForSingleObject(ActionEvent, 0), static_cast<DWORD>(WAIT_OBJECT_0)) << "the launcher wakes";
    EXPECT_TRUE(status.TakeStopWatching());
    EXPECT_FALSE(status.TakeStopWatching()) << "taken once";
    status.RequestStopWatching();
    // Reset clears both the watched count and a stop request still pending.
    status.Reset();
    EXPECT_FALSE(status.Watching());
    EXPECT_FALSE(status.TakeStopWatching());
    CloseRunEvents();
}
