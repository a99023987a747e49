// Process creation: command-line splitting, program search, working directory, errors, the exit
// code and the handles of a started process.
#include "TempFolder.h"
#include "model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::string> SplitAtNul(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = std::min(text.find('\0', start), text.size());
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Started as "<this program> --echo-to <file> ...", this test program writes its working folder and
// its arguments from the third on to <file>, separated by NUL bytes, and ends before any test runs.
const bool EchoChild = [] {
    std::ifstream self("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> arguments =
        SplitAtNul({std::istreambuf_iterator<char>(self), std::istreambuf_iterator<char>()});
    if (arguments.size() < 3 || arguments[1] != "--echo-to")
        return false;
    std::string report = std::filesystem::current_path().string();
    for (std::size_t i = 3; i < arguments.size(); ++i)
        report += '\0' + arguments[i];
    std::ofstream(model::HostPath(arguments[2]), std::ios::binary) << report;
    _exit(0);
}();

std::string ThisProgram() {
    char name[MAX_PATH];
    EXPECT_GT(GetModuleFileNameA(nullptr, name, MAX_PATH), 0u);
    return name;
}

class Process : public ::testing::Test {
protected:
    void SetUp() override { model::Reset(); }

    // Starts the command line, waits for the process and returns its exit code.
    static DWORD Run(std::string commandLine, const char* directory) {
        STARTUPINFOA startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info{};
        if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, directory,
                            &startup, &info)) {
            ADD_FAILURE() << "CreateProcessA failed with " << GetLastError() << " for " << commandLine;
            return STILL_ACTIVE;
        }
        CloseHandle(info.hThread);
        EXPECT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
        DWORD code = STILL_ACTIVE;
        GetExitCodeProcess(info.hProcess, &code);
        CloseHandle(info.hProcess);
        return code;
    }
    // Fails and returns the error of a start that must not succeed.
    static DWORD ErrorOf(std::string commandLine, const char* directory) {
        STARTUPINFOA startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info{};
        SetLastError(0);
        if (CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, directory,
                           &startup, &info)) {
            CloseHandle(info.hThread);
            TerminateProcess(info.hProcess, 1);
            CloseHandle(info.hProcess);
            return ERROR_SUCCESS;
        }
        return GetLastError();
    }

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
    const std::string echo = std::string("\"") + ThisProgram() + "\" --echo-to " + Folder.Path("args") + " ";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Tail);
        ASSERT_EQ(Run(echo + row.Tail, nullptr), 0u);
        std::vector<std::string> seen = SplitAtNul(Folder.Read("args"));
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(std::vector<std::string>(seen.begin() + 1, seen.end()), row.Expected);
    }
}

TEST_F(Process, StartsInTheGivenWorkingDirectoryAndRecordsTheCall) {
    const std::string line =
        std::string("\"") + ThisProgram() + "\" --echo-to " + Folder.Path("args") + " one";
    std::string commandLine = line;
    const std::string directory = Folder.Path();
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWMINNOACTIVE;
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessA(nullptr, commandLine.data(), &security, &security, FALSE, IDLE_PRIORITY_CLASS,
                               nullptr, directory.c_str(), &startup, &info));
    EXPECT_NE(info.dwProcessId, 0u);
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(info.hThread, 0), WAIT_OBJECT_0) << "the thread outlived its process";
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);

    std::vector<std::string> seen = SplitAtNul(Folder.Read("args"));
    EXPECT_EQ(seen, (std::vector<std::string>{Folder.HostRoot, "one"}));
    std::vector<model::Call> calls = model::CallsOf("CreateProcessA");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Texts, (std::vector<std::string>{line, directory}));
    EXPECT_EQ(calls[0].Args, (std::vector<std::int64_t>{IDLE_PRIORITY_CLASS, STARTF_USESHOWWINDOW,
                                                        SW_SHOWMINNOACTIVE, 0, 1, 1}));
}

