/*
 * Implements TRunStatus, a lock-guarded mailbox between the launcher and the main thread. Publish
 * and QueueBalloon store state and balloon text, then post at most one notify message until
 * Snapshot clears FPosted. Request stores one menu action tied to the current waiting task and
 * signals ActionEvent; Take hands it over only for that task, and a Publish for another task drops
 * it. The stop-watching request works alike. TrayTipText builds the tip within a byte limit,
 * shortening the task name before anything else.
 */
#include "launcher/RunStatus.h"

#include "Guards.h"
#include "config/Format.h"
#include "launcher/RunControl.h"

#include <utility>

TRunStatus::TRunStatus() = default;

TRunStatus::~TRunStatus() = default;

void TRunStatus::Reset() {
    TCriticalSectionLock lock(FLock);
    // Returns every field to its starting value; no action task is -1.
    FState = TRunState{};
    FBalloons.clear();
    FAction = TMenuAction::None;
    FActionTask = -1;
    FPosted = false;
    FWatched = 0;
    FStopWatching = false;
}

namespace {
// Made before main, while there is one thread: a function's static would need a guard from the runtime.
TRunStatus Status;
} // namespace

TRunStatus& LauncherStatus() {
    // The one instance every caller shares.
    return Status;
}

void TRunStatus::Post(HWND window, UINT notifyMessage) {
    // One unread post is enough: the main thread reads the latest state when it comes.
    if (window == nullptr || FPosted)
        return;
    // Callers hold FLock. FPosted becomes true only when posting worked, so a failed post is tried
    // again at the next call.
    FPosted = PostMessageA(window, notifyMessage, 0, 0) != FALSE;
}

TMenuAction TRunStatus::Publish(const TRunState& state, HWND window, UINT notifyMessage) {
    TCriticalSectionLock lock(FLock);
    FState = state;
    TMenuAction dropped = TMenuAction::None;
    // An action queued for a task that is no longer current is dropped and returned to the caller.
    if (FActionTask != state.Task) {
        dropped = std::exchange(FAction, TMenuAction::None);
        FActionTask = -1;
    }
    Post(window, notifyMessage);
    return dropped;
}

void TRunStatus::QueueBalloon(const std::string& text, HWND window, UINT notifyMessage) {
    TCriticalSectionLock lock(FLock);
    FBalloons.push_back(text);
    Post(window, notifyMessage);
}

TRunState TRunStatus::Snapshot() {
    TCriticalSectionLock lock(FLock);
    // Clearing FPosted under the lock lets the next Publish or balloon post a fresh message.
    FPosted = false;
    return FState;
}

std::vector<std::string> TRunStatus::TakeBalloons() {
    TCriticalSectionLock lock(FLock);
    // Takes the queue and leaves it empty in one step.
    return std::exchange(FBalloons, {});
}

bool TRunStatus::TaskWaits() {
    TCriticalSectionLock lock(FLock);
    return FState.Task >= 0 && (FState.Phase == TRunPhase::Countdown || FState.Phase == TRunPhase::Held);
}

bool TRunStatus::Skippable() {
    TCriticalSectionLock lock(FLock);
    return FState.Task >= 0 && (FState.Phase == TRunPhase::Countdown || FState.Phase == TRunPhase::Held ||
                                FState.Phase == TRunPhase::Measuring);
}

bool TRunStatus::Request(TMenuAction action) {
    TCriticalSectionLock lock(FLock);
    const bool waits = FState.Phase == TRunPhase::Countdown || FState.Phase == TRunPhase::Held;
    // Skip is also accepted while measuring; any other action needs a countdown or a held task.
    const bool measures = FState.Phase == TRunPhase::Measuring && action == TMenuAction::Skip;
    if (FState.Task < 0 || !(waits || measures))
        return false;
    FAction = action;
    // Take hands the action over only for this task.
    FActionTask = FState.Task;
    if (ActionEvent != nullptr)
        SetEvent(ActionEvent);
    return true;
}

TMenuAction TRunStatus::Take(std::int32_t task) {
    TCriticalSectionLock lock(FLock);
    if (FActionTask != task)
        return TMenuAction::None;
    FActionTask = -1;
    return std::exchange(FAction, TMenuAction::None);
}

