#include "launcher/LookingThread.h"

TLookingThread::TLookingThread(HANDLE stop, DWORD period, bool ownThread)
    : FStop(stop), FPeriod(period), FWake(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
      FOwnThread(ownThread) {}

void TLookingThread::Cancel() {
    {
        TCriticalSectionLock lock(Lock);
        FCancelled = true;
    }
    if (FWake.Valid())
        SetEvent(FWake.Get());
    Join();
}

void TLookingThread::Given() {
    bool start = false;
    {
        TCriticalSectionLock lock(Lock);
        start = FOwnThread && !FRunning;
        FRunning = FRunning || start;
    }
    if (start)
        Start();
    if (FWake.Valid())
        SetEvent(FWake.Get());
}

void TLookingThread::Finish() {
    Terminate();
    if (FWake.Valid())
        SetEvent(FWake.Get());
}

void TLookingThread::Join() {
    bool running = false;
    {
        TCriticalSectionLock lock(Lock);
        running = FRunning;
    }
    if (running)
        WaitFor();
}

void TLookingThread::Run() {
    // Without its wake event (it could not be made) the stop stands in its place and the thread looks every
    // period, having nothing to wake it.
    const HANDLE waits[2] = {FStop, FWake.Valid() ? FWake.Get() : FStop};
    for (;;) {
        {
            TCriticalSectionLock lock(Lock);
            if (FCancelled)
                return;
        }
        const bool looking = LookAt(GetTickCount());
        if (!looking && Terminated())
            return;
        // With nothing to look at the thread sleeps until the next thing given or Finish wakes it.
        const DWORD poll = looking || !FWake.Valid() ? FPeriod : INFINITE;
        if (MsgWaitForMultipleObjects(2, waits, FALSE, poll, QS_ALLINPUT) == WAIT_OBJECT_0)
            return;
        // Only this thread's own messages: the control window's belong to the main thread.
        MSG msg;
        while (PeekMessageA(&msg, reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1)), 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
    }
}
