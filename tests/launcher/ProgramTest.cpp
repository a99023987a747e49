/*
 * Runs the program entry Brantor() against the Windows model. The tests cover file-type
 * registration without an argument, a full run and the order of its teardown, Exit from the menu
 * during an endless wait, and failures of the window class, the definition file and event
 * creation. Each test sets the model's command line and calls Brantor() either directly or on its
 * own thread through RunProgram. It then reads the model's recorded calls, registry, message boxes
 * and open handle count. Exit is posted from the test thread to the window whose messages the
 * program thread pumps.
 */
#include "launcher/Program.h"
#include "LauncherFixture.h"
#include "model_registry.h"
#include "model_shell.h"
#include "model_user.h"
#include "ui/MainWindow.h"

#include <future>

namespace {

std::string DefaultValue(const std::string& key) {
    // The empty value name selects the key's default value. A missing value yields "(none)", so a
    // failed comparison still shows readable text.
    auto value = model::GetRegistryValue("HKEY_CLASSES_ROOT\\" + key, "");
    return value ? model::RegistryText(*value) : "(none)";
}

// Runs the program entry on another thread, as the process would, and returns its exit code.
std::future<int> RunProgram() {
    // std::launch::async forces a new thread, so the program's message loop runs beside the test.
    // The returned future waits for that thread when it is destroyed.
    return std::async(std::launch::async, &Brantor);
}

HWND WaitForWindow() {
    // Up to 500 rounds 10 ms apart, about 5 s in all. The program's window is recognised by its
    // class name alone, and the result is nullptr when none appeared.
    for (int i = 0; i < 500; ++i) {
        for (HWND window : model::Windows())
            if (model::WindowClass(window) == "BrantorWndClass")
                return window;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return nullptr;
}

} // namespace

using Program = LauncherRun;

TEST_F(Program, WithoutArgumentRegistersTheFileTypeAndEnds) {
    model::SetCommandLine("Brantor.exe");
    EXPECT_EQ(Brantor(), 0);
    // The expected paths name Folder's Brantor.exe in Windows form. The icon is that file with
    // index 1 ("exe,1"), and the open command quotes both the exe and "%1".
    const std::string exe = model::WindowsPath((Folder / "Brantor.exe").string());
    EXPECT_EQ(DefaultValue(".sdf"), "Brantor.sdf");
    EXPECT_EQ(DefaultValue("Brantor.sdf"), "Brantor startup configuration file");
    EXPECT_EQ(DefaultValue("Brantor.sdf\\DefaultIcon"), exe + ",1");
    EXPECT_EQ(DefaultValue("Brantor.sdf\\shell\\open\\command"), "\"" + exe + "\" \"%1\"");
    // Without a definition file, registration is all that happens: no window, no tray icon and no
    // Logs folder.
    EXPECT_TRUE(model::CallsOf("CreateWindowExA").empty());
    EXPECT_TRUE(model::CallsOf("Shell_NotifyIconA").empty());
    EXPECT_FALSE(std::filesystem::exists(Folder / "Logs"));
}

TEST_F(Program, RunsTheTasksThenTearsDownInOrder) {
    const auto path = Folder / "tasks.sdf";
    // One task with no delay and no gate, so Brantor() returns as soon as "true" has been started
    // and waited for.
    std::ofstream(path) << "[Config]\nProtocol=1\n[App1]\nCmdLine=true\nStartDelay=0\n";
    model::SetCommandLine("Brantor.exe " + model::WindowsPath(path.string()));
    EXPECT_EQ(Brantor(), 0);

    EXPECT_EQ(LogLines().back(), "Launcher: finalized");
    EXPECT_EQ(model::CallsOf("CreateProcessA").size(), 1u);
    // The icon goes first, then the menu, then the window and its class.
    std::vector<std::string> teardown;
    // Only the teardown calls are kept, in the order the model recorded them. The two NIM_DELETE
    // calls both count as "icon".
    for (const model::Call& call : model::Calls()) {
        if (call.Api == "Shell_NotifyIconA" && call.Args.at(0) == NIM_DELETE)
            teardown.push_back("icon");
        else if (call.Api == "DestroyMenu" || call.Api == "DestroyWindow" || call.Api == "UnregisterClassA")
            teardown.push_back(call.Api);
    }
    EXPECT_EQ(teardown,
              (std::vector<std::string>{"icon", "icon", "DestroyMenu", "DestroyWindow", "UnregisterClassA"}));
    // After the return, the model must hold no windows, icons, timers or class, and the program's
    // globals must be back to null.
    EXPECT_TRUE(model::Windows().empty());
    EXPECT_TRUE(model::TrayIcons().empty());
    EXPECT_TRUE(model::RunningTimers().empty());
    EXPECT_FALSE(model::ClassRegistered("BrantorWndClass"));
    EXPECT_EQ(LauncherThread, nullptr);
    EXPECT_EQ(StopEvent, nullptr);
    EXPECT_EQ(AppLog.load(), nullptr);
}

TEST_F(Program, ExitFromTheMenuEndsWhileAProgramIsWaitedFor) {
    const auto path = Folder / "tasks.sdf";
    std::ofstream(path) << "[Config]\nProtocol=1\n[App1]\nCmdLine=sleep 30\nStartDelay=0\nWaitTimeout=-1\n";
    model::SetCommandLine("Brantor.exe " + model::WindowsPath(path.string()));
    auto exitCode = RunProgram();
    HWND window = WaitForWindow();
    ASSERT_NE(window, nullptr);
    // This line means the launcher is inside its unlimited wait for "sleep 30" when Exit arrives.
    ASSERT_TRUE(WaitForLogLine("Launcher: Task->WaitTimeout->-1"));
    PostMessageA(window, WM_COMMAND, CommandExit, 0);
    // The bounded wait turns a hang into a failure. Without it, get() would block the test
    // forever.
    ASSERT_EQ(exitCode.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(exitCode.get(), 0);
    const auto lines = LogLines();
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
              (std::vector<std::string>{"Launcher: processing aborted!", "Launcher: finalized"}));
}

// The model refuses RegisterClassExA. The tasks must still run, though without the window and its
// message loop.
TEST_F(Program, WindowClassThatCannotBeRegisteredStillRunsTheTasks) {
    model::SetRegisterClassFails(true);
    const auto path = Folder / "tasks.sdf";
    // This definition has no [Config] section.
    std::ofstream(path) << "[App1]\nCmdLine=true\nStartDelay=0\n";
    model::SetCommandLine("Brantor.exe " + model::WindowsPath(path.string()));
    EXPECT_EQ(Brantor(), 0);
    EXPECT_EQ(model::CallsOf("CreateProcessA").size(), 1u);
    // No DispatchMessageA call at all shows that no message loop ran without the window.
    EXPECT_TRUE(model::CallsOf("DispatchMessageA").empty());
}

TEST_F(Program, UnreadableDefinitionFileShowsTheErrorAndEndsWith1) {
    const auto path = Folder / "locked.sdf";
    std::ofstream(path) << "[App1]\nCmdLine=true\n";
    const std::string name = model::WindowsPath(path.string());
    // A share mode of 0 on this handle makes any further open of the file fail with a sharing
    // violation while holder is open. The box text below carries the system's wording for that
    // error.
    HANDLE holder = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    model::SetCommandLine("Brantor.exe " + name);
    // The handle stays open across the whole call, so the program's read of the definition fails.
    EXPECT_EQ(Brantor(), 1);
    CloseHandle(holder);

    const auto boxes = model::MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Caption, "Application Error");
    EXPECT_EQ(boxes[0].Type, MB_OK | MB_ICONERROR | MB_TASKMODAL);
    EXPECT_EQ(boxes[0].Text,
              "EFOpenError: Cannot open file \"" + name +
                  "\". The process cannot access the file because it is being used by another process");
    EXPECT_TRUE(model::CallsOf("CreateWindowExA").empty());
    EXPECT_EQ(DefaultValue(".sdf"), "Brantor.sdf"); // registered before the failure
}

