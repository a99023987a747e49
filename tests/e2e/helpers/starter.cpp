// starter <command line>: starts the program of the command line and ends at once, as an updater does
// that starts the real program.
#include "win32.h"

#include <cstring>
#include <string>

int main() {
    // The command line after this program's own name, quoted or not.
    const char* line = GetCommandLineA();
    if (*line == '"') {
        line = std::strchr(line + 1, '"');
        line = line != nullptr ? line + 1 : "";
    } else {
        while (*line != '\0' && *line != ' ')
            ++line;
    }
    while (*line == ' ')
        ++line;
    std::string commandLine = line;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info))
        return 1;
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return 0;
}
