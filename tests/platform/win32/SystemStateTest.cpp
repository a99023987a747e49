// The process snapshot and the processor times found at run time in kernel32, as the readiness gates
// read them.
#include "Helpers.h"
#include "Host.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(SystemState, SnapshotListsRunningProcessesByProgramFileNameAndIsFixedWhenTaken) {
    char module[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, module, MAX_PATH);
    std::string commandLine = "\"" + std::string(module, length) + "\" --sleep";
    const PROCESS_INFORMATION info = Started(commandLine);
    ASSERT_NE(info.hProcess, nullptr);
    const std::string name = host::ProgramFile().filename().string();
    // A started process shows in the list only once it runs.
    std::vector<TListed> listed;
    for (int attempt = 0; attempt < 100 && !Lists(listed = Snapshot(), info.dwProcessId, name); ++attempt)
        Sleep(20);
    EXPECT_TRUE(Lists(listed, info.dwProcessId, name)) << name;
    HANDLE before = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);

    TerminateProcess(info.hProcess, 1);
    ASSERT_EQ(WaitForSingleObject(info.hProcess, 5000), WAIT_OBJECT_0);
    CloseHandle(info.hProcess);
    EXPECT_FALSE(Lists(Snapshot(), info.dwProcessId, name));
    // A snapshot taken earlier still holds the ended process.
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    bool held = false;
    for (BOOL more = Process32First(before, &entry); more; more = Process32Next(before, &entry))
        held = held || entry.th32ProcessID == info.dwProcessId;
    EXPECT_TRUE(held);
    CloseHandle(before);
}

TEST(SystemState, SnapshotEntriesRefuseAShortRecordAndOtherHandles) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry - 1;
    EXPECT_FALSE(Process32First(snapshot, &entry));
    // Wine names a short record as a short buffer.
    EXPECT_EQ(GetLastError(),
              static_cast<DWORD>(host::OnWine() ? ERROR_INSUFFICIENT_BUFFER : ERROR_BAD_LENGTH));
    EXPECT_EQ(WaitForSingleObject(snapshot, 0), WAIT_FAILED);
    CloseHandle(snapshot);
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    entry.dwSize = sizeof entry;
    EXPECT_FALSE(Process32First(event, &entry));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseHandle(event);
}

TEST(SystemState, ProcessorTimesAreFoundInKernel32AndKernelTimeHoldsIdleTime) {
    TGetSystemTimes getSystemTimes = FindGetSystemTimes();
    ASSERT_NE(getSystemTimes, nullptr);
    FILETIME idle1, kernel1, user1, idle2, kernel2, user2;
    ASSERT_TRUE(getSystemTimes(&idle1, &kernel1, &user1));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(getSystemTimes(&idle2, &kernel2, &user2));
    EXPECT_GE(Value(kernel1), Value(idle1));
    const std::uint64_t total = Value(kernel2) - Value(kernel1) + Value(user2) - Value(user1);
    EXPECT_GT(total, 0u) << "the host's counters move";
    EXPECT_LE(Value(idle2) - Value(idle1), total);
    EXPECT_EQ(GetProcAddress(GetModuleHandleA("kernel32.dll"), "NoSuchExport"), nullptr);
}

// The free-core gate turns the idle share into cores with the processor count: the counters must sum over
// the processors that GetSystemInfo counts, so that a stretch holds about count times its length.
TEST(SystemState, ProcessorTimesSumOverTheProcessorsTheSystemCounts) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    ASSERT_GE(info.dwNumberOfProcessors, 1u);
    TGetSystemTimes getSystemTimes = FindGetSystemTimes();
    ASSERT_NE(getSystemTimes, nullptr);
    FILETIME idle1, kernel1, user1, idle2, kernel2, user2;
    ASSERT_TRUE(getSystemTimes(&idle1, &kernel1, &user1));
    const auto began = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(getSystemTimes(&idle2, &kernel2, &user2));
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const double total =
        static_cast<double>(Value(kernel2) - Value(kernel1) + Value(user2) - Value(user1)) / 1e7;
    // The counters step by 10 ms a processor, and the clock is read a moment after them.
    EXPECT_NEAR(total / elapsed, static_cast<double>(info.dwNumberOfProcessors),
                0.15 * info.dwNumberOfProcessors);
}

} // namespace
