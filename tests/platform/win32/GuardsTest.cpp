/*
 * Checks three guards. THandleGuard moves ownership so that only its last holder closes the
 * handle. TScopeExit runs its action on a normal or thrown exit unless dismissed.
 * TCriticalSectionLock keeps a second thread out until the owning scope ends. An event and a
 * thread serve as the guarded objects.
 */
#include "Guards.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <utility>

namespace {

// A zero-time wait fails on a closed handle, while an open event answers with a timeout or a
// signal.
bool IsOpen(HANDLE event) {
    return WaitForSingleObject(event, 0) != WAIT_FAILED;
}

TEST(Guards, AHandleIsClosedOnceByItsLastOwner) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    {
        THandleGuard first(event);
        THandleGuard second(std::move(first));
        EXPECT_FALSE(first.Valid());
        EXPECT_EQ(second.Get(), event);
        THandleGuard third;
        third = std::move(second);
        EXPECT_TRUE(IsOpen(event));
    }
    EXPECT_FALSE(IsOpen(event));
    EXPECT_FALSE(THandleGuard(INVALID_HANDLE_VALUE).Valid());
}

TEST(Guards, ScopeExitRunsOnEveryWayOutUnlessDismissed) {
    int runs = 0;
    {
        TScopeExit count([&] { ++runs; });
    }
    EXPECT_EQ(runs, 1);
    EXPECT_THROW(
        {
            TScopeExit count([&] { ++runs; });
            throw std::runtime_error("out");
        },
        std::runtime_error);
    EXPECT_EQ(runs, 2);
    {
        TScopeExit count([&] { ++runs; });
        count.Dismiss();
    }
    EXPECT_EQ(runs, 2);
}

TEST(Guards, ACriticalSectionLockHoldsOtherThreadsUntilItsScopeEnds) {
    struct Shared {
        TCriticalSection Section;
        std::atomic<bool> Entered{false};
    } shared;
    THandleGuard other;
    {
        TCriticalSectionLock lock(shared.Section);
        other = THandleGuard(CreateThread(
            nullptr, 0,
            [](LPVOID data) -> DWORD {
                auto* shared = static_cast<Shared*>(data);
                TCriticalSectionLock lock(shared->Section);
                shared->Entered = true;
                return 0;
            },
            &shared, 0, nullptr));
        ASSERT_TRUE(other.Valid());
        // The 30 ms timeout shows the thread still blocked on the lock; once the scope ends, the
        // unbounded wait returns after the thread has entered.
        EXPECT_EQ(WaitForSingleObject(other.Get(), 30), WAIT_TIMEOUT);
        EXPECT_FALSE(shared.Entered);
    }
    EXPECT_EQ(WaitForSingleObject(other.Get(), INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(shared.Entered);
}

} // namespace
