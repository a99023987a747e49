// Holding started programs to their ShowWindow state, even when they ignore it: one thread beside the
// launcher serves every held task and puts each new window of a held program into the task's state once,
// then never touches that window again.
#pragma once

#include "Guards.h"
#include "config/DefinitionKeys.h"
#include "launcher/LookingThread.h"
#include "launcher/ProcessWindows.h"
#include "win32.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// How often the windows are looked at: a window shown normal must not stay so for much more than 100 ms,
// and Wine never raises the event that would say so at once.
inline constexpr DWORD HoldPollMs = 50;
// How often, once a held program has ended, the process list is read for what it started: when nothing of
// it is left, no window can come and its hold ends.
inline constexpr DWORD HoldTreeLookMs = 1000;

class TWindowHold : public TLookingThread {
public:
    // stop ends every hold at once (the launcher's StopEvent); it must outlive the object. Without a
    // thread of its own the holds move only when Scan is called (as tests do).
    explicit TWindowHold(HANDLE stop, bool ownThread = true);
    // Ends the holds that still run and joins the thread.
    ~TWindowHold() override;

    // Holds the windows of the process and of the processes it starts for seconds from now, for the task at
    // place; the process handle is duplicated. Starts the thread with the first hold. False, with a log
    // line, when the process's creation time cannot be read: then nothing is held.
    bool Add(std::int32_t place, std::int32_t showWindow, std::int32_t seconds, HANDLE process,
             DWORD processId);
    // The holds whose span has not ended.
    std::int32_t Running();
    // The windows put into their state for the task at place.
    std::int32_t Held(std::int32_t place);
    // The windows put into their state by the holds that still run (the tip's count).
    std::int32_t HeldWindows();

    // One look at the windows at now (GetTickCount): holds each new window, ends the holds whose span is
    // over or whose program has ended with everything it started. True while a hold runs. Called by the
    // thread; tests call it directly.
    bool Scan(DWORD now);

protected:
    bool LookAt(DWORD now) override { return Scan(now); }
    // The looks, with the event that tells of a shown window.
    void Run() override;

private:
    struct THold {
        std::int32_t Place;
        std::int32_t ShowWindow;
        int Command;
        std::int32_t Seconds;
        DWORD Began;
        THandleGuard Process; // keeps the started process's id its own
        TProcessTree Tree;
        std::vector<HWND> Done; // windows handled: held, found in their state already, or refused
        std::int32_t Held = 0;
        bool Refusal = false; // a refused window has been logged
        bool Ended = false;
    };
    void HoldWindow(THold& hold, const TProgramWindow& window);
    // Marks the hold ended and closes its process handle.
    void EndHold(THold& hold);
    // True when the hold's program and everything it started have ended; reads the process list into
    // processes when it is empty, at most once per HoldTreeLookMs.
    bool ProgramEnded(THold& hold, DWORD now, std::vector<TProcessEntry>& processes);

    std::vector<std::unique_ptr<THold>> FHolds;
    bool FLooked = false; // the process list has been read for an ended program
    DWORD FLastLook = 0;  // GetTickCount() of that reading
};
