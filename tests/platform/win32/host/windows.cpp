/*
 * Supplies the same host facts on Windows. The arguments come from the C runtime's __argv, the
 * program path from GetModuleFileNameA, Wine is recognised by ntdll exporting wine_get_version,
 * cmd exits with 7, and a process is ended through OpenProcess and TerminateProcess.
 */
#include "../Host.h"

#include "win32.h"

#include <cstdlib>

namespace host {

std::vector<std::string> Arguments() {
    return {__argv, __argv + __argc};
}

std::filesystem::path ProgramFile() {
    char name[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, name, MAX_PATH);
    return std::string(name, length);
}

bool OnWine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string ExitSevenCommand() {
    return "cmd /c exit 7";
}

void EndProcess(std::uint32_t processId) {
    // If the process cannot be opened for termination, nothing happens.
    if (HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, processId)) {
        TerminateProcess(process, 1);
        CloseHandle(process);
    }
}

} // namespace host
