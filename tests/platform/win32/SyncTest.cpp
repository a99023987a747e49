// Events, timers, waits, threads and critical sections.
#include "win32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace {

class Sync : public ::testing::Test {
protected:
    // Runs after each test and closes every handle that passed through Keep, in creation order. A
    // handle made without Keep is not in the list, so the test must close it itself.
    void TearDown() override {
        for (HANDLE handle : Handles)
            CloseHandle(handle);
    }
    // manualReset chooses whether a successful wait leaves the event signalled. initialState
    // chooses whether the event starts signalled.
    HANDLE Event(bool manualReset, bool initialState) {
        return Keep(CreateEventA(nullptr, manualReset, initialState, ""));
    }
    // The timer is manual-reset (TRUE), so once it fires it stays signalled until it is armed
    // again. Several timer tests below rely on that.
    HANDLE Timer() { return Keep(CreateWaitableTimerA(nullptr, TRUE, nullptr)); }
    // Records the handle so TearDown closes it. A null handle fails the test through EXPECT_NE but
    // is still stored and returned, so the test carries on with it.
    HANDLE Keep(HANDLE handle) {
        EXPECT_NE(handle, nullptr);
        Handles.push_back(handle);
        return handle;
    }
    // A negative dueTime is relative, in 100-ns units; a positive one is an absolute file time.
    // Period 0 makes the timer one-shot. ASSERT_TRUE here ends only Arm, not the calling test.
    static void Arm(HANDLE timer, LONGLONG dueTime) {
        LARGE_INTEGER due{};
        due.QuadPart = dueTime;
        ASSERT_TRUE(SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE));
    }
    std::vector<HANDLE> Handles;
};

// Example: 30 * Milliseconds = -300000, that is 30 ms from the moment of arming.
constexpr LONGLONG Milliseconds = -10000; // relative due time of one millisecond in 100-ns units

// Each row makes one manual-reset event per flag and polls them once. Wait-any returns
// WAIT_OBJECT_0 plus the lowest signalled index, so {false, true, true} gives WAIT_OBJECT_0 + 1.
TEST_F(Sync, WaitAnyReportsTheLowestSignalledIndex) {
    struct Row {
        const char* Name;
        std::vector<bool> Signalled;
        DWORD Expected;
    };
    const Row rows[] = {
        {"both", {true, true}, WAIT_OBJECT_0},
        {"second only", {false, true}, WAIT_OBJECT_0 + 1},
        {"first only", {true, false}, WAIT_OBJECT_0},
        {"middle and last of three", {false, true, true}, WAIT_OBJECT_0 + 1},
        {"none", {false, false}, WAIT_TIMEOUT},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        // Each row gets fresh events made through the fixture, so no signal carries over from an
        // earlier row.
        std::vector<HANDLE> events;
        for (bool signalled : row.Signalled)
            events.push_back(Event(true, signalled));
        // Wait-any (FALSE) with timeout 0 only polls. With nothing signalled it returns
        // WAIT_TIMEOUT instead of blocking.
        EXPECT_EQ(WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), FALSE, 0),
                  row.Expected);
    }
}

