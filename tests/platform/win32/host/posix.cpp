/*
 * Supplies the tests' host facts on a POSIX system. The arguments and the program path are read
 * from /proc, OnWine is always false, a shell command exits with 7, and a process is ended with
 * SIGKILL.
 */
#include "../Host.h"

#include <fstream>
#include <iterator>
#include <signal.h>

namespace host {

std::vector<std::string> Arguments() {
    std::ifstream self("/proc/self/cmdline", std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(self), std::istreambuf_iterator<char>()};
    std::vector<std::string> arguments;
    // Splits on NUL bytes, and the trailing NUL ends the loop: "a\0b\0" gives {"a", "b"}.
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\0', start);
        arguments.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return arguments;
}

std::filesystem::path ProgramFile() {
    return std::filesystem::read_symlink("/proc/self/exe");
}

bool OnWine() {
    return false;
}

std::string ExitSevenCommand() {
    return R"(sh -c "exit 7")";
}

void EndProcess(std::uint32_t processId) {
    kill(static_cast<pid_t>(processId), SIGKILL);
}

} // namespace host
