// Waits for the end of started programs beside the launcher: each group of up to 63 programs has a thread
// of its own whose one wait covers them all (a wait takes at most 64 handles, one of them the group's
// wake-up), so any number can be watched. The launcher waits for EndedEvent among its own handles and
// takes the ends from here; it never waits on a watched handle itself.
#pragma once

#include "Guards.h"
#include "launcher/Thread.h"
#include "win32.h"

#include <cstdint>
#include <memory>
#include <vector>

class TProgramWatch {
public:
    // A program that ended: its id as given to Add, and its exit code. Failed: the wait for it failed
    // (with Error); it is no longer watched and its exit code is unknown.
    struct TEnded {
        std::int32_t Id = 0;
        DWORD ExitCode = 0;
        bool Failed = false;
        DWORD Error = 0;
    };

    // Throws EBrantorError "EOSError" when its event cannot be made.
    TProgramWatch();
    // Ends the waiting threads and closes every handle still watched; the programs run on.
    ~TProgramWatch();
    TProgramWatch(const TProgramWatch&) = delete;
    TProgramWatch& operator=(const TProgramWatch&) = delete;

    // Watches the process, taking its handle. False, with the handle closed and the error in error, when
    // no thread can be made to wait for it.
    bool Add(std::int32_t id, THandleGuard process, DWORD& error);
    // Auto-reset: signalled when a program has ended since the last TakeEnded.
    HANDLE EndedEvent() const { return FEnded.Get(); }
    // The programs that ended, in the order their ends were seen; cleared.
    std::vector<TEnded> TakeEnded();
    // Programs still waited for.
    std::size_t Count();
    // Stops watching every program: the threads end and the handles are closed; the programs run on.
    void Clear();

    // How many programs one thread waits for.
    static constexpr std::size_t GroupSize = MAXIMUM_WAIT_OBJECTS - 1;

private:
    class TGroup;
    TCriticalSection FLock; // guards every group's handles and FEndedList
    THandleGuard FEnded;
    std::vector<TEnded> FEndedList;
    std::vector<std::unique_ptr<TGroup>> FGroups;
};