TEST_F(Sync, AutoResetEventReleasesOneWaitManualResetStaysSignalled) {
    HANDLE automatic = Event(false, true);
    HANDLE manual = Event(true, true);
    // The first successful wait consumes the auto-reset signal, so the second poll times out.
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
    // A manual-reset event survives any number of successful waits until ResetEvent.
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    ASSERT_TRUE(ResetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(SetEvent(automatic));
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
}

TEST_F(Sync, WaitAnyTakesOnlyTheWinningAutoResetSignal) {
    // Both events are auto-reset and start signalled. Each wait-any consumes only the signal it
    // reports, so index 0 is taken first, then index 1, then nothing is left.
    HANDLE events[] = {Event(false, true), Event(false, true)};
    EXPECT_EQ(WaitForMultipleObjects(2, events, FALSE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(2, events, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(2, events, FALSE, 0), WAIT_TIMEOUT);
}

TEST_F(Sync, WaitAllNeedsEveryObjectAndLeavesAutoResetSignalsWhenItTimesOut) {
    HANDLE events[] = {Event(false, true), Event(true, false)};
    // Index 1 is manual-reset and unsignalled, so wait-all cannot finish and times out.
    EXPECT_EQ(WaitForMultipleObjects(2, events, TRUE, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(events[0], 0), WAIT_OBJECT_0) << "a failed wait-all took a signal";
    // The poll just above consumed the auto-reset signal of index 0, so it is set again before the
    // successful wait-all.
    SetEvent(events[0]);
    SetEvent(events[1]);
    EXPECT_EQ(WaitForMultipleObjects(2, events, TRUE, 0), WAIT_OBJECT_0);
    // A successful wait-all consumes the auto-reset signal, while the manual-reset event stays
    // signalled.
    EXPECT_EQ(WaitForSingleObject(events[0], 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(events[1], 0), WAIT_OBJECT_0);
}

TEST_F(Sync, WaitFailsWithInvalidHandleForNullClosedAndBogusHandles) {
    // Made first: Windows may give a closed handle's value to the next new object.
    HANDLE good = Event(true, true);
    // Made outside Keep, so that TearDown does not close it a second time.
    HANDLE closed = CreateEventA(nullptr, TRUE, TRUE, "");
    ASSERT_TRUE(CloseHandle(closed));
    struct Row {
        const char* Name;
        HANDLE Handle;
    };
    const Row rows[] = {
        {"null", nullptr},
        {"closed", closed},
        {"bogus", reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x7777))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        // Cleared so that the check reads the error set by this wait, not one left by an earlier
        // call.
        SetLastError(0);
        EXPECT_EQ(WaitForSingleObject(row.Handle, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        // The signalled good handle is first, so a wait-any that skipped the bad one would report
        // index 0 instead of failing.
        HANDLE pair[] = {good, row.Handle};
        EXPECT_EQ(WaitForMultipleObjects(2, pair, FALSE, 0), WAIT_FAILED)
            << "a valid first handle hid the bad one";
        EXPECT_FALSE(CloseHandle(row.Handle));
        EXPECT_FALSE(SetEvent(row.Handle));
    }
}

TEST_F(Sync, InvalidHandleValueIsThisProcessThatNeverSignalsAndNeverCloses) {
    // Per the test name this is the process itself: the wait runs the full 20 ms and times out.
    EXPECT_EQ(WaitForSingleObject(INVALID_HANDLE_VALUE, 20), WAIT_TIMEOUT);
    HANDLE pair[] = {INVALID_HANDLE_VALUE, Event(true, true)};
    // In wait-any, index 0 never signals, so the signalled event at index 1 is reported.
    EXPECT_EQ(WaitForMultipleObjects(2, pair, FALSE, 0), WAIT_OBJECT_0 + 1);
    // CloseHandle reports success, yet the handle still behaves the same afterwards. SetEvent
    // fails because the handle is not an event.
    EXPECT_TRUE(CloseHandle(INVALID_HANDLE_VALUE));
    EXPECT_EQ(WaitForSingleObject(INVALID_HANDLE_VALUE, 0), WAIT_TIMEOUT);
    EXPECT_FALSE(SetEvent(INVALID_HANDLE_VALUE));
}

TEST_F(Sync, TimedWaitEndsWithTimeoutAndWakesOnSetEventFromAnotherThread) {
    HANDLE event = Event(true, false);
    // The 20 ms poll shows the event starts unsignalled before the setter thread exists.
    EXPECT_EQ(WaitForSingleObject(event, 20), WAIT_TIMEOUT);
    // A captureless lambda converts to a thread start routine. Its exit code is 0 only if SetEvent
    // succeeded.
    HANDLE setter = Keep(CreateThread(
        nullptr, 0, [](LPVOID event) -> DWORD { return SetEvent(static_cast<HANDLE>(event)) ? 0 : 1; }, event,
        0, nullptr));
    EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
    // The setter thread is joined before the fixture closes the event it uses.
    EXPECT_EQ(WaitForSingleObject(setter, INFINITE), WAIT_OBJECT_0);
}

TEST_F(Sync, TimerFiresAfterItsRelativeDueTimeAndStaysSignalled) {
    HANDLE timer = Timer();
    EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_TIMEOUT) << "a new timer is not signalled";
    Arm(timer, 30 * Milliseconds);
    EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_TIMEOUT);
    // The unsigned DWORD subtraction stays right even if the tick count wraps between the two
    // reads.
    DWORD start = GetTickCount();
    EXPECT_EQ(WaitForSingleObject(timer, INFINITE), WAIT_OBJECT_0);
    // The 25 ms bound leaves 5 ms below the 30 ms due time, allowing for the tick counter's coarse
    // steps.
    EXPECT_GE(GetTickCount() - start, 25u) << "fired early";
    EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_OBJECT_0) << "manual-reset timer lost its signal";
}

TEST_F(Sync, TimerWithAbsoluteDueTimeInThePastFiresAtOnce) {
    HANDLE timer = Timer();
    // A positive due time is absolute, and this one lies in the past, so the timer signals on
    // arming.
    Arm(timer, 116444736000000000LL); // 1970-01-01
    EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_OBJECT_0);
}

TEST_F(Sync, StopEventBeforeTheTimerEndsTheDelayWaitAtIndexOne) {
    HANDLE timer = Timer();
    HANDLE stop = Event(true, false);
    // 10000 * Milliseconds is 10 s. The stop event ends the wait long before that, and the 11000
    // ms timeout bounds the test if it never comes.
    Arm(timer, 10000 * Milliseconds);
    HANDLE stopper = Keep(CreateThread(
        nullptr, 0, [](LPVOID stop) -> DWORD { return SetEvent(static_cast<HANDLE>(stop)) ? 0 : 1; }, stop, 0,
        nullptr));
    HANDLE pair[] = {timer, stop};
    EXPECT_EQ(WaitForMultipleObjects(2, pair, FALSE, 11000), WAIT_OBJECT_0 + 1);
    // Joins the stopper before the fixture closes the stop event.
    WaitForSingleObject(stopper, INFINITE);
}

TEST_F(Sync, FiredTimerWinsOverSignalledStopEvent) {
    HANDLE timer = Timer();
    HANDLE stop = Event(true, true);
    // The timer is due in 5 ms and the 15 ms sleep lets it fire. With both signalled, wait-any
    // reports the lower index, the timer.
    Arm(timer, 5 * Milliseconds);
    Sleep(15);
    HANDLE pair[] = {timer, stop};
    EXPECT_EQ(WaitForMultipleObjects(2, pair, FALSE, 0), WAIT_OBJECT_0);
}

TEST_F(Sync, CancelledTimerNeverFiresAndRearmingClearsTheSignal) {
    HANDLE timer = Timer();
    Arm(timer, 20 * Milliseconds);
    ASSERT_TRUE(CancelWaitableTimer(timer));
    // The 60 ms wait passes the cancelled 20 ms due time without a signal.
    EXPECT_EQ(WaitForSingleObject(timer, 60), WAIT_TIMEOUT);
    // A due time of 0 fires at once.
    Arm(timer, 0);
    EXPECT_EQ(WaitForSingleObject(timer, INFINITE), WAIT_OBJECT_0);
    // Re-arming a fired manual-reset timer makes it unsignalled again until the new due time.
    Arm(timer, 10000 * Milliseconds);
    EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_TIMEOUT);
}

// Increments the shared counter and returns its new value plus 40, so a single run exits with 41.
DWORD WINAPI CountAndReturn(LPVOID counter) {
    return static_cast<DWORD>(++*static_cast<std::atomic<int>*>(counter)) + 40;
}

TEST_F(Sync, SuspendedThreadRunsOnlyAfterResumeAndItsHandleSignalsTheEnd) {
    std::atomic<int> counter{0};
    DWORD id = 0;
    HANDLE thread = Keep(CreateThread(nullptr, 0, CountAndReturn, &counter, CREATE_SUSPENDED, &id));
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, GetCurrentThreadId());
    // The suspended thread has not run: the 30 ms wait times out and the counter is still 0.
    EXPECT_EQ(WaitForSingleObject(thread, 30), WAIT_TIMEOUT);
    EXPECT_EQ(counter, 0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    // ResumeThread returns the previous suspend count, 1 from CREATE_SUSPENDED.
    EXPECT_EQ(ResumeThread(thread), 1u);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(counter, 1);
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 41u);
    // For a thread that has ended, the previous suspend count reads 0.
    EXPECT_EQ(ResumeThread(thread), 0u);
}

