// Process creation: command-line splitting, program search, working directory, errors, the exit code and
// the handles of a started process.
#include "Helpers.h"
#include "Host.h"
#include "support/TempFolder.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

// Each part runs up to the next NUL, so an empty part inside the text is kept: "C:\t\0\0x" gives
// {"C:\t", "", "x"}, which the row for "" x relies on. A NUL at the very end adds no empty last
// part, and empty text gives no parts.
std::vector<std::string> SplitAtNul(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start < text.size()) {
        // When no NUL is left, find returns npos and the min turns it into the text's length, so
        // the last part runs to the end.
        std::size_t end = std::min(text.find('\0', start), text.size());
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Started with "--echo-to <file> ..." among its arguments, this test program writes its working folder and
// the arguments after <file> to <file>, separated by NUL bytes; with "--sleep" it sleeps for a minute; with
// "--start-sleeper <file>" it starts itself with "--sleep", writes that process's id to <file> and ends.
// Either way it ends before any test runs. The marker may follow other arguments: an unquoted program path
// with blanks reaches the program as several.
const bool Child = [] {
    const std::vector<std::string> arguments = host::Arguments();
    // This is checked first because the process started at 231 carries only "--sleep". It sleeps
    // and then leaves through _Exit, so no test ever runs in it.
    if (std::find(arguments.begin(), arguments.end(), "--sleep") != arguments.end()) {
        Sleep(60000);
        std::_Exit(0);
    }
    if (const auto starter = std::find(arguments.begin(), arguments.end(), "--start-sleeper");
        starter != arguments.end() && starter + 1 != arguments.end()) {
        // The sleeper's handles stay open until this process exits at 237. The sleeper lives on
        // with this process's id as its parent id.
        const PROCESS_INFORMATION sleeper = Started("\"" + host::ProgramFile().string() + "\" --sleep");
        const std::string id = std::to_string(sleeper.dwProcessId);
        HANDLE file = CreateFileA(starter[1].c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        const BOOL wrote = WriteFile(file, id.data(), static_cast<DWORD>(id.size()), &written, nullptr);
        CloseHandle(file);
        // Exits with 0 only when the sleeper was started and its id was written. The test at 469
        // asserts that code before it reads the file.
        std::_Exit(sleeper.hProcess != nullptr && wrote ? 0 : 1);
    }
    const auto marker = std::find(arguments.begin(), arguments.end(), "--echo-to");
    // Without the flag, or with no file after it, this is an ordinary test run and the lambda
    // returns false.
    if (marker == arguments.end() || marker + 1 == arguments.end())
        return false;
    char current[MAX_PATH];
    // GetFullPathNameA of "." gives the working folder. Its returned length sizes the string, so
    // no terminating NUL is copied.
    std::string report(current, GetFullPathNameA(".", MAX_PATH, current, nullptr));
    for (auto argument = marker + 2; argument != arguments.end(); ++argument)
        report += '\0' + *argument;
    HANDLE file = CreateFileA(marker[1].c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    const BOOL wrote = WriteFile(file, report.data(), static_cast<DWORD>(report.size()), &written, nullptr);
    CloseHandle(file);
    // Exit code 0 means the report was written, and that is the 0 the tests expect from Run.
    std::_Exit(wrote ? 0 : 1);
}();

// Full path of the running executable. Callers wrap it in quotes because the path may contain
// blanks.
std::string ThisProgram() {
    char name[MAX_PATH];
    EXPECT_GT(GetModuleFileNameA(nullptr, name, MAX_PATH), 0u);
    return name;
}

// Each test gets its own Folder, which holds the "args" report that the echoing child writes.
class Process : public ::testing::Test {
protected:
    // Starts the command line, waits for the process and returns its exit code.
    static DWORD Run(std::string commandLine, const char* directory) {
        STARTUPINFOA startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info{};
        // The command line is taken by value because CreateProcessA may write into its buffer.
        // With no application name, the program is found from the command line by the search
        // rules.
        if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, directory,
                            &startup, &info)) {
            ADD_FAILURE() << "CreateProcessA failed with " << GetLastError() << " for " << commandLine;
            // STILL_ACTIVE is returned on failure, so a caller that expects 0 or 7 fails as well.
            return STILL_ACTIVE;
        }
        CloseHandle(info.hThread);
        // After a 10 s timeout the process is still running, GetExitCodeProcess reads
        // STILL_ACTIVE, and the caller's check fails.
        EXPECT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
        DWORD code = STILL_ACTIVE;
        GetExitCodeProcess(info.hProcess, &code);
        CloseHandle(info.hProcess);
        return code;
    }
    // Callers append the tail whose arguments the child reports after the file name.
    std::string Echo() const { return "\"" + ThisProgram() + "\" --echo-to " + Folder.Path("args"); }

    TempFolder Folder;
};

TEST_F(Process, ArgumentsAreSplitByTheWindowsRules) {
    struct Row {
        const char* Tail;
        std::vector<std::string> Expected;
    };
    const Row rows[] = {
        {"a b\t c", {"a", "b", "c"}},
        {R"("a b" c)", {"a b", "c"}},
        {R"(a\\b c\)", {R"(a\\b)", R"(c\)"}},
        {R"(\"x\")", {R"("x")"}},
        {R"("a\\" b)", {R"(a\)", "b"}},
        {R"("a\\\"b" c)", {R"(a\"b)", "c"}},
        {R"("" x)", {"", "x"}},
        {R"("a""b" c)", {R"(a"b)", "c"}},
        {R"(a"b c"d)", {"ab cd"}},
        {R"("open end)", {"open end"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Tail);
        ASSERT_EQ(Run(Echo() + " " + row.Tail, nullptr), 0u);
        std::vector<std::string> seen = SplitAtNul(Folder.Read("args"));
        // Guards seen.begin() + 1, which skips the reported working folder.
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(std::vector<std::string>(seen.begin() + 1, seen.end()), row.Expected);
    }
}

TEST_F(Process, StartsInTheGivenWorkingDirectory) {
    std::string commandLine = Echo() + " one";
    const std::string directory = Folder.Path();
    const PROCESS_INFORMATION info = StartedWithSettings(commandLine, directory);
    ASSERT_NE(info.hProcess, nullptr);
    EXPECT_NE(info.dwProcessId, 0u);
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
    // A zero-timeout wait succeeds only if the main thread has already ended along with its
    // process.
    EXPECT_EQ(WaitForSingleObject(info.hThread, 0), WAIT_OBJECT_0) << "the thread outlived its process";
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    // The first part must be the given directory, not this process's own folder.
    EXPECT_EQ(SplitAtNul(Folder.Read("args")), (std::vector<std::string>{directory, "one"}));
}

TEST_F(Process, ProgramIsSearchedByTheWindowsRules) {
    std::filesystem::copy_file(host::ProgramFile(), Folder.HostPath("brantor echo.exe"));
    std::filesystem::copy_file(host::ProgramFile(), Folder.HostPath("brantor-echo.com"));
    const std::string tail = " --echo-to " + Folder.Path("args") + " x";
    const std::filesystem::path current = std::filesystem::current_path();
    // Bare names in the rows are looked up in the current folder, which is moved into the temp
    // folder here. Only EXPECTs run before the folder is restored at 344.
    std::filesystem::current_path(Folder.HostRoot);
    struct Row {
        const char* Name;
        std::string CommandLine;
    };
    const Row rows[] = {
        {"quoted path with a blank", "\"" + Folder.Path("brantor echo.exe") + "\"" + tail},
        {"unquoted path, tried at each blank, .exe appended", Folder.Path("brantor echo") + tail},
        {"bare name with a blank in the current folder", "brantor echo" + tail},
        {"bare name with its extension", "brantor-echo.com" + tail},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        // Removes the last row's report, so a start that fails cannot pass on a leftover file.
        std::filesystem::remove(Folder.HostPath("args"));
        EXPECT_EQ(Run(row.CommandLine, nullptr), 0u);
        // The directory passed is nullptr, so the child inherits the current folder set at 327 and
        // reports Folder.Path().
        EXPECT_EQ(SplitAtNul(Folder.Read("args")), (std::vector<std::string>{Folder.Path(), "x"}));
    }
    std::filesystem::current_path(current);
    // This runs after the folder is restored, so the program must be found outside the temp
    // folder, and it is expected to exit with 7.
    EXPECT_EQ(Run(host::ExitSevenCommand(), nullptr), 7u) << "a program of the system folders or PATH";
}

TEST_F(Process, StartFailuresReportTheWindowsErrors) {
    Folder.Write("plain.txt", "not a program\n");
    const std::string missingFolder = Folder.Path("missing");
    const std::string folder = Folder.Path();
    const std::string file = Folder.Path("plain.txt");
    const std::string program = host::ExitSevenCommand();
    struct Row {
        const char* Name;
        std::string CommandLine;
        const char* Directory;
        DWORD Expected;
        // 0 means Wine answers as Windows does. A row that sets it gets that code only when
        // host::OnWine() is true.
        DWORD OnWine = 0; // Wine's answer where it differs from Windows'
    };
    const Row rows[] = {
        {"empty working directory", program, "", ERROR_DIRECTORY},
        {"missing working directory", program, missingFolder.c_str(), ERROR_DIRECTORY},
        {"file as working directory", program, file.c_str(), ERROR_DIRECTORY},
        {"missing bare program", "brantor-no-such-program arg", folder.c_str(), ERROR_FILE_NOT_FOUND},
        {"missing program path", Folder.Path("missing.exe"), nullptr, ERROR_FILE_NOT_FOUND},
        // Wine reports every program it cannot find as missing, without looking at the path.
        {"program in a missing folder", Folder.Path("missing\\x.exe"), nullptr, ERROR_PATH_NOT_FOUND,
         ERROR_FILE_NOT_FOUND},
        {"a text file", Folder.Path("plain.txt"), nullptr, ERROR_BAD_EXE_FORMAT},
        {"a folder", Folder.Path(), nullptr, ERROR_ACCESS_DENIED, ERROR_FILE_NOT_FOUND},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(StartErrorOf(row.CommandLine, row.Directory),
                  host::OnWine() && row.OnWine != 0 ? row.OnWine : row.Expected);
    }
}

TEST_F(Process, RunningProcessIsStillActiveUntilTerminatedWithTheGivenCode) {
    const PROCESS_INFORMATION info = Started("\"" + ThisProgram() + "\" --sleep");
    ASSERT_NE(info.hProcess, nullptr);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    // A manual-reset event created already signaled stays signaled through both waits below.
    HANDLE stop = CreateEventA(nullptr, TRUE, TRUE, "");
    HANDLE pair[] = {info.hProcess, stop};
    // With a zero timeout, only the event is signaled while the child sleeps, so the wait names
    // index 1.
    EXPECT_EQ(WaitForMultipleObjects(2, pair, FALSE, 0), WAIT_OBJECT_0 + 1);

    ASSERT_TRUE(TerminateProcess(info.hProcess, 3));
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
    // Once both handles are signaled, a wait-any names the lowest index, which is the process.
    EXPECT_EQ(WaitForMultipleObjects(2, pair, FALSE, 0), WAIT_OBJECT_0) << "an ended process wins over stop";
    ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, 3u);
    // Wine lets an ended process be terminated again; Windows refuses it.
    if (!host::OnWine()) {
        // The error is cleared so the code read afterwards can only have come from
        // TerminateProcess.
        SetLastError(0);
        EXPECT_FALSE(TerminateProcess(info.hProcess, 4));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    }
    ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, 3u) << "the first code stays";
    CloseHandle(stop);
    CloseHandle(info.hProcess);
}