// Without its events the program could only spin or hang: it says why and ends with 1 instead.
TEST_F(Program, EventThatCannotBeCreatedShowsTheErrorAndEndsWith1) {
    const auto path = Folder / "tasks.sdf";
    std::ofstream(path) << "[Config]\nProtocol=1\n[App1]\nCmdLine=true\nStartDelay=0\n";
    // Each round makes a different one of the three CreateEvent calls fail, counted from 0, with
    // ERROR_NOT_ENOUGH_MEMORY. The model is reset at the start of each round, so the module name
    // and command line are set again.
    for (int failing : {0, 1, 2}) {
        SCOPED_TRACE("event " + std::to_string(failing + 1) + " of 3");
        model::Reset();
        model::SetModuleFileName(model::WindowsPath((Folder / "Brantor.exe").string()));
        model::SetCommandLine("Brantor.exe " + model::WindowsPath(path.string()));
        model::SetCreateEventFailure(std::pair<int, DWORD>{failing, ERROR_NOT_ENOUGH_MEMORY});
        // The count is taken before the run. When the third event fails, for example, the two made
        // before it must have been closed again for the count to match.
        const std::size_t handles = model::OpenHandleCount();
        auto exitCode = RunProgram();
        ASSERT_EQ(exitCode.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "hangs";
        EXPECT_EQ(exitCode.get(), 1);

        const auto boxes = model::MessageBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].Caption, "Application Error");
        EXPECT_EQ(boxes[0].Text, "EOSError: Cannot create event. Not enough memory resources are available "
                                 "to process this command");
        // Compared with the count from before the run, so any event left open shows up here.
        EXPECT_EQ(model::OpenHandleCount(), handles) << "an event stays open";
        EXPECT_EQ(StopEvent, nullptr);
        EXPECT_EQ(LauncherThread, nullptr);
        EXPECT_TRUE(model::CallsOf("CreateWindowExA").empty());
        EXPECT_TRUE(model::CallsOf("CreateProcessA").empty());
        EXPECT_FALSE(std::filesystem::exists(Folder / "Logs"));
        EXPECT_EQ(DefaultValue(".sdf"), "Brantor.sdf"); // registered before the failure
    }
}
