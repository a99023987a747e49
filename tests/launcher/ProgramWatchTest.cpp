/*
 * Exercises TProgramWatch, which takes process handles under caller ids and reports each process's
 * end through EndedEvent and TakeEnded. EndsOf waits on that event, drains the ended list and
 * gathers each id's exit code. The tests check that each end is reported once with its own code,
 * that more programs than one wait can hold are still seen, and that Clear closes the handles
 * without ending the processes. Every test compares the model's open handle count from before the
 * watch's scope with the count after it.
 */
#include "launcher/ProgramWatch.h"

#include "model.h"
#include "platform/win32/Helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

namespace {

// A started process's handle and id.
THandleGuard StartProgram(const std::string& commandLine, DWORD& id) {
    // The process id goes out through id, and the returned guard holds the process handle that Add
    // receives.
    const PROCESS_INFORMATION info = Started(commandLine);
    id = info.dwProcessId;
    return THandleGuard(info.hProcess);
}

// The ends the watch reports until count have come or ten seconds have passed, by id.
std::map<std::int32_t, DWORD> EndsOf(TProgramWatch& watch, std::size_t count) {
    std::map<std::int32_t, DWORD> ends;
    // One signal may stand for several ends, so each wake drains all of TakeEnded. The loop stops
    // once count ids are in, or when no signal comes within 10 s. emplace returning false means an
    // id was reported twice.
    while (ends.size() < count && WaitForSingleObject(watch.EndedEvent(), 10000) == WAIT_OBJECT_0)
        for (const TProgramWatch::TEnded& end : watch.TakeEnded()) {
            EXPECT_FALSE(end.Failed) << end.Id;
            EXPECT_TRUE(ends.emplace(end.Id, end.ExitCode).second) << "reported twice: " << end.Id;
        }
    return ends;
}

class ProgramWatch : public ::testing::Test {
protected:
    // The model is reset on both sides, so processes and handles from one test cannot reach the
    // next.
    void SetUp() override { model::Reset(); }
    void TearDown() override { model::Reset(); }
};

} // namespace

TEST_F(ProgramWatch, ReportsEachEndOnceWithItsExitCode) {
    const std::size_t handles = model::OpenHandleCount();
    {
        TProgramWatch watch;
        // The exit codes reach each program through sh. An id indexes codes, so the expected map
        // is id 0 to 0, 1 to 1, 2 to 3 and 3 to 255.
        const DWORD codes[] = {0, 1, 3, 255};
        for (std::int32_t id = 0; id < 4; ++id) {
            DWORD pid = 0;
            DWORD error = 0;
            ASSERT_TRUE(
                watch.Add(id, StartProgram("sh -c \"exit " + std::to_string(codes[id]) + "\"", pid), error));
        }
        const std::map<std::int32_t, DWORD> ends = EndsOf(watch, 4);
        EXPECT_EQ(ends, (std::map<std::int32_t, DWORD>{{0, 0}, {1, 1}, {2, 3}, {3, 255}}));
        // Programs that have ended no longer count, and a second TakeEnded after the drain has
        // nothing left.
        EXPECT_EQ(watch.Count(), 0u);
        EXPECT_TRUE(watch.TakeEnded().empty());
    }
    // The watch is destroyed by now, so its own event and every process handle must be closed.
    EXPECT_EQ(model::OpenHandleCount(), handles);
}

// A wait takes 64 handles, one of them a group's own: 130 programs need three waits at once.
TEST_F(ProgramWatch, WatchesMoreProgramsThanOneWaitHolds) {
    const std::size_t handles = model::OpenHandleCount();
    // With 63 programs per wait, 130 programs need waits of 63, 63 and 4.
    constexpr std::int32_t count = 130;
    {
        TProgramWatch watch;
        std::vector<DWORD> ids(count);
        for (std::int32_t id = 0; id < count; ++id) {
            DWORD error = 0;
            ASSERT_TRUE(watch.Add(id, StartProgram("sleep 30", ids[id]), error));
        }
        EXPECT_EQ(watch.Count(), static_cast<std::size_t>(count));
        // Ended in reverse, each with its own code: every one is seen, whichever thread waits for it.
        for (std::int32_t id = count - 1; id >= 0; --id)
            ASSERT_TRUE(model::EndProcess(ids[id], static_cast<DWORD>(1000 + id)));
        const std::map<std::int32_t, DWORD> ends = EndsOf(watch, count);
        ASSERT_EQ(ends.size(), static_cast<std::size_t>(count));
        for (const auto& [id, code] : ends)
            EXPECT_EQ(code, static_cast<DWORD>(1000 + id));
        // A program added once others have ended is watched as well.
        DWORD pid = 0;
        DWORD error = 0;
        // Id 130 is new, and it is added after every earlier program has been reported.
        ASSERT_TRUE(watch.Add(count, StartProgram("sh -c \"exit 7\"", pid), error));
        EXPECT_EQ(EndsOf(watch, 1), (std::map<std::int32_t, DWORD>{{count, 7}}));
    }
    EXPECT_EQ(model::OpenHandleCount(), handles);
}

TEST_F(ProgramWatch, ClearingClosesTheHandlesAndLeavesTheProgramsRunning) {
    const std::size_t handles = model::OpenHandleCount();
    // The ids live outside the watch's scope, so the processes can still be ended after the watch
    // is gone.
    std::vector<DWORD> ids(70);
    {
        TProgramWatch watch;
        for (std::int32_t id = 0; id < 70; ++id) {
            DWORD error = 0;
            ASSERT_TRUE(watch.Add(id, StartProgram("sleep 30", ids[id]), error));
        }
        // Clear closes the 70 process handles and forgets the programs, but the processes keep
        // running.
        watch.Clear();
        EXPECT_EQ(watch.Count(), 0u);
        // The one handle left open is the watch's own event, which closes only with the watch.
        EXPECT_EQ(model::OpenHandleCount(), handles + 1) << "only the watch's own event is left";
    }
    EXPECT_EQ(model::OpenHandleCount(), handles);
    for (DWORD id : ids)
        EXPECT_TRUE(model::EndProcess(id, 0)) << "still running: " << id;
}