// Joins the two 32-bit halves of the creation FILETIME into one count of 100-ns units. High 1 and
// low 2 give 4294967298, so later starts compare as larger numbers.
std::uint64_t Created(HANDLE process) {
    FILETIME created{}, ended{}, kernel{}, user{};
    EXPECT_TRUE(GetProcessTimes(process, &created, &ended, &kernel, &user)) << GetLastError();
    return (std::uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
}

TEST_F(Process, CreationTimesFollowTheStartsAndReadTheSameByHandleAndById) {
    const PROCESS_INFORMATION first = Started("\"" + ThisProgram() + "\" --sleep");
    const PROCESS_INFORMATION second = Started("\"" + ThisProgram() + "\" --sleep");
    ASSERT_NE(first.hProcess, nullptr);
    ASSERT_NE(second.hProcess, nullptr);
    // This process started before its children, so the first child's time must not be earlier.
    const std::uint64_t own = Created(GetCurrentProcess());
    const std::uint64_t firstCreated = Created(first.hProcess);
    EXPECT_GE(firstCreated, own);
    EXPECT_GE(Created(second.hProcess), firstCreated);
    HANDLE opened = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, first.dwProcessId);
    ASSERT_NE(opened, nullptr) << GetLastError();
    EXPECT_EQ(Created(opened), firstCreated);
    CloseHandle(opened);
    // A second handle to the same process: the first may be closed, the process stays known.
    HANDLE duplicate = nullptr;
    // The duplicate keeps the process object reachable after first.hProcess is closed at 433.
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), first.hProcess, GetCurrentProcess(), &duplicate, 0,
                                FALSE, DUPLICATE_SAME_ACCESS));
    for (const PROCESS_INFORMATION& info : {first, second}) {
        TerminateProcess(info.hProcess, 1);
        EXPECT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
        CloseHandle(info.hProcess);
    }
    EXPECT_EQ(WaitForSingleObject(duplicate, 0), WAIT_OBJECT_0);
    // A zero-timeout wait that succeeds shows the process has ended, and its creation time can
    // still be read through the duplicate.
    EXPECT_EQ(Created(duplicate), firstCreated) << "an ended process keeps its creation time";
    CloseHandle(duplicate);
    // No process has the id 0 to open.
    SetLastError(0);
    EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(Process, TheProcessListNamesTheStarterAsTheParent) {
    const PROCESS_INFORMATION child = Started("\"" + ThisProgram() + "\" --sleep");
    ASSERT_NE(child.hProcess, nullptr);
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    DWORD parent = 0;
    // The snapshot is walked to its end, keeping the parent id of the matching entry. If the child
    // is not listed, parent stays 0 and the check fails.
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
        if (entry.th32ProcessID == child.dwProcessId)
            parent = entry.th32ParentProcessID;
    CloseHandle(snapshot);
    EXPECT_EQ(parent, GetCurrentProcessId());
    TerminateProcess(child.hProcess, 1);
    WaitForSingleObject(child.hProcess, 10000);
    CloseHandle(child.hProcess);
}

