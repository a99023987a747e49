// Prints the number of handles that the process owning Brantor's hidden window holds, counted in the
// system's handle table (the per-process count is not available everywhere).
#include "win32.h"

#include <cstdio>
#include <vector>

namespace {

// The system handle table as NtQuerySystemInformation class 16 reports it.
struct HandleEntry {
    ULONG OwnerPid;
    BYTE ObjectType;
    BYTE HandleFlags;
    USHORT HandleValue;
    PVOID ObjectPointer;
    ULONG AccessMask;
};
struct HandleTable {
    ULONG Count;
    HandleEntry Entries[1];
};
using QuerySystemInformation = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
constexpr ULONG SystemHandleInformation = 16;
constexpr LONG InfoLengthMismatch = static_cast<LONG>(0xC0000004);

} // namespace

int main() {
    HWND window = FindWindowA("BrantorWndClass", nullptr);
    if (window == nullptr)
        return 1;
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    auto query = reinterpret_cast<QuerySystemInformation>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
    if (query == nullptr)
        return 1;
    std::vector<unsigned char> buffer(1 << 16);
    LONG status;
    ULONG needed = 0;
    while ((status = query(SystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()),
                           &needed)) == InfoLengthMismatch)
        buffer.resize(buffer.size() * 2);
    if (status < 0)
        return 1;
    const auto* table = reinterpret_cast<const HandleTable*>(buffer.data());
    unsigned long count = 0;
    for (ULONG i = 0; i < table->Count; ++i)
        count += table->Entries[i].OwnerPid == processId;
    std::printf("%lu\n", count);
    return 0;
}
