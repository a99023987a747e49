// A thread beside the launcher that looks at what it was given every period until everything it looks at
// is over: the window hold and the measuring are two. It starts with the first thing given (never, for
// tests that look themselves), a new thing wakes it, and the launcher's stop ends it at once.
#pragma once

#include "Guards.h"
#include "launcher/Thread.h"
#include "win32.h"

class TLookingThread : public TThread {
public:
    // Once nothing is left to look at, the thread ends; nothing more may be given. Before, it waits for more.
    void Finish();
    // Waits for the thread's end, when it was started.
    void Join();

protected:
    // stop (the launcher's StopEvent) must outlive the object; period is the time between two looks.
    // Without ownThread no thread is ever started: the tests call the looks themselves.
    TLookingThread(HANDLE stop, DWORD period, bool ownThread);
    // Ends the thread at once and joins it: the derived destructor calls it first, while what the looks
    // read still exists.
    void Cancel();
    // Called after something was given, outside Lock: starts the thread with the first, and wakes it.
    void Given();
    // One look at now (GetTickCount), which takes Lock itself; true while anything is still looked at.
    virtual bool LookAt(DWORD now) = 0;
    // The loop of looks, each period or when woken, until the stop, Cancel, or Finish with nothing left.
    // The thread's own messages are taken between looks.
    void Run() override;

    TCriticalSection Lock;

private:
    HANDLE FStop;
    const DWORD FPeriod;
    THandleGuard FWake; // set by Given, Finish and Cancel, so that the thread looks again
    const bool FOwnThread;
    bool FRunning = false;   // the thread has been started
    bool FCancelled = false; // the object goes: the thread ends now
};
