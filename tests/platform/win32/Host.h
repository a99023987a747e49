// What the shared Win32 suites need from the host and Win32 does not give them: one source per host,
// chosen by the build.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace host {

// This program's arguments as its own runtime split them from the command line it was given.
std::vector<std::string> Arguments();
// This program's file, in the host's own path form.
std::filesystem::path ProgramFile();
// True under Wine, whose Win32 differs from Windows in a few answers the suites note where they check them.
bool OnWine();
// A command line of a program that the search finds in the system's folders or along PATH and that
// ends with exit code 7.
std::string ExitSevenCommand();
// Ends the process of this id, which the test did not start itself and so holds no handle of.
void EndProcess(std::uint32_t processId);

} // namespace host
