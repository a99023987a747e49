// Prints the number of handles that the process owning Brantor's hidden window holds.
#include "win32.h"

#include <cstdio>

int main() {
    HWND window = FindWindowA("BrantorWndClass", nullptr);
    if (window == nullptr)
        return 1;
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, processId);
    if (process == nullptr)
        return 1;
    DWORD count = 0;
    const BOOL ok = GetProcessHandleCount(process, &count);
    CloseHandle(process);
    if (!ok)
        return 1;
    std::printf("%lu\n", static_cast<unsigned long>(count));
    return 0;
}
