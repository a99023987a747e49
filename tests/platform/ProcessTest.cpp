// What the model adds to process creation: the record of each call, and a child that holds none of our
// descriptors.
#include "model.h"
#include "platform/win32/Helpers.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class ProcessModel : public ::testing::Test {
protected:
    void SetUp() override { model::Reset(); }

    TempFolder Folder;
};

TEST_F(ProcessModel, EveryCallIsRecordedWithItsSettingsAndTexts) {
    std::string commandLine = R"(sh -c "exit 0")";
    const std::string directory = Folder.Path();
    const PROCESS_INFORMATION info = StartedWithSettings(commandLine, directory);
    ASSERT_NE(info.hProcess, nullptr);
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    EXPECT_EQ(StartErrorOf("brantor-no-such-program"), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    std::vector<model::Call> calls = model::CallsOf("CreateProcessA");
    ASSERT_EQ(calls.size(), 2u) << "failed calls are recorded too";
    EXPECT_EQ(calls[0].Texts, (std::vector<std::string>{commandLine, directory}));
    EXPECT_EQ(calls[0].Args, (std::vector<std::int64_t>{IDLE_PRIORITY_CLASS, STARTF_USESHOWWINDOW,
                                                        SW_SHOWMINNOACTIVE, 0, 1, 1}));
    EXPECT_EQ(calls[1].Texts, (std::vector<std::string>{"brantor-no-such-program", "(null)"}));
}

// Windows has no permission to execute: any file it finds it tries to load, and one that is no program
// fails with ERROR_BAD_EXE_FORMAT, whether or not the host would let it run.
TEST_F(ProcessModel, AFileThatIsNoProgramIsABadFormatWithOrWithoutTheRightToRun) {
    for (mode_t mode : {0644, 0755}) {
        SCOPED_TRACE(mode);
        Folder.Write("script", "no interpreter line\n");
        chmod(Folder.HostPath("script").c_str(), mode);
        EXPECT_EQ(StartErrorOf(Folder.Path("script")), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
    }
}

// Without handle inheritance a child holds none of our descriptors: a test runner reading our output
// through a pipe must see its end when we are done, not when a program we started ends.
TEST_F(ProcessModel, ChildWithoutInheritanceHoldsNoneOfOurDescriptors) {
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
