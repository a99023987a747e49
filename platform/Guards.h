// Small move-only owners of Win32 resources: each releases its resource exactly once.
#pragma once

#include "win32.h"

#include <utility>

// Closes a kernel handle (event, timer, process, file); 0 and INVALID_HANDLE_VALUE hold nothing.
class THandleGuard {
public:
    THandleGuard() = default;
    explicit THandleGuard(HANDLE handle) : FHandle(handle) {}
    ~THandleGuard() { Close(); }
    THandleGuard(THandleGuard&& other) noexcept : FHandle(std::exchange(other.FHandle, nullptr)) {}
    THandleGuard& operator=(THandleGuard&& other) noexcept {
        if (this != &other) {
            Close();
            FHandle = std::exchange(other.FHandle, nullptr);
        }
        return *this;
    }
    THandleGuard(const THandleGuard&) = delete;
    THandleGuard& operator=(const THandleGuard&) = delete;

    HANDLE Get() const { return FHandle; }
    bool Valid() const { return FHandle != nullptr && FHandle != INVALID_HANDLE_VALUE; }
    void Close() {
        if (Valid())
            CloseHandle(FHandle);
        FHandle = nullptr;
    }

private:
    HANDLE FHandle = nullptr;
};

// Holds a critical section from construction to destruction.
class TCriticalSectionLock {
public:
    explicit TCriticalSectionLock(CRITICAL_SECTION& section) : FSection(&section) {
        EnterCriticalSection(FSection);
    }
    ~TCriticalSectionLock() { LeaveCriticalSection(FSection); }
    TCriticalSectionLock(const TCriticalSectionLock&) = delete;
    TCriticalSectionLock& operator=(const TCriticalSectionLock&) = delete;

private:
    CRITICAL_SECTION* FSection;
};