// The hold follows an updater's real program through the updater's parent id after the updater has ended.
TEST_F(Process, TheProcessListKeepsTheStarterAsTheParentAfterItEnded) {
    const PROCESS_INFORMATION starter =
        Started("\"" + ThisProgram() + "\" --start-sleeper " + Folder.Path("sleeper"));
    ASSERT_NE(starter.hProcess, nullptr);
    // The starter must have ended before the snapshot, so the test sees the parent id of a process
    // that no longer runs.
    ASSERT_EQ(WaitForSingleObject(starter.hProcess, 10000), WAIT_OBJECT_0);
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(starter.hProcess, &code);
    ASSERT_EQ(code, 0u);
    // The file holds the sleeper's id as decimal text written at 235, and stoul throws if it is
    // anything else.
    const DWORD sleeper = static_cast<DWORD>(std::stoul(Folder.Read("sleeper")));
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    // The optional stays empty if the sleeper is not listed, so the comparison at 479 fails
    // instead of matching a 0.
    std::optional<DWORD> parent;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
        if (entry.th32ProcessID == sleeper)
            parent = entry.th32ParentProcessID;
    CloseHandle(snapshot);
    EXPECT_EQ(parent, starter.dwProcessId);
    // This process holds no handle to the sleeper, so it is ended by its id.
    host::EndProcess(sleeper);
    CloseHandle(starter.hProcess);
}

