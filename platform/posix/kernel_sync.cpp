// Events, waitable timers, waits, threads and critical sections. Every signalled state lives under
// kernel::StateLock(), so a wait on any mix of objects is one predicate loop on one condition variable.
#include "kernel_objects.h"
#include "model.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using kernel::Clock;

// A CreateEventA failure a test has chosen: calls to let through first, then the error.
std::mutex& EventFailureLock() {
    // Allocated once and never destroyed, so the lock still works for calls made while static
    // objects are being torn down at exit.
    static std::mutex* lock = new std::mutex;
    return *lock;
}

// Empty when no failure is chosen; otherwise first counts the calls still let through and second
// is the error the next call then fails with.
std::optional<std::pair<int, DWORD>>& EventFailure() {
    static std::optional<std::pair<int, DWORD>> failure;
    return failure;
}

void ResetEventFailure() {
    std::lock_guard guard(EventFailureLock());
    EventFailure().reset();
}

// Runs during static initialisation, so model::Reset clears a chosen failure from the first test
// on; the bool exists only to make the call.
const bool EventFailureResetRegistered = (model::AddResetHook(ResetEventFailure), true);

// State is read and written only under kernel::StateLock(); an auto-reset event is cleared by the
// waiter that takes it, and a manual-reset one stays set until ResetEvent.
class EventObject : public kernel::Object {
public:
    EventObject(bool manualReset, bool initialState)
        : Object(kernel::Kind::Event), ManualReset(manualReset), State(initialState) {}
    bool Signalled(Clock::time_point) override { return State; }
    // Wait calls this only once the wait is satisfied and still under the lock, so one SetEvent on
    // an auto-reset event releases one waiter.
    void Acquire() override {
        if (!ManualReset)
            State = false;
    }

    const bool ManualReset;
    bool State;
};

// Falls due by itself: the state is brought up to date whenever a waiter looks at it, and a
// waiter sleeps no longer than the next due time, so no timer thread is needed.
class TimerObject : public kernel::Object {
public:
    explicit TimerObject(bool manualReset) : Object(kernel::Kind::Timer), ManualReset(manualReset) {}
    // A due periodic timer is moved past now in whole periods, so missed periods give one signal,
    // not several: Due 100, Period 30 and now 170 step Due to 130, 160, 190, with State set once.
    bool Signalled(Clock::time_point now) override {
        if (Armed && now >= Due) {
            State = true;
            if (Period > Clock::duration::zero()) {
                while (Due <= now)
                    Due += Period;
            } else {
                // A one-shot timer disarms after firing; State stays true until a waiter takes it
                // or the timer is set again.
                Armed = false;
            }
        }
        return State;
    }
    void Acquire() override {
        if (!ManualReset)
            State = false;
    }
    // Tells Wait when this timer can next turn signalled, so a waiter wakes in time without any
    // notify; a disarmed timer never changes by itself.
    Clock::time_point NextChange() const override { return Armed ? Due : Clock::time_point::max(); }

    const bool ManualReset;
    bool State = false;
    bool Armed = false;
    Clock::time_point Due;
    Clock::duration Period{};
};

// Signalled once its start routine has returned; SuspendCount holds the thread back before it runs
// the routine, and ExitCode reads STILL_ACTIVE until it ends.
class ThreadObject : public kernel::Object {
public:
    ThreadObject(DWORD id, DWORD suspendCount)
        : Object(kernel::Kind::Thread), Id(id), SuspendCount(suspendCount) {}
    bool Signalled(Clock::time_point) override { return Ended; }

    const DWORD Id;
    DWORD SuspendCount;
    bool Ended = false;
    DWORD ExitCode = STILL_ACTIVE;
};

// Shared by CreateThread and by GetCurrentThreadId for other threads, and incremented atomically,
// so no two threads get the same number.
std::atomic<DWORD> NextThreadId{1000};
// Zero means this thread has no number yet.
thread_local DWORD CurrentThreadId = 0;

// What CreateWaitableTimerA fails with, chosen by a test; ERROR_SUCCESS: it does not fail.
std::atomic<DWORD> TimerCreationError{ERROR_SUCCESS};
const bool TimerResetRegistered =
    (model::AddResetHook([] { TimerCreationError.store(ERROR_SUCCESS); }), true);

