// Starting programs, listing processes and reading the processor times through Win32: helpers of the shared
// cases and of the native ones that check what only the model does.
#pragma once

#include "win32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// A started process, with its thread handle closed.
inline PROCESS_INFORMATION Started(std::string commandLine) {
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    EXPECT_TRUE(CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &info))
        << commandLine;
    CloseHandle(info.hThread);
    return info;
}

// A process started with every setting the launcher passes (show state, idle priority, no inheritance,
// a working folder), both handles open; empty when the start failed.
inline PROCESS_INFORMATION StartedWithSettings(std::string commandLine, const std::string& directory) {
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWMINNOACTIVE;
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    PROCESS_INFORMATION info{};
    EXPECT_TRUE(CreateProcessA(nullptr, commandLine.data(), &security, &security, FALSE, IDLE_PRIORITY_CLASS,
                               nullptr, directory.c_str(), &startup, &info))
        << commandLine;
    return info;
}

// The error of a start that must fail; ERROR_SUCCESS, with the process ended, when it started.
inline DWORD StartErrorOf(std::string commandLine, const char* directory = nullptr) {
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    SetLastError(0);
    if (CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, directory, &startup,
                       &info)) {
        CloseHandle(info.hThread);
        TerminateProcess(info.hProcess, 1);
        CloseHandle(info.hProcess);
        return ERROR_SUCCESS;
    }
    return GetLastError();
}

struct TListed {
    DWORD Id;
    std::string Name;
};

// The processes of a new snapshot, by id and program file name.
inline std::vector<TListed> Snapshot() {
    std::vector<TListed> listed;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    EXPECT_NE(snapshot, INVALID_HANDLE_VALUE);
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
        listed.push_back({entry.th32ProcessID, entry.szExeFile});
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(CloseHandle(snapshot));
    return listed;
}

inline bool Lists(const std::vector<TListed>& listed, DWORD id, const std::string& name) {
    for (const TListed& process : listed)
        if (process.Id == id)
            return process.Name == name;
    return false;
}

using TGetSystemTimes = BOOL(WINAPI*)(LPFILETIME, LPFILETIME, LPFILETIME);

// GetSystemTimes as the gates find it: at run time in kernel32.
inline TGetSystemTimes FindGetSystemTimes() {
    return reinterpret_cast<TGetSystemTimes>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetSystemTimes")));
}

inline std::uint64_t Value(const FILETIME& time) {
    return (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}