// What watching programs relies on: one wait over several processes and an event names the lowest that has
// ended, again at every later wait, and the exit code may be any 32-bit value, a status as for a crash too.
TEST_F(Process, OneWaitOverSeveralProcessesNamesTheLowestEndedOneEachTime) {
    HANDLE wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // Index 0 is the auto-reset event and indexes 1 to 3 are sleeping children, so a wait names
    // the process by its index.
    HANDLE handles[4] = {wake};
    for (int i = 1; i < 4; ++i) {
        handles[i] = Started("\"" + ThisProgram() + "\" --sleep").hProcess;
        ASSERT_NE(handles[i], nullptr);
    }
    // Nothing has ended and the event is unset, so a zero-timeout wait times out.
    EXPECT_EQ(WaitForMultipleObjects(4, handles, FALSE, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    // Index 3 is ended before index 2, to show that the answer follows the index, not the order of
    // ending.
    ASSERT_TRUE(TerminateProcess(handles[3], 0xC0000005u));
    ASSERT_TRUE(TerminateProcess(handles[2], 1));
    EXPECT_EQ(WaitForSingleObject(handles[3], 10000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(handles[2], 10000), WAIT_OBJECT_0);
    // Ended processes stay signaled, so every repeated wait names index 2 again.
    for (int again = 0; again < 2; ++again)
        EXPECT_EQ(WaitForMultipleObjects(4, handles, FALSE, 0), WAIT_OBJECT_0 + 2);
    // The auto-reset event outranks index 2 because its index is lower, and it is reset when this
    // wait returns it.
    SetEvent(wake);
    EXPECT_EQ(WaitForMultipleObjects(4, handles, FALSE, 0), WAIT_OBJECT_0) << "the first handle wins";
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(handles[3], &code));
    EXPECT_EQ(code, 0xC0000005u);
    ASSERT_TRUE(GetExitCodeProcess(handles[2], &code));
    EXPECT_EQ(code, 1u);
    ASSERT_TRUE(GetExitCodeProcess(handles[1], &code));
    // Index 1 was never ended and must still read as running before it is terminated below.
    EXPECT_EQ(code, STILL_ACTIVE);
    TerminateProcess(handles[1], 0);
    // Closes the event and all three process handles.
    for (HANDLE handle : handles)
        CloseHandle(handle);
}

} // namespace
