// The model's machine state: host programs in the process snapshot, chosen processor times, and top-level
// windows found by class name or title.
#include "model.h"
#include "model_shell.h"
#include "platform/win32/Helpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Each case resets the model before and after, so a processor load, processor script or export
// setting left by one case cannot reach the next.
class SystemStateModel : public ::testing::Test {
protected:
    void SetUp() override { model::Reset(); }
    void TearDown() override { model::Reset(); }
};

// The snapshot must list the started child under the id that CreateProcessA returned and this
// program under its own getpid id, each by its bare program file name. The child is then ended and
// waited for, up to 5 s, so no sleeping process outlives the case.
TEST_F(SystemStateModel, SnapshotListsHostProgramsAndThisOneByTheirFileNames) {
    std::string commandLine = "sleep 30";
    const PROCESS_INFORMATION info = Started(commandLine);
    ASSERT_NE(info.hProcess, nullptr);
    EXPECT_TRUE(Lists(Snapshot(), info.dwProcessId, "sleep"));
    EXPECT_TRUE(Lists(Snapshot(), static_cast<DWORD>(getpid()), "tests_platform"));
    TerminateProcess(info.hProcess, 1);
    ASSERT_EQ(WaitForSingleObject(info.hProcess, 5000), WAIT_OBJECT_0);
    CloseHandle(info.hProcess);
}

TEST_F(SystemStateModel, ProcessorTimesCanBeLeftOutOfKernel32AsOnEarlyWindowsXp) {
    // The export is checked first while it is present, so a null result after the switch can only
    // come from SetSystemTimesExported.
    ASSERT_NE(FindGetSystemTimes(), nullptr);
    model::SetSystemTimesExported(false);
    EXPECT_EQ(FindGetSystemTimes(), nullptr);
}

// For each chosen load, the busy share of the time that passes across a 200 ms sleep must match
// that percent within one point. Example: at 30 with about 2,000,000 units of total time, idle
// must be near 1,400,000, since 100 * 600,000 / 2,000,000 = 30.
TEST_F(SystemStateModel, ChosenProcessorLoadSplitsTheTimeThatPasses) {
    TGetSystemTimes getSystemTimes = FindGetSystemTimes();
    ASSERT_NE(getSystemTimes, nullptr);
    for (unsigned percent : {0u, 30u, 100u}) {
        SCOPED_TRACE(percent);
        model::SetProcessorLoad(percent);
        FILETIME idle1, kernel1, user1, idle2, kernel2, user2;
        getSystemTimes(&idle1, &kernel1, &user1);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        getSystemTimes(&idle2, &kernel2, &user2);
        // Kernel time counts idle time as well, so the total is kernel plus user and the busy part
        // is that total less idle.
        const double idle = static_cast<double>(Value(idle2) - Value(idle1));
        const double total =
            static_cast<double>(Value(kernel2) - Value(kernel1) + Value(user2) - Value(user1));
        ASSERT_GT(total, 1.5e6); // at least 150 ms in 100-ns units
        EXPECT_NEAR(100.0 * (total - idle) / total, percent, 1.0);
    }
}

TEST_F(SystemStateModel, AProcessorScriptSetsTheCountAndEachProcessorsIdleTimeStepByStep) {
    TGetSystemTimes getSystemTimes = FindGetSystemTimes();
    ASSERT_NE(getSystemTimes, nullptr);
    // Three processors: one idle, then two, then none.
    model::SetProcessorScript({{0, {100, 0, 0}}, {300, {100, 100, 0}}, {600, {0, 0, 0}}});
    // Each script step pairs a start in milliseconds with one idle percent per processor, so the
    // number of percents gives the processor count reported here.
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    EXPECT_EQ(info.dwNumberOfProcessors, 3u);
    FILETIME idle0, kernel0, user0, idle1, kernel1, user1, idle2, kernel2, user2;
    getSystemTimes(&idle0, &kernel0, &user0);
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    getSystemTimes(&idle1, &kernel1, &user1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    getSystemTimes(&idle2, &kernel2, &user2);
    const auto seconds = [](std::uint64_t units) { return static_cast<double>(units) / 1e7; };
    // 0.3 s of one idle processor and 0.3 s of two, whenever the reads came after 0.6 s.
    EXPECT_NEAR(seconds(Value(idle1) - Value(idle0)), 0.9, 0.02);
    // Trace: 0 to 300 ms gives 0.3 s of one idle processor and 300 to 600 ms gives 0.3 s of two,
    // so 0.3 + 0.6 = 0.9 s. From 600 ms on no processor idles, so the 200 ms between the later
    // reads adds nothing.
    EXPECT_EQ(Value(idle2), Value(idle1)) << "the last step holds";
    // Kernel plus user over user plus idle comes to 1 only when kernel time equals idle time over
    // the whole 1.1 s span.
    EXPECT_NEAR(seconds(Value(kernel2) - Value(kernel0) + Value(user2) - Value(user0)) /
                    seconds(Value(user2) - Value(user0) + Value(idle2) - Value(idle0)),
                1.0, 1e-6)
        << "kernel time is the idle time, user time the busy";
    // An empty script falls back to the host's own count of online processors.
    model::SetProcessorScript({});
    GetSystemInfo(&info);
    EXPECT_EQ(info.dwNumberOfProcessors, static_cast<DWORD>(sysconf(_SC_NPROCESSORS_ONLN)));
}

// Class and title are both compared without regard to case, a null argument leaves that part
// unchecked, and a wrong title or a title prefix finds nothing. The tray class finds the model's
// default taskbar window without being registered here.
TEST_F(SystemStateModel, FindWindowMatchesClassNameOrTitleWithoutRegardToCase) {
    WNDCLASSEXA windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.lpszClassName = "MailWindowClass";
    ASSERT_NE(RegisterClassExA(&windowClass), 0);
    HWND mail = CreateWindowExA(0, "MailWindowClass", "Inbox - Mail", 0, 0, 0, 10, 10, nullptr, nullptr,
                                nullptr, nullptr);
    ASSERT_NE(mail, nullptr);
    struct Row {
        const char* ClassName;
        const char* Title;
        HWND Found;
    };
    for (const Row& row : {Row{"MailWindowClass", nullptr, mail}, Row{"mailwindowclass", nullptr, mail},
                           Row{nullptr, "inbox - mail", mail}, Row{"MailWindowClass", "Inbox - Mail", mail},
                           Row{"MailWindowClass", "Outbox", nullptr}, Row{nullptr, "Inbox", nullptr},
                           Row{"Shell_TrayWnd", nullptr, model::DefaultTaskbarWindow()}}) {
        SCOPED_TRACE(std::string(row.ClassName ? row.ClassName : "(null)") + " / " +
                     (row.Title ? row.Title : "(null)"));
        EXPECT_EQ(FindWindowA(row.ClassName, row.Title), row.Found);
    }
    // Once the window is destroyed, its title no longer finds it.
    DestroyWindow(mail);
    EXPECT_EQ(FindWindowA(nullptr, "Inbox - Mail"), nullptr);
}

} // namespace
