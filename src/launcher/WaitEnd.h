// How the launcher thread's waits end, and the form in which a gate's check borrows the launcher's wait.
#pragma once

#include "win32.h"

// How one of the launcher thread's interruptible waits ended. A menu action is one of the ends, so it
// travels back to the caller as the wait's value and is never left behind in a member.
enum class TWaitEnd {
    Done,     // what it waited for came: its handle, the end of a delay, all gates open
    TimedOut, // its time ran out first
    Ended,    // the stop, or a wait that failed: the run ends
    StartNow, // the menu: the task at hand starts now, without its further waits
    Skip,     // the menu: the task at hand does not start
};

inline bool IsMenuAction(TWaitEnd end) {
    return end == TWaitEnd::StartNow || end == TWaitEnd::Skip;
}

// The launcher's interruptible wait for one handle, lent to a gate whose check must wait (the port's):
// Done when the handle is signalled, otherwise how the wait ended instead.
// A plain function and its object rather than a std::function: nothing more is needed, and the program
// stays smaller.
struct TGateWait {
    TWaitEnd (*Wait)(void* context, HANDLE handle, DWORD milliseconds);
    void* Context;
    TWaitEnd operator()(HANDLE handle, DWORD milliseconds) const {
        return Wait(Context, handle, milliseconds);
    }
};
