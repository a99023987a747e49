// The system's process list as NtQuerySystemInformation(SystemProcessInformation) writes it: one record per
// process, each naming the offset of the next. Windows has kept these fields at these places since NT 4;
// its headers name the times "Reserved", so the record is declared here, for the program and the model.
#pragma once

#include "win32.h"

#include <cstddef>

struct TSystemProcessRecord {
    ULONG NextEntryOffset; // 0 for the last record
    ULONG NumberOfThreads;
    LARGE_INTEGER Reserved[3];
    LARGE_INTEGER CreateTime;
    LARGE_INTEGER UserTime;   // 100-ns units
    LARGE_INTEGER KernelTime; // 100-ns units
    unsigned short ImageNameLength;
    unsigned short ImageNameMaximumLength;
    void* ImageName; // UTF-16, inside the same buffer
    LONG BasePriority;
    HANDLE UniqueProcessId;
    HANDLE InheritedFromUniqueProcessId;
};
static_assert(offsetof(TSystemProcessRecord, UserTime) == 40 &&
              offsetof(TSystemProcessRecord, KernelTime) == 48);
static_assert(offsetof(TSystemProcessRecord, UniqueProcessId) == (sizeof(void*) == 8 ? 80 : 68));

// NtQuerySystemInformation, found in ntdll.dll at run time: its header is not part of every SDK.
using TNtQuerySystemInformation = LONG(WINAPI*)(int informationClass, void* buffer, ULONG length,
                                                ULONG* returnLength);
inline constexpr int SystemProcessInformationClass = 5;
// The buffer is too small for the list; returnLength then says how much the list needs now.
inline constexpr LONG StatusInfoLengthMismatch = static_cast<LONG>(0xC0000004u);