void TRunStatus::SetWatched(std::size_t count) {
    TCriticalSectionLock lock(FLock);
    FWatched = count;
}

bool TRunStatus::Watching() {
    TCriticalSectionLock lock(FLock);
    return FWatched > 0;
}

bool TRunStatus::RequestStopWatching() {
    TCriticalSectionLock lock(FLock);
    if (FWatched == 0)
        return false;
    // The flag is taken once by TakeStopWatching, which resets it.
    FStopWatching = true;
    if (ActionEvent != nullptr)
        SetEvent(ActionEvent);
    return true;
}

bool TRunStatus::TakeStopWatching() {
    TCriticalSectionLock lock(FLock);
    return std::exchange(FStopWatching, false);
}

namespace {

// text cut to at most length bytes, never between the two bytes of a double-byte character.
std::string CutCleanly(std::string_view text, std::size_t length) {
    std::size_t end = 0;
    while (end < text.size()) {
        // A lead byte as the last byte counts as width 1. Example: with length 2, one single-byte
        // character and a double-byte pair keep only the first byte.
        const std::size_t width =
            IsDBCSLeadByte(static_cast<BYTE>(text[end])) && end + 1 < text.size() ? 2 : 1;
        if (end + width > length)
            break;
        end += width;
    }
    return std::string(text.substr(0, end));
}

// Whole seconds still to go until dueTick, rounded up: "0 s" never shows while the wait runs.
std::uint32_t SecondsLeft(DWORD dueTick, DWORD nowTick) {
    // The signed difference turns a due tick that has passed, even across the tick wrap, into
    // zero. Example: 1500 ms gives (1500 + 999) / 1000 = 2 s, and 1000 ms gives 1 s.
    const auto left = static_cast<std::int32_t>(dueTick - nowTick);
    return left <= 0 ? 0 : (static_cast<std::uint32_t>(left) + 999) / 1000;
}

} // namespace

std::string TrayTipText(const TRunState& state, bool paused, DWORD nowTick, std::size_t maxLength) {
    if (paused)
        return CutCleanly("Brantor - paused", maxLength);
    std::string tail;
    switch (state.Phase) {
    case TRunPhase::Idle:
        return CutCleanly("Brantor", maxLength);
    case TRunPhase::Holding:
        return CutCleanly(
            Joined({"Brantor - holding ", state.Holds, state.Holds == 1 ? " window" : " windows"}),
            maxLength);
    case TRunPhase::Watching:
        return CutCleanly(
            Joined({"Brantor - watching ", state.Watched, state.Watched == 1 ? " program" : " programs"}),
            maxLength);
    case TRunPhase::Measuring:
        return CutCleanly(Joined({"Brantor - measuring, ", SecondsLeft(state.DueTick, nowTick), " s left"}),
                          maxLength);
    case TRunPhase::Countdown:
        tail = Joined({" in ", SecondsLeft(state.DueTick, nowTick), " s"});
        break;
    case TRunPhase::Held:
        tail = state.WaitsFor.empty() ? std::string(" waits") : Joined({" waits for ", state.WaitsFor});
        break;
    case TRunPhase::Running:
        if (state.WaitSeconds == 0)
            tail = " started";
        else if (state.WaitSeconds < 0)
            tail = " running (waiting until it ends)";
        else
            tail = Joined({" running (waiting up to ", state.WaitSeconds, " s)"});
        break;
    }
    constexpr std::string_view lead = "Brantor - ";
    std::string tip = Joined({lead, state.TaskName, tail});
    if (tip.size() <= maxLength)
        return tip;
    // The name gives way: what happens to the task is the point of the tip.
    constexpr std::string_view mark = "...";
    // Example: " in 5 s" is 7 bytes, so with maxLength 30 the name gets 30 − 10 − 3 − 7 = 10
    // bytes. When even the lead, mark and tail exceed the limit, the whole tip is cut instead.
    if (lead.size() + mark.size() + tail.size() > maxLength)
        return CutCleanly(tip, maxLength);
    return Joined(
        {lead, CutCleanly(state.TaskName, maxLength - lead.size() - mark.size() - tail.size()), mark, tail});
}