TEST_F(Process, QuotedProgramNameWithBlanksIsFoundAndABareNameIsSearchedAlongPath) {
    std::filesystem::create_symlink(model::HostPath(ThisProgram()), Folder.HostPath("echo me"));
    EXPECT_EQ(Run(std::string("\"") + Folder.Path("echo me") + "\" --echo-to " + Folder.Path("args") + " x",
                  nullptr),
              0u);
    EXPECT_EQ(SplitAtNul(Folder.Read("args")).back(), "x");
    EXPECT_EQ(Run(R"(sh -c "exit 7")", nullptr), 7u);
}

TEST_F(Process, StartFailuresReportTheWindowsErrors) {
    Folder.Write("plain.txt", "not a program\n");
    Folder.Write("script", "no interpreter line\n");
    chmod(Folder.HostPath("script").c_str(), 0755);
    const std::string missingFolder = Folder.Path("missing");
    const std::string folder = Folder.Path();
    const std::string file = Folder.Path("plain.txt");
    struct Row {
        const char* Name;
        std::string CommandLine;
        const char* Directory;
        DWORD Expected;
    };
    const Row rows[] = {
        {"empty working directory", "sh -c true", "", ERROR_DIRECTORY},
        {"missing working directory", "sh -c true", missingFolder.c_str(), ERROR_DIRECTORY},
        {"file as working directory", "sh -c true", file.c_str(), ERROR_DIRECTORY},
        {"missing bare program", "brantor-no-such-program arg", folder.c_str(), ERROR_FILE_NOT_FOUND},
        {"missing program path", Folder.Path("missing.exe"), nullptr, ERROR_FILE_NOT_FOUND},
        {"program in a missing folder", Folder.Path("missing\\x.exe"), nullptr, ERROR_PATH_NOT_FOUND},
        {"not executable", Folder.Path("plain.txt"), nullptr, ERROR_ACCESS_DENIED},
        {"a folder", Folder.Path(), nullptr, ERROR_ACCESS_DENIED},
        {"no executable format", Folder.Path("script"), nullptr, ERROR_BAD_EXE_FORMAT},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(ErrorOf(row.CommandLine, row.Directory), row.Expected);
    }
    EXPECT_EQ(model::CallsOf("CreateProcessA").size(), std::size(rows)) << "failed calls are recorded too";
}

TEST_F(Process, RunningProcessIsStillActiveUntilTerminatedWithTheGivenCode) {
    std::string commandLine = "sleep 30";
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &info));
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    HANDLE stop = CreateEventA(nullptr, TRUE, TRUE, "");
    HANDLE pair[] = {info.hProcess, stop};
    EXPECT_EQ(WaitForMultipleObjects(2, pair, FALSE, 0), WAIT_OBJECT_0 + 1);

    ASSERT_TRUE(TerminateProcess(info.hProcess, 3));
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(2, pair, FALSE, 0), WAIT_OBJECT_0) << "an ended process wins over stop";
    ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, 3u);
    SetLastError(0);
    EXPECT_FALSE(TerminateProcess(info.hProcess, 4));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(stop);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
}

// Without handle inheritance a child holds none of our descriptors: a test runner reading our output
// through a pipe must see its end when we are done, not when a program we started ends.
TEST_F(Process, ChildWithoutInheritanceHoldsNoneOfOurDescriptors) {
    for (bool asStandardOutput : {true, false}) {
        SCOPED_TRACE(asStandardOutput ? "our standard output" : "a descriptor above 2");
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        int savedOutput = -1;
        if (asStandardOutput) {
            std::fflush(stdout);
            savedOutput = dup(1);
            dup2(ends[1], 1);
            close(ends[1]);
        }
        std::string commandLine = "sleep 30";
        STARTUPINFOA startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info{};
        const BOOL started = CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                            nullptr, &startup, &info);
        if (asStandardOutput) {
            dup2(savedOutput, 1);
            close(savedOutput);
        } else {
            close(ends[1]);
        }
        ASSERT_TRUE(started);
        pollfd readEnd{ends[0], POLLIN, 0};
        EXPECT_EQ(poll(&readEnd, 1, 5000), 1);
        EXPECT_NE(readEnd.revents & POLLHUP, 0) << "the child holds the pipe open";
        TerminateProcess(info.hProcess, 1);
        EXPECT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        close(ends[0]);
    }
}

} // namespace