// The failure shape of the BOOL calls: last error set, FALSE returned.
BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// notify_all, because every waiter sleeps on the same condition variable while checking its own
// objects, and any of them may now be satisfied.
void Notify() {
    kernel::StateChanged().notify_all();
}

// Blocks until the objects satisfy the wait or the time runs out, then takes the signals.
DWORD Wait(const std::vector<std::shared_ptr<kernel::Object>>& objects, bool waitAll, DWORD milliseconds) {
    // With INFINITE the deadline is computed but never used.
    const bool forever = milliseconds == INFINITE;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : milliseconds);
    // Held across each check and the taking of signals, so between seeing objects signalled and
    // acquiring them no other thread can take one.
    std::unique_lock lock(kernel::StateLock());
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (waitAll) {
            bool all = true;
            for (const auto& object : objects)
                all = object->Signalled(now) && all; // every timer brought up to date
            // Signals are taken only when all are set at the same moment, so a wait for all never
            // consumes part of them: with two auto-reset events and one set, neither is cleared.
            if (all) {
                for (const auto& object : objects)
                    object->Acquire();
                return WAIT_OBJECT_0;
            }
        } else {
            // The lowest index wins when several are signalled.
            for (std::size_t index = 0; index < objects.size(); ++index)
                if (objects[index]->Signalled(now)) {
                    objects[index]->Acquire();
                    return WAIT_OBJECT_0 + static_cast<DWORD>(index);
                }
        }
        // Checked after the objects, so a zero timeout still polls once and returns a signal that
        // is already there.
        if (!forever && now >= deadline)
            return WAIT_TIMEOUT;
        // The sleep ends at the deadline or the earliest timer due time, whichever is first;
        // wait_until returns then without a notify, and any wakeup, spurious or not, just runs the
        // check again.
        Clock::time_point wake = forever ? Clock::time_point::max() : deadline;
        for (const auto& object : objects)
            wake = std::min(wake, object->NextChange());
        // With no deadline and no armed timer only a notify can change anything, so the wait has
        // no time limit.
        if (wake == Clock::time_point::max())
            kernel::StateChanged().wait(lock);
        else
            kernel::StateChanged().wait_until(lock, wake);
    }
}

template <class T> std::shared_ptr<T> ObjectOf(HANDLE handle, kernel::Kind kind) {
    return kernel::FindAs<T>(handle, kind);
}

// Absolute due times count 100-ns steps from 1601-01-01 UTC, relative ones are negative.
Clock::time_point DueOf(LONGLONG dueTime) {
    const Clock::time_point now = Clock::now();
    constexpr LONGLONG longest = 1000000000000000LL; // about three years, far beyond any use
    // Relative: -10000000 is ten million steps of 100 ns, one second from now; the comparison runs
    // before the negation, so even the most negative value is capped and never negated.
    if (dueTime < 0)
        return now + std::chrono::nanoseconds(dueTime < -longest ? longest : -dueTime) * 100;
    constexpr LONGLONG unixEpochIn100ns = 116444736000000000LL;
    timespec wall{};
    clock_gettime(CLOCK_REALTIME, &wall);
    // The wall clock in the same 1601-based 100-ns units, so the distance to an absolute due time
    // can be added to the steady clock.
    LONGLONG nowIn100ns =
        unixEpochIn100ns + static_cast<LONGLONG>(wall.tv_sec) * 10000000LL + wall.tv_nsec / 100;
    LONGLONG ahead = dueTime - nowIn100ns;
    // A due time already past gives now, so the timer fires at its first check.
    return ahead <= 0 ? now : now + std::chrono::nanoseconds(std::min(ahead, longest)) * 100;
}

} // namespace

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR) {
    {
        std::lock_guard guard(EventFailureLock());
        // first-- counts down the calls let through: with {2, error} the first two calls succeed,
        // the third fails, and the failure is then cleared so later calls succeed again.
        if (std::optional<std::pair<int, DWORD>>& failure = EventFailure();
            failure && failure->first-- == 0) {
            const DWORD error = failure->second;
            failure.reset();
            SetLastError(error);
            return nullptr;
        }
    }
    return kernel::Insert(std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE));
}

BOOL SetEvent(HANDLE event) {
    auto found = ObjectOf<EventObject>(event, kernel::Kind::Event);
    if (!found)
        return Fail(ERROR_INVALID_HANDLE);
    {
        // Set under the lock a waiter holds while checking, so the change cannot fall between a
        // waiter's check and its sleep.
        std::lock_guard guard(kernel::StateLock());
        found->State = true;
    }
    Notify();
    return TRUE;
}

