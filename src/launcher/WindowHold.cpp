#include "launcher/WindowHold.h"

#include "config/BrantorTypes.h"
#include "config/Format.h"
#include "log/guLog.h"

#include <algorithm>

namespace {

constexpr const char* HoldKey = KeyName(&TTaskOptions::HoldShowWindow);
constexpr const char* ShowKey = KeyName(&TStartupTask::ShowWindow);

// The scan that follows the wait finds the window: the event only ends the wait early.
void CALLBACK WindowShown(HWINEVENTHOOK, DWORD, HWND, LONG, LONG, DWORD, DWORD) {}

// A window in the state its command asks for is left as it is; a visible window is never hidden already.
bool InState(HWND window, int command) {
    if (command == SW_SHOWMINNOACTIVE)
        return IsIconic(window) != FALSE;
    if (command == SW_SHOWMAXIMIZED)
        return IsZoomed(window) != FALSE;
    return false;
}

} // namespace

TWindowHold::TWindowHold(HANDLE stop, bool ownThread) : TLookingThread(stop, HoldPollMs, ownThread) {}

TWindowHold::~TWindowHold() {
    Cancel();
}

bool TWindowHold::Add(std::int32_t place, std::int32_t showWindow, std::int32_t seconds, HANDLE process,
                      DWORD processId) {
    const std::optional<std::uint64_t> created = CreationTime(process);
    HANDLE own = nullptr;
    if (!created || !DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(), &own, 0, FALSE,
                                     DUPLICATE_SAME_ACCESS)) {
        const DWORD error = GetLastError();
        WriteLog({"Launcher: Task->", HoldKey, ": the program cannot be followed (error ", error,
                  "), nothing is held"});
        return false;
    }
    std::unique_ptr<THold> hold(new THold{place,
                                          showWindow,
                                          *HoldCommandOf(showWindow),
                                          seconds,
                                          GetTickCount(),
                                          THandleGuard(own),
                                          TProcessTree(processId, *created),
                                          {}});
    {
        TCriticalSectionLock lock(Lock);
        FHolds.push_back(std::move(hold));
    }
    Given();
    return true;
}

std::int32_t TWindowHold::Running() {
    TCriticalSectionLock lock(Lock);
    std::int32_t running = 0;
    for (const auto& hold : FHolds)
        running += hold->Ended ? 0 : 1;
    return running;
}

std::int32_t TWindowHold::Held(std::int32_t place) {
    TCriticalSectionLock lock(Lock);
    std::int32_t held = 0;
    for (const auto& hold : FHolds)
        if (hold->Place == place)
            held += hold->Held;
    return held;
}

std::int32_t TWindowHold::HeldWindows() {
    TCriticalSectionLock lock(Lock);
    std::int32_t held = 0;
    for (const auto& hold : FHolds)
        held += hold->Ended ? 0 : hold->Held;
    return held;
}

bool TWindowHold::Scan(DWORD now) {
    TCriticalSectionLock lock(Lock);
    bool running = false;
    std::vector<TProgramWindow> windows;
    bool listed = false;
    std::vector<TProcessEntry> processes;
    for (const auto& held : FHolds) {
        THold& hold = *held;
        if (hold.Ended)
            continue;
        // Signed: a hold added after now was read has not begun yet, rather than run for 49 days.
        if (static_cast<std::int32_t>(now - hold.Began) >= hold.Seconds * 1000) {
            EndHold(hold);
            if (hold.Done.empty())
                WriteLog({"Launcher: Task->", HoldKey, ": no window within ", hold.Seconds, " s"});
            continue;
        }
        if (ProgramEnded(hold, now, processes)) {
            EndHold(hold);
            if (hold.Done.empty())
                WriteLog({"Launcher: Task->", HoldKey, ": the program ended before any window"});
            continue;
        }
        running = true;
        if (!listed) {
            windows = ProgramWindows();
            listed = true;
        }
        for (const TProgramWindow& window : hold.Tree.WindowsAmong(windows))
            if (std::find(hold.Done.begin(), hold.Done.end(), window.Window) == hold.Done.end())
                HoldWindow(hold, window);
    }
    return running;
}

void TWindowHold::EndHold(THold& hold) {
    hold.Ended = true;
    // A run holds many programs one after the other: an ended hold keeps only its counts.
    hold.Process = THandleGuard();
}

bool TWindowHold::ProgramEnded(THold& hold, DWORD now, std::vector<TProcessEntry>& processes) {
    // What the started program left running (an updater's real program) still shows windows.
    if (WaitForSingleObject(hold.Process.Get(), 0) != WAIT_OBJECT_0)
        return false;
    if (processes.empty()) {
        if (FLooked && now - FLastLook < HoldTreeLookMs)
            return false;
        processes = RunningProcesses();
        FLooked = true;
        FLastLook = now;
    }
    // An empty list could not be read: this process is always in it.
    if (processes.empty())
        return false;
    hold.Tree.Update(processes);
    return !hold.Tree.AnyAmong(processes);
}

void TWindowHold::HoldWindow(THold& hold, const TProgramWindow& window) {
    // Once per window: whatever happens now, a later restore by the person is left alone.
    hold.Done.push_back(window.Window);
    if (InState(window.Window, hold.Command))
        return;
    // ShowWindow would wait for the other program (two seconds for a hidden one under Wine).
    if (!ShowWindowAsync(window.Window, hold.Command)) {
        const DWORD error = GetLastError();
        if (!hold.Refusal)
            WriteLog({"Launcher: Task->", ShowKey, "=", hold.ShowWindow, " cannot be held for window \"",
                      WindowTitle(window.Window), "\" (pid ", window.ProcessId, "): error ", error, ": ",
                      SystemText(error)});
        hold.Refusal = true;
        return;
    }
    ++hold.Held;
    WriteLog({"Launcher: Task->", ShowKey, "=", hold.ShowWindow, " held for window \"",
              WindowTitle(window.Window), "\" (pid ", window.ProcessId, ")"});
}

void TWindowHold::Run() {
    // Out of context, the event comes to this thread while it takes its messages: where the system raises
    // it (not under Wine), a window is held at once rather than at the next poll.
    const HWINEVENTHOOK hook = SetWinEventHook(EVENT_OBJECT_SHOW, EVENT_OBJECT_SHOW, nullptr, &WindowShown, 0,
                                               0, WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS);
    TScopeExit unhook([hook] {
        if (hook != nullptr)
            UnhookWinEvent(hook);
    });
    TLookingThread::Run();
}