TEST_F(Sync, ThreadIdsDifferPerThreadAndStayFixedWithinOne) {
    DWORD seen = 0;
    HANDLE thread = Keep(CreateThread(
        nullptr, 0,
        [](LPVOID seen) -> DWORD {
            *static_cast<DWORD*>(seen) = GetCurrentThreadId();
            return 0;
        },
        &seen, 0, nullptr));
    // Joining the thread makes its write to seen visible before the checks read it.
    WaitForSingleObject(thread, INFINITE);
    EXPECT_EQ(GetCurrentThreadId(), GetCurrentThreadId());
    EXPECT_NE(seen, 0u);
    EXPECT_NE(seen, GetCurrentThreadId());
}

TEST_F(Sync, CriticalSectionIsReentrantAndExcludesOtherThreads) {
    // Shared lives on this test's stack. That is sound only because the other thread is joined
    // before the test returns.
    struct Shared {
        CRITICAL_SECTION Section;
        std::atomic<bool> Entered{false};
    } shared;
    InitializeCriticalSection(&shared.Section);
    // Entering twice on the same thread succeeds and needs two leaves before another thread can
    // enter.
    EnterCriticalSection(&shared.Section);
    EnterCriticalSection(&shared.Section);
    HANDLE other = Keep(CreateThread(
        nullptr, 0,
        [](LPVOID data) -> DWORD {
            auto* shared = static_cast<Shared*>(data);
            EnterCriticalSection(&shared->Section);
            shared->Entered = true;
            LeaveCriticalSection(&shared->Section);
            return 0;
        },
        &shared, 0, nullptr));
    // After one leave this thread still owns the section, so the 30 ms wait shows the other thread
    // blocked.
    LeaveCriticalSection(&shared.Section);
    EXPECT_EQ(WaitForSingleObject(other, 30), WAIT_TIMEOUT);
    EXPECT_FALSE(shared.Entered);
    // The second leave frees the section, and the other thread then enters and ends.
    LeaveCriticalSection(&shared.Section);
    EXPECT_EQ(WaitForSingleObject(other, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(shared.Entered);
    // Deleted only after the other thread has ended and no longer uses the section.
    DeleteCriticalSection(&shared.Section);
}

} // namespace
