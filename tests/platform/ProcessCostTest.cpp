// The model's figures of a process's cost: what a test gives a process shows in the process list, the I/O
// counters and psapi, a process without them shows the host's, and psapi can be taken away.
#include "ProcessRecord.h"
#include "model.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

class ProcessCost : public ::testing::Test {
protected:
    void SetUp() override { model::Reset(); }
    void TearDown() override { model::Reset(); }
};

struct TStarted {
    TStarted() {
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        std::string commandLine = "sleep 30";
        EXPECT_TRUE(CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                   &startup, &Info));
        CloseHandle(Info.hThread);
    }
    ~TStarted() {
        TerminateProcess(Info.hProcess, 0);
        WaitForSingleObject(Info.hProcess, 5000);
        CloseHandle(Info.hProcess);
    }
    PROCESS_INFORMATION Info{};
};

// The user and kernel time the list gives the process, in 100-ns units, and its name (ASCII in the model);
// nothing when it is not listed.
std::optional<std::uint64_t> ListedTimes(DWORD processId, std::string* name = nullptr) {
    const auto query = reinterpret_cast<TNtQuerySystemInformation>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
    EXPECT_NE(query, nullptr);
    ULONG needed = 0;
    EXPECT_EQ(query(SystemProcessInformationClass, nullptr, 0, &needed), StatusInfoLengthMismatch);
    std::vector<unsigned char> buffer(needed + 64 * 1024);
    EXPECT_EQ(query(SystemProcessInformationClass, buffer.data(), static_cast<ULONG>(buffer.size()), &needed),
              0);
    for (std::size_t at = 0;;) {
        const auto* record = reinterpret_cast<const TSystemProcessRecord*>(buffer.data() + at);
        if (static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(record->UniqueProcessId)) == processId) {
            if (name != nullptr)
                for (unsigned short c = 0; c < record->ImageNameLength / 2; ++c)
                    *name += static_cast<const char*>(record->ImageName)[2 * c];
            return static_cast<std::uint64_t>(record->UserTime.QuadPart + record->KernelTime.QuadPart);
        }
        if (record->NextEntryOffset == 0)
            return std::nullopt;
        at += record->NextEntryOffset;
    }
}

TEST_F(ProcessCost, AProcessShowsTheFiguresItWasGivenAndThenTheHostsAgain) {
    TStarted started;
    const DWORD id = started.Info.dwProcessId;
    model::SetProcessFigures(id, model::ProcessFigures{7, 5, 300, 400, 9000});
    EXPECT_EQ(ListedTimes(id), 12u);
    IO_COUNTERS io{};
    ASSERT_TRUE(GetProcessIoCounters(started.Info.hProcess, &io));
    EXPECT_EQ(io.ReadTransferCount, 300u);
    EXPECT_EQ(io.WriteTransferCount, 400u);
    HMODULE psapi = LoadLibraryA("psapi.dll");
    ASSERT_NE(psapi, nullptr);
    const auto getMemoryInfo = reinterpret_cast<BOOL(WINAPI*)(HANDLE, PPROCESS_MEMORY_COUNTERS, DWORD)>(
        reinterpret_cast<void (*)()>(GetProcAddress(psapi, "GetProcessMemoryInfo")));
    ASSERT_NE(getMemoryInfo, nullptr);
    PROCESS_MEMORY_COUNTERS memory{};
    ASSERT_TRUE(getMemoryInfo(started.Info.hProcess, &memory, sizeof memory));
    EXPECT_EQ(memory.PeakWorkingSetSize, 9000u);
    // The host's own: a sleeping program has used next to no processor time, and some memory.
    model::SetProcessFigures(id, std::nullopt);
    std::string name;
    ASSERT_TRUE(ListedTimes(id, &name).has_value());
    EXPECT_LT(*ListedTimes(id), 10000000u);
    EXPECT_EQ(name, "sleep");
    ASSERT_TRUE(getMemoryInfo(started.Info.hProcess, &memory, sizeof memory));
    EXPECT_GT(memory.PeakWorkingSetSize, 0u);
    EXPECT_TRUE(FreeLibrary(psapi));
    EXPECT_EQ(model::ProcessListReads(), 6u); // each reading above asks for the size first
}

TEST_F(ProcessCost, WithoutPsapiItCannotBeLoaded) {
    model::SetPsapiPresent(false);
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA("psapi.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    model::Reset();
    EXPECT_NE(LoadLibraryA("psapi.dll"), nullptr);
}

TEST_F(ProcessCost, OnlyAProcessHandleHasIoCounters) {
    IO_COUNTERS io{};
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetLastError(0);
    EXPECT_FALSE(GetProcessIoCounters(event, &io));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseHandle(event);
}

} // namespace
