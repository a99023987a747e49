// Small move-only owners of Win32 resources and a scoped lock.
#pragma once

#include "win32.h"

#include <utility>

// Owns one resource of type T and releases it exactly once; Traits says which values hold a resource
// (Holds) and how to give one back (Release).
template <typename T, typename Traits> class TOwned {
public:
    TOwned() = default;
    explicit TOwned(T value) : FValue(value) {}
    ~TOwned() { Close(); }
    TOwned(TOwned&& other) noexcept : FValue(std::exchange(other.FValue, T{})) {}
    TOwned& operator=(TOwned&& other) noexcept {
        if (this != &other) {
            Close();
            FValue = std::exchange(other.FValue, T{});
        }
        return *this;
    }
    TOwned(const TOwned&) = delete;
    TOwned& operator=(const TOwned&) = delete;

    T Get() const { return FValue; }
    bool Valid() const { return Traits::Holds(FValue); }
    void Close() {
        if (Valid())
            Traits::Release(FValue);
        FValue = T{};
    }

private:
    T FValue{};
};

// A kernel handle (event, timer, process, file); 0 and INVALID_HANDLE_VALUE hold nothing.
struct THandleTraits {
    static bool Holds(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
    static void Release(HANDLE handle) { CloseHandle(handle); }
};
using THandleGuard = TOwned<HANDLE, THandleTraits>;

// A Winsock socket; 0 and INVALID_SOCKET hold nothing.
struct TSocketTraits {
    static bool Holds(SOCKET socket) { return socket != 0 && socket != INVALID_SOCKET; }
    static void Release(SOCKET socket) { closesocket(socket); }
};
using TSocketGuard = TOwned<SOCKET, TSocketTraits>;

// A critical section owned for its whole life: initialised at construction, deleted at destruction,
// never copied or moved, since Windows keeps its address.
class TCriticalSection {
public:
    TCriticalSection() { InitializeCriticalSection(&FSection); }
    ~TCriticalSection() { DeleteCriticalSection(&FSection); }
    TCriticalSection(const TCriticalSection&) = delete;
    TCriticalSection& operator=(const TCriticalSection&) = delete;

private:
    friend class TCriticalSectionLock;
    CRITICAL_SECTION FSection;
};

// Holds a critical section from construction to destruction.
class TCriticalSectionLock {
public:
    explicit TCriticalSectionLock(TCriticalSection& section) : FSection(&section.FSection) {
        EnterCriticalSection(FSection);
    }
    ~TCriticalSectionLock() { LeaveCriticalSection(FSection); }
    TCriticalSectionLock(const TCriticalSectionLock&) = delete;
    TCriticalSectionLock& operator=(const TCriticalSectionLock&) = delete;

private:
    CRITICAL_SECTION* FSection;
};

// Runs a function when the scope is left, however it is left, unless dismissed first.
template <typename F> class TScopeExit {
public:
    explicit TScopeExit(F function) : FFunction(std::move(function)) {}
    ~TScopeExit() {
        if (FActive)
            FFunction();
    }
    TScopeExit(const TScopeExit&) = delete;
    TScopeExit& operator=(const TScopeExit&) = delete;

    void Dismiss() { FActive = false; }

private:
    F FFunction;
    bool FActive = true;
};
