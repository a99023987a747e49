// What other processes cost, as the measuring reads it: the system's process list with each process's
// processor time (ntdll's NtQuerySystemInformation), a process's I/O bytes and its peak working set (psapi).
#include "Helpers.h"
#include "Host.h"
#include "ProcessRecord.h"
#include "support/TempFolder.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr DWORD MB = 1024 * 1024;

// Started with "--cost-spin" this test program keeps a processor busy for 600 ms of wall-clock time; with
// "--cost-write <file>" it writes 2 MB to the file; with "--cost-memory" it touches 24 MB. Then it sleeps for
// a minute, so that its figures can be read while it runs.
const bool Child = [] {
    const std::vector<std::string> arguments = host::Arguments();
    const auto has = [&](const char* flag) {
        return std::find(arguments.begin(), arguments.end(), flag) != arguments.end();
    };
    if (has("--cost-spin")) {
        const DWORD began = GetTickCount();
        volatile unsigned long long sink = 0;
        while (GetTickCount() - began < 600)
            for (int i = 0; i < 10000; ++i)
                sink = sink + static_cast<unsigned long long>(i);
    } else if (has("--cost-write")) {
        const std::string& file = arguments.back();
        HANDLE handle =
            CreateFileA(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
        const std::vector<char> block(64 * 1024, 'x');
        DWORD written = 0;
        for (int i = 0; i < 32; ++i)
            WriteFile(handle, block.data(), static_cast<DWORD>(block.size()), &written, nullptr);
        CloseHandle(handle);
    } else if (has("--cost-memory")) {
        static std::vector<char> touched(24 * MB, 1);
        volatile char sink = touched[12 * MB];
        (void)sink;
    } else {
        return false;
    }
    Sleep(60000);
    std::_Exit(0);
}();

std::string ThisProgram() {
    char name[MAX_PATH];
    EXPECT_GT(GetModuleFileNameA(nullptr, name, MAX_PATH), 0u);
    return name;
}

// A child of this program with the flag, both ended and closed at the end of the scope.
class TChild {
public:
    explicit TChild(const std::string& arguments) : Info(Started("\"" + ThisProgram() + "\" " + arguments)) {}
    ~TChild() {
        TerminateProcess(Info.hProcess, 0);
        WaitForSingleObject(Info.hProcess, 5000);
        CloseHandle(Info.hProcess);
    }
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;
    PROCESS_INFORMATION Info;
};

TNtQuerySystemInformation ProcessListCall() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    EXPECT_NE(ntdll, nullptr);
    return reinterpret_cast<TNtQuerySystemInformation>(
        reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "NtQuerySystemInformation")));
}

struct TListed {
    DWORD Parent;
    std::uint64_t Times; // user and kernel, 100-ns units
};

// The process's record in one reading of the system's process list; nothing when it is not listed.
std::optional<TListed> Listed(DWORD processId) {
    const TNtQuerySystemInformation query = ProcessListCall();
    if (query == nullptr)
        return std::nullopt;
    std::vector<unsigned char> buffer(256 * 1024);
    ULONG needed = 0;
    LONG status = StatusInfoLengthMismatch;
    for (int tries = 0; tries < 4 && status == StatusInfoLengthMismatch; ++tries) {
        status =
            query(SystemProcessInformationClass, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
        if (status == StatusInfoLengthMismatch)
            buffer.resize(std::max<std::size_t>(needed, 2 * buffer.size()));
    }
    EXPECT_GE(status, 0);
    for (std::size_t at = 0; status >= 0 && at + sizeof(TSystemProcessRecord) <= buffer.size();) {
        const auto* record = reinterpret_cast<const TSystemProcessRecord*>(buffer.data() + at);
        if (static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(record->UniqueProcessId)) == processId)
            return TListed{
                static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(record->InheritedFromUniqueProcessId)),
                static_cast<std::uint64_t>(record->UserTime.QuadPart + record->KernelTime.QuadPart)};
        if (record->NextEntryOffset == 0)
            break;
        at += record->NextEntryOffset;
    }
    return std::nullopt;
}

TEST(ProcessCost, TheProcessListHoldsAStartedProgramWithItsParentAndItsProcessorTime) {
    TChild child("--cost-spin");
    // 600 ms of spinning on a machine others load too: at least 100 ms of processor time within 20 s, where
    // a reading of 0-10 ms (Wine's GetProcessTimes of another process) would fail.
    std::optional<TListed> listed;
    for (int waited = 0; waited < 20000; waited += 100) {
        listed = Listed(child.Info.dwProcessId);
        if (listed && listed->Times >= 1000000)
            break;
        Sleep(100);
    }
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(listed->Parent, GetCurrentProcessId());
    EXPECT_GE(listed->Times, 1000000u);
    ASSERT_TRUE(Listed(GetCurrentProcessId()).has_value());
}

TEST(ProcessCost, ASmallBufferIsRefusedWithTheLengthTheListNeeds) {
    const TNtQuerySystemInformation query = ProcessListCall();
    ASSERT_NE(query, nullptr);
    unsigned char small[16] = {};
    ULONG needed = 0;
    EXPECT_EQ(query(SystemProcessInformationClass, small, sizeof small, &needed), StatusInfoLengthMismatch);
    EXPECT_GT(needed, sizeof(TSystemProcessRecord));
}

TEST(ProcessCost, TheIoCountersHoldTheBytesAProgramWrote) {
    TempFolder folder;
    const std::string file = folder.Path("written.bin");
    TChild child("--cost-write \"" + file + "\"");
    for (int waited = 0; waited < 20000 && GetFileAttributesA(file.c_str()) == INVALID_FILE_ATTRIBUTES;
         waited += 50)
        Sleep(50);
    IO_COUNTERS counters{};
    // Written once the file has its 2 MB; the child then sleeps.
    for (int waited = 0; waited < 20000; waited += 50) {
        ASSERT_TRUE(GetProcessIoCounters(child.Info.hProcess, &counters));
        if (counters.WriteTransferCount >= 2 * MB)
            break;
        if (host::OnWine())
            break; // Wine 8 reports every count as 0
        Sleep(50);
    }
    if (host::OnWine())
        EXPECT_EQ(counters.WriteTransferCount, 0u);
    else
        EXPECT_GE(counters.WriteTransferCount, 2 * MB);
}

TEST(ProcessCost, PsapiGivesThePeakWorkingSetOfAProgram) {
    HMODULE psapi = LoadLibraryA("psapi.dll");
    ASSERT_NE(psapi, nullptr);
    using TGetMemoryInfo = BOOL(WINAPI*)(HANDLE, PPROCESS_MEMORY_COUNTERS, DWORD);
    const auto getMemoryInfo = reinterpret_cast<TGetMemoryInfo>(
        reinterpret_cast<void (*)()>(GetProcAddress(psapi, "GetProcessMemoryInfo")));
    ASSERT_NE(getMemoryInfo, nullptr);
    TChild child("--cost-memory");
    PROCESS_MEMORY_COUNTERS memory{};
    for (int waited = 0; waited < 20000; waited += 100) {
        memory = {};
        memory.cb = sizeof memory;
        ASSERT_TRUE(getMemoryInfo(child.Info.hProcess, &memory, sizeof memory));
        if (memory.PeakWorkingSetSize >= 24 * MB)
            break;
        Sleep(100);
    }
    EXPECT_GE(memory.PeakWorkingSetSize, 24 * MB);
    EXPECT_FALSE(getMemoryInfo(child.Info.hProcess, &memory, 4)); // a record too small for the counters
    EXPECT_TRUE(FreeLibrary(psapi));
}

} // namespace
