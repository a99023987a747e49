// What the launcher thread is doing, as the control window shows it (tray tip, menu items, balloons),
// and the menu's requests back to the launcher. The launcher thread publishes; the main thread reads
// and asks, and signals ActionEvent (ui/RunControl.h) when it does. One lock guards everything here; no
// tray call is made from this module.
#pragma once

#include "Guards.h"
#include "win32.h"

#include <cstdint>
#include <string>
#include <vector>

enum class TRunPhase {
    Idle,      // no task at hand: before the first, between a start and the next task, after the last
    Countdown, // the task at hand waits for a delay that ends at DueTick
    Held,      // the task at hand waits for something without a known end (the pause gate, a gate)
    Running,   // a program is started and waited for up to WaitSeconds (negative: until it ends)
    Holding,   // every task is handled; the windows of started programs are still held
    Watching,  // every task is handled; Watched started programs are watched
    Measuring, // every task is handled; started programs are measured until DueTick
};

enum class TMenuAction { None, StartNow, Skip };

struct TRunState {
    TRunPhase Phase = TRunPhase::Idle;
    std::int32_t Task = -1; // place of the task at hand in the definition's list; -1 for none
    std::string TaskName;
    DWORD DueTick = 0;            // Countdown: GetTickCount() at which the wait ends
    std::string WaitsFor;         // Held: what it waits for; empty at the pause gate
    std::int32_t WaitSeconds = 0; // Running: the task's WaitTimeout
    std::int32_t Holds = 0;       // Holding: the windows held by the holds that still run
    std::size_t Watched = 0;      // Watching: how many programs
};

class TRunStatus {
public:
    TRunStatus();
    ~TRunStatus();
    // Back to the state before any run: nothing at hand, no action, no balloon, nothing posted.
    void Reset();
    TRunStatus(const TRunStatus&) = delete;
    TRunStatus& operator=(const TRunStatus&) = delete;

    // Launcher thread: stores the state and posts notifyMessage to window (when it is not 0) unless an
    // earlier post is still unread. A pending menu action for another task is dropped and returned, so
    // that the launcher still sees an action that came while it left that task's wait.
    TMenuAction Publish(const TRunState& state, HWND window, UINT notifyMessage);
    // Launcher thread: queues the text of a failure balloon for the main thread and posts as Publish does.
    void QueueBalloon(const std::string& text, HWND window, UINT notifyMessage);

    // Main thread: the current state; marks the last post read.
    TRunState Snapshot();
    std::vector<std::string> TakeBalloons();
    // Main thread: true when a task waits, so that Start now and Skip can act on it.
    bool TaskWaits();
    // Main thread: true when Skip can act: a task waits, or the measuring after the last task runs.
    bool Skippable();
    // Main thread: asks the launcher to act on the task that waits now (Skip also on the measuring) and
    // signals ActionEvent. False (nothing asked) when there is nothing to act on.
    bool Request(TMenuAction action);

    // Launcher thread: the action asked for this task, cleared; None when there is none.
    TMenuAction Take(std::int32_t task);

    // Launcher thread: how many started programs are watched; "Stop watching" acts while any is.
    void SetWatched(std::size_t count);
    // Main thread: whether any program is watched.
    bool Watching();
    // Main thread: asks the launcher to stop watching every program and signals ActionEvent. False
    // (nothing asked) when none is watched.
    bool RequestStopWatching();
    // Launcher thread: whether Stop watching was asked; cleared.
    bool TakeStopWatching();

private:
    void Post(HWND window, UINT notifyMessage);

    TCriticalSection FLock;
    TRunState FState;
    std::vector<std::string> FBalloons;
    TMenuAction FAction = TMenuAction::None;
    std::int32_t FActionTask = -1;
    bool FPosted = false;
    std::size_t FWatched = 0;
    bool FStopWatching = false;
};

// The one status of the launcher. Written by the launcher thread (state, balloons) and the main thread
// (menu actions), each under the status's lock.
TRunStatus& LauncherStatus();

// The tray tip for a state: "Brantor", "Brantor - paused", "Brantor - <task> in 42 s",
// "Brantor - <task> waits for <what>", "Brantor - <task> running (waiting up to 30 s)", "Brantor -
// <task> started" (not waited for), "Brantor - holding 2 windows", "Brantor - watching 2 programs",
// "Brantor - measuring, 12 s left". At most
// maxLength characters: a long task name is cut, never a double-byte character, and marked "...".
std::string TrayTipText(const TRunState& state, bool paused, DWORD nowTick, std::size_t maxLength);

// Posted by the launcher thread to the control window when its state changed or a balloon waits.
inline constexpr UINT WM_LAUNCHERSTATE = WM_USER + 401;
