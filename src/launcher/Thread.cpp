#include "launcher/Thread.h"

#include <new>

TThread::TThread() {
    DWORD id = 0;
    FHandle = CreateThread(nullptr, 0, &TThread::ThreadProc, this, CREATE_SUSPENDED, &id);
    if (FHandle == nullptr)
        throw std::bad_alloc();
}

TThread::~TThread() {
    if (FHandle == nullptr)
        return;
    if (!FStarted) {
        // A derived constructor failed: let the thread run out without touching the half-built object.
        Terminate();
        ResumeThread(FHandle);
    }
    WaitFor();
    CloseHandle(FHandle);
}

void TThread::Start() {
    FStarted = true;
    ResumeThread(FHandle);
}

void TThread::WaitFor() {
    if (!FFinished) {
        WaitForSingleObject(FHandle, INFINITE);
        FFinished = true;
    }
}

DWORD WINAPI TThread::ThreadProc(LPVOID self) {
    auto* thread = static_cast<TThread*>(self);
    if (thread->Terminated())
        return 0;
    try {
        thread->Run();
    } catch (...) {
        // Nothing would show what escaped the body; keeping it would cost the runtime's std::exception_ptr.
    }
    return 0;
}