BOOL ResetEvent(HANDLE event) {
    auto found = ObjectOf<EventObject>(event, kernel::Kind::Event);
    if (!found)
        return Fail(ERROR_INVALID_HANDLE);
    // No notify: clearing a state can never satisfy a waiter.
    std::lock_guard guard(kernel::StateLock());
    found->State = false;
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
    // A wait for any on one object, so the result is WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED.
    return WaitForMultipleObjects(1, &object, FALSE, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // Every handle is resolved before waiting, and the shared pointers keep the objects alive even
    // if a handle is closed while the wait is blocked.
    std::vector<std::shared_ptr<kernel::Object>> objects;
    for (DWORD index = 0; index < count; ++index) {
        std::shared_ptr<kernel::Object> object = kernel::Find(handles[index]);
        // One bad handle fails the whole call before anything is waited on or taken.
        if (!object || !object->Waitable()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        // Windows refuses one object twice in a wait for all.
        if (waitAll && std::find(objects.begin(), objects.end(), object) != objects.end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return WAIT_FAILED;
        }
        objects.push_back(std::move(object));
    }
    return Wait(objects, waitAll != FALSE, milliseconds);
}

HANDLE CreateWaitableTimerA(LPSECURITY_ATTRIBUTES, BOOL manualReset, LPCSTR) {
    // model::SetTimerCreationError with nullopt stores ERROR_SUCCESS, which turns the failure off.
    if (const DWORD error = TimerCreationError.load(); error != ERROR_SUCCESS) {
        SetLastError(error);
        return nullptr;
    }
    return kernel::Insert(std::make_shared<TimerObject>(manualReset != FALSE));
}

namespace model {

void SetTimerCreationError(std::optional<DWORD> error) {
    TimerCreationError.store(error.value_or(ERROR_SUCCESS));
}

} // namespace model

// Completion routines are not offered: they need alertable waits, which nothing here uses.
BOOL SetWaitableTimer(HANDLE timer, const LARGE_INTEGER* dueTime, LONG period, PTIMERAPCROUTINE completion,
                      LPVOID, BOOL) {
    auto found = ObjectOf<TimerObject>(timer, kernel::Kind::Timer);
    if (!found)
        return Fail(ERROR_INVALID_HANDLE);
    // period is in milliseconds; zero gives a one-shot timer.
    if (dueTime == nullptr || period < 0 || completion != nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    {
        std::lock_guard guard(kernel::StateLock());
        // Setting again clears a signal left from an earlier due time, so the next signal comes
        // from this setting.
        found->State = false;
        found->Armed = true;
        found->Due = DueOf(dueTime->QuadPart);
        found->Period = std::chrono::milliseconds(period);
    }
    Notify(); // waiters recompute how long to sleep
    return TRUE;
}

BOOL CancelWaitableTimer(HANDLE timer) {
    auto found = ObjectOf<TimerObject>(timer, kernel::Kind::Timer);
    if (!found)
        return Fail(ERROR_INVALID_HANDLE);
    std::lock_guard guard(kernel::StateLock());
    found->Signalled(Clock::now()); // a timer already due stays signalled
    // Once disarmed, NextChange returns max, so waiters stop waking for this timer; State is left
    // as it is.
    found->Armed = false;
    return TRUE;
}

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, LPDWORD threadId) {
    if (start == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Taken before the thread starts, so the new thread and the caller see the same number.
    const DWORD id = NextThreadId++;
    auto thread = std::make_shared<ThreadObject>(id, (creationFlags & CREATE_SUSPENDED) ? 1 : 0);
    try {
        // The lambda holds its own shared pointer to the ThreadObject, so the object stays valid
        // after its handle is closed.
        std::thread([thread, start, parameter] {
            CurrentThreadId = thread->Id;
            {
                std::unique_lock lock(kernel::StateLock());
                // A suspended thread blocks here before running start until ResumeThread brings
                // the count to zero; without CREATE_SUSPENDED the count is already zero and this
                // returns at once.
                kernel::StateChanged().wait(lock, [&] { return thread->SuspendCount == 0; });
            }
            DWORD exitCode = start(parameter);
            {
                std::lock_guard guard(kernel::StateLock());
                thread->ExitCode = exitCode;
                // Written together under the lock, so a waiter that sees the thread signalled also
                // sees its exit code.
                thread->Ended = true;
            }
            Notify();
        }).detach();
    } catch (const std::system_error&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (threadId != nullptr)
        *threadId = id;
    // The detached thread may have finished already, in which case its object goes in already
    // signalled.
    return kernel::Insert(std::move(thread));
}

// Returns the previous suspend count, or (DWORD)-1 for a handle that is no thread.
DWORD ResumeThread(HANDLE handle) {
    auto thread = ObjectOf<ThreadObject>(handle, kernel::Kind::Thread);
    if (!thread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return static_cast<DWORD>(-1);
    }
    DWORD previous;
    {
        std::lock_guard guard(kernel::StateLock());
        previous = thread->SuspendCount;
        // The count never goes below zero: resuming a running thread returns 0 and changes
        // nothing.
        if (thread->SuspendCount > 0)
            --thread->SuspendCount;
    }
    // Wakes the thread blocked at its start, which checks its count again.
    Notify();
    return previous;
}

BOOL GetExitCodeThread(HANDLE handle, LPDWORD exitCode) {
    auto thread = ObjectOf<ThreadObject>(handle, kernel::Kind::Thread);
    if (!thread)
        return Fail(ERROR_INVALID_HANDLE);
    if (exitCode == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    // The ending thread writes ExitCode under this same lock.
    std::lock_guard guard(kernel::StateLock());
    *exitCode = thread->ExitCode;
    return TRUE;
}

// Threads not made by CreateThread get their number on first use, from the same sequence.
DWORD GetCurrentThreadId() {
    // Each thread numbers itself; thread_local needs no lock, and the atomic increment keeps
    // numbers apart from those CreateThread hands out.
    if (CurrentThreadId == 0)
        CurrentThreadId = NextThreadId++;
    return CurrentThreadId;
}

void Sleep(DWORD milliseconds) {
    // INFINITE blocks for good; the wait releases StateLock so other threads carry on, and the
    // loop sleeps again after every wakeup.
    if (milliseconds == INFINITE) {
        std::unique_lock lock(kernel::StateLock());
        for (;;)
            kernel::StateChanged().wait(lock);
    }
    // Zero gives up the processor once instead of sleeping.
    if (milliseconds == 0)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Milliseconds since the host started; wraps after 49.7 days as on Windows.
DWORD GetTickCount() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // CLOCK_MONOTONIC is not moved by changes to the wall clock; the cast to DWORD keeps the low
    // 32 bits, which is where the wrap comes from.
    return static_cast<DWORD>(static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                              static_cast<std::uint64_t>(now.tv_nsec) / 1000000u);
}

// Windows critical sections may be entered again by their owner.
void InitializeCriticalSection(LPCRITICAL_SECTION section) {
    // Each Enter needs its own Leave, even when the owner enters again.
    section->Impl = new std::recursive_mutex;
}

void EnterCriticalSection(LPCRITICAL_SECTION section) {
    static_cast<std::recursive_mutex*>(section->Impl)->lock();
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) {
    static_cast<std::recursive_mutex*>(section->Impl)->unlock();
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) {
    delete static_cast<std::recursive_mutex*>(section->Impl);
    // Cleared so the section reads as not initialised.
    section->Impl = nullptr;
}

namespace model {

void SetCreateEventFailure(std::optional<std::pair<int, DWORD>> failure) {
    std::lock_guard guard(EventFailureLock());
    // nullopt turns the failure off.
    EventFailure() = failure;
}

// Every handle is checked first, so one bad handle leaves all the events unchanged and returns
// false.
bool SetEventsTogether(const std::vector<HANDLE>& events) {
    std::vector<std::shared_ptr<EventObject>> found;
    for (HANDLE event : events) {
        found.push_back(ObjectOf<EventObject>(event, kernel::Kind::Event));
        if (!found.back())
            return false;
    }
    {
        // All set in one hold of the lock, so no waiter sees some set and others not; a wait for
        // all on these events is satisfied by this one call.
        std::lock_guard guard(kernel::StateLock());
        for (const std::shared_ptr<EventObject>& event : found)
            event->State = true;
    }
    Notify();
    return true;
}

std::size_t OpenHandleCount() {
    return kernel::Count();
}

} // namespace model
