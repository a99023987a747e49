/*
 * Checks the launcher's start-up when there is no definition file, and three pure mappings it
 * relies on: a task's priority number to a Windows priority class flag, a show state to a
 * ShowWindow command, and wait seconds to milliseconds.
 */
#include "LauncherFixture.h"

TEST_F(LauncherRun, NoDefinitionFileSetsStopAndStartsNothing) {
    // With only the program name on the command line there is nothing to run, so StartLauncher
    // fails and starts no thread. The stop and run events end up signalled, and the ready event
    // does not.
    model::SetCommandLine("Brantor.exe");
    EXPECT_FALSE(StartLauncher());
    EXPECT_EQ(LauncherThread, nullptr);
    EXPECT_EQ(WaitForSingleObject(StopEvent, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(ReadyEvent, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(RunEvent, 0), WAIT_OBJECT_0);
}

TEST(LauncherValueMaps, PriorityClassOf) {
    // Only 1 to 6 name a priority class. 0 and every value above 6, up to 255 (the top of the
    // uint8_t the value is cast to), give 0.
    const std::pair<int, DWORD> rows[] = {
        {0, 0},
        {1, NORMAL_PRIORITY_CLASS},
        {2, IDLE_PRIORITY_CLASS},
        {3, HIGH_PRIORITY_CLASS},
        {4, REALTIME_PRIORITY_CLASS},
        {5, BELOW_NORMAL_PRIORITY_CLASS},
        {6, ABOVE_NORMAL_PRIORITY_CLASS},
        {7, 0},
        {255, 0},
    };
    for (auto [priority, flags] : rows) {
        SCOPED_TRACE(priority);
        EXPECT_EQ(TProcessLauncherThread::PriorityClassOf(static_cast<std::uint8_t>(priority)), flags);
    }
}

TEST(LauncherValueMaps, ShowCommandOf) {
    // States 0 to 10 pass through unchanged. Anything outside that range, including both ends of
    // int, falls back to SW_SHOWNORMAL.
    for (int state = 0; state <= 10; ++state)
        EXPECT_EQ(TProcessLauncherThread::ShowCommandOf(state), state);
    for (int state : {-1, 11, 2147483647, -2147483647 - 1})
        EXPECT_EQ(TProcessLauncherThread::ShowCommandOf(state), SW_SHOWNORMAL) << state;
}

// Seconds become 32-bit milliseconds; very large values must not wrap into short waits.
TEST(LauncherWaits, MillisecondsAreClampedNotWrapped) {
    EXPECT_EQ(WaitTimeoutMs(-1), INFINITE);
    EXPECT_EQ(WaitTimeoutMs(0), 0u);
    EXPECT_EQ(WaitTimeoutMs(30), 30000u);
    // 4294967 × 1000 = 4294967000 still fits below 2^32. 4294968 × 1000 would wrap to 704 ms, so
    // that value is clamped instead.
    EXPECT_EQ(WaitTimeoutMs(4294967), 4294967000u);
    EXPECT_EQ(WaitTimeoutMs(4294968), LongestFiniteWait);
    EXPECT_EQ(WaitTimeoutMs(2147483647), LongestFiniteWait);

    // The fallback waits one second more than asked: 1 gives 2000. 4294966 + 1 just fits, and
    // 4294967 + 1 is the first value that clamps.
    EXPECT_EQ(DelayFallbackMs(1), 2000u);
    EXPECT_EQ(DelayFallbackMs(4294966), 4294967000u);
    EXPECT_EQ(DelayFallbackMs(4294967), LongestFiniteWait);
    EXPECT_EQ(DelayFallbackMs(2147483647), LongestFiniteWait);
}
