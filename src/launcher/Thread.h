// A thread created suspended and started explicitly, with a stop-request flag and a join. A failure that
// escapes the body ends the thread quietly: the body must catch what it wants to tell. Built on the
// Win32 thread calls.
#pragma once

#include "win32.h"

#include <atomic>

class TThread {
public:
    // The operating-system thread exists from here on but runs nothing until Start.
    TThread();
    // Ends a thread that never started without running its body; otherwise joins first.
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    void Start();
    // Raises the stop-request flag; the body reads it between its steps.
    void Terminate() { FTerminated.store(true, std::memory_order_release); }
    bool Terminated() const { return FTerminated.load(std::memory_order_acquire); }
    // Blocks until the body has returned (or was skipped).
    void WaitFor();

protected:
    virtual void Run() = 0;

private:
    static DWORD WINAPI ThreadProc(LPVOID self);

    HANDLE FHandle = nullptr;
    std::atomic<bool> FTerminated{false};
    bool FStarted = false;
    bool FFinished = false;
};
