// Started by Brantor in the end-to-end suite:
//   recorder <record file> <tag> [milliseconds [release file [exit code]]]
// Appends one line about how it was started to the record file, then lives on for the given milliseconds,
// or until the release file exists: a test that measures while it lives says when it is done ("-": no
// release file). Then it appends its process id to "<record file>.ends" and ends with the exit code (0
// by default): a start without its end line was ended from outside.
// The line: start time in ms | command line | current directory | priority class | show state | process id.
#include "win32.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Several recorders may start and end close together: retry while another one holds the file. On a
// machine at load 20 the turns took over the 2 s once allowed, and the soak saw end lines go missing.
void Append(const std::string& path, const std::string& line) {
    for (int attempt = 0; attempt < 1500; ++attempt) {
        HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
            CloseHandle(file);
            return;
        }
        Sleep(20);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const unsigned long long ms =
        ((static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime) / 10000;
    char directory[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, directory);
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    GetStartupInfoA(&startup);
    const int show = (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : -1;
    const std::string pid = std::to_string(GetCurrentProcessId());
    Append(argv[1], std::to_string(ms) + "|" + GetCommandLineA() + "|" + directory + "|" +
                        std::to_string(GetPriorityClass(GetCurrentProcess())) + "|" + std::to_string(show) +
                        "|" + pid + "\n");
    if (argc > 4 && std::strcmp(argv[4], "-") != 0) {
        const DWORD life = static_cast<DWORD>(std::atoi(argv[3]));
        for (const DWORD began = GetTickCount();
             GetTickCount() - began < life && GetFileAttributesA(argv[4]) == INVALID_FILE_ATTRIBUTES;)
            Sleep(50);
    } else if (argc > 3) {
        Sleep(static_cast<DWORD>(std::atoi(argv[3])));
    }
    Append(std::string(argv[1]) + ".ends", pid + "\n");
    return argc > 5 ? std::atoi(argv[5]) : 0;
}
