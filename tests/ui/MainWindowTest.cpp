/*
 * Tests the control window's procedure MainWndProc, and the window, menu and tray icon around it,
 * against the Win32 model. The fixture resets the model, points the module file into a fresh
 * temporary folder and fixes the local time so the log file's name is known, then creates the run
 * events. StartUserInterface builds the interface and clears the recorded calls, so each test sees
 * only what it causes itself. Tests drive the window by calling the procedure directly. They read
 * the results from the run events, the model's recorded calls and the log file.
 */
#include "ui/MainWindow.h"
#include "log/guLog.h"
#include "model_shell.h"
#include "model_user.h"
#include "support/TempFolder.h"
#include "support/UserInterface.h"
#include "launcher/RunControl.h"
#include "ui/TrayIconTools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace {

// The control window as the program entry sets it up: events, window, menu, tray icon.
class ControlWindow : public ::testing::Test {
protected:
    // The order matters here: the temporary folder has to exist before the module path can point
    // into it.
    void SetUp() override {
        model::Reset();
        Root.emplace();
        Folder = Root->HostRoot;
        // LogMessages looks for the log under this folder, in a file named after this module file.
        model::SetModuleFileName(model::WindowsPath((Folder / "Brantor.exe").string()));
        // A fixed local time keeps the log file name that LogMessages opens the same in every
        // test.
        model::SetLocalTime(SYSTEMTIME{2024, 1, 3, 31, 12, 0, 0, 0});
        CreateRunEvents();
        // The icon resource is shared global state, so each test starts from the running icon even
        // if an earlier test left it paused.
        TrayIconResource = IconRunning;
    }

    // Clearing the calls made while the interface was built means later call counts cover only the
    // messages the test sends.
    void StartUserInterface(DWORD shellMajor = 6, DWORD shellMinor = 0) {
        Ui.emplace(shellMajor, shellMinor);
        model::ClearCalls();
    }

    void TearDown() override {
        // Ui goes first, so the interface comes down in reverse before the events and the log it
        // uses are closed.
        Ui.reset();
        // A test that builds the window and menu itself leaves them to be taken down here.
        DestroyTrayMenu(TrayMenu);
        DestroyMainWindow(MainWindow);
        MainWindow = nullptr;
        TrayMenu = nullptr;
        CloseRunEvents();
        CloseAppLog();
        model::Reset();
        // The folder is removed last, after the log file inside it has been closed.
        Root.reset();
    }

    // A zero timeout only polls the event's state and never waits.
    static bool Signalled(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

    static LRESULT Send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
        // Calls the procedure directly rather than through a queue, so the value returned is the
        // procedure's own result.
        return MainWndProc(MainWindow, message, wParam, lParam);
    }

    // Icons shown through NIM_MODIFY, as resource ids.
    static std::vector<UINT> ShownIcons() {
        std::vector<UINT> icons;
        for (const model::Call& call : model::CallsOf("Shell_NotifyIconA")) {
            const NOTIFYICONDATAA record = model::NotifyIconRecord(call);
            // Only NIM_MODIFY calls carrying NIF_ICON count. Adds and tip-only updates are left
            // out, and any handle that is neither of the two icons is skipped.
            if (call.Args.at(0) == NIM_MODIFY && (record.uFlags & NIF_ICON))
                for (UINT id : {IconRunning, IconPaused})
                    if (record.hIcon == model::IconHandle(id))
                        icons.push_back(id);
        }
        return icons;
    }

    static int BalloonCount() {
        int balloons = 0;
        // Each NIM_MODIFY whose record has NIF_INFO counts as one balloon, and the bool adds as 0
        // or 1.
        for (const model::Call& call : model::CallsOf("Shell_NotifyIconA"))
            balloons +=
                call.Args.at(0) == NIM_MODIFY && (model::NotifyIconRecord(call).uFlags & NIF_INFO) != 0;
        return balloons;
    }

    static std::vector<std::string> LogMessages() {
        std::ifstream file(Folder / "Logs" / "Brantor.exe-2024.01.31.log", std::ios::binary);
        std::stringstream content;
        content << file.rdbuf();
        std::vector<std::string> lines;
        std::string text = content.str();
        // Lines end in CR LF. The first 13 characters of each line are dropped as a fixed-width
        // prefix, which leaves the message text. Any text after the last CR LF is ignored.
        for (size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
            lines.push_back(text.substr(start + 13, end - start - 13));
        return lines;
    }

    std::optional<TempFolder> Root;
    std::optional<UserInterface> Ui;
    // Static so that static helpers such as LogMessages can reach it; SetUp sets it again for each
    // test.
    static inline std::filesystem::path Folder;
};

} // namespace

TEST_F(ControlWindow, MessageTable) {
    StartUserInterface();
    struct Row {
        const char* Name;
        UINT Message;
        WPARAM WParam;
        LPARAM LParam;
        LRESULT Result;
        bool Stops;
        bool Default;
    };
    // Result is the procedure's return value. Stops says whether StopEvent ends up signalled, and
    // Default whether the message was passed to DefWindowProcA. The high word of wParam is
    // ignored, so 0x10064 exits just like 100. An unknown command returns 1 but still does not
    // reach DefWindowProcA.
    const Row rows[] = {
        {"query end session", WM_QUERYENDSESSION, 0, 0, 1, true, false},
        {"end session, not ending", WM_ENDSESSION, FALSE, 0, 0, true, false},
        {"end session", WM_ENDSESSION, TRUE, 0, 0, true, false},
        // The command ids are numbers that other programs may post: Exit is 100, Pause/Resume 101,
        // Start now 102, Skip 103, Stop watching 104.
        {"Exit", WM_COMMAND, 100, 0, 0, true, false},
        {"Exit with a notification code above", WM_COMMAND, (1u << 16) | 100, 0, 0, true, false},
        {"Start now without a launcher", WM_COMMAND, 102, 0, 0, false, false},
        {"Skip without a launcher", WM_COMMAND, 103, 0, 0, false, false},
        {"Stop watching without a launcher", WM_COMMAND, 104, 0, 0, false, false},
        {"unknown command", WM_COMMAND, 105, 0, 1, false, false},
        {"taskbar timer", WM_TIMER, TaskbarTimerId, 0, 0, false, false},
        {"other timer", WM_TIMER, 7, 0, 0, false, false},
        {"tray mouse move", WM_TRAYICON, 0, WM_MOUSEMOVE, 0, false, false},
        {"other message", WM_CLOSE, 0, 0, 0, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        // Each row starts with StopEvent reset and the calls cleared, so Stops and Default reflect
        // that one message alone.
        ResetEvent(StopEvent);
        model::ClearCalls();
        EXPECT_EQ(Send(row.Message, row.WParam, row.LParam), row.Result);
        EXPECT_EQ(Signalled(StopEvent), row.Stops);
        EXPECT_EQ(model::CallsOf("DefWindowProcA").size(), row.Default ? 1u : 0u);
        // No row pauses, so RunEvent stays signalled through the whole table.
        EXPECT_TRUE(Signalled(RunEvent));
    }
}

TEST_F(ControlWindow, OnlyTheTaskbarTimerChecksTheTaskbar) {
    StartUserInterface();
    // A new taskbar handle means the next taskbar tick sees a different window and adds the icon
    // again.
    model::SetTaskbarWindow(reinterpret_cast<HWND>(0x7777));
    // Timer id 7 is not the taskbar timer, so it triggers no lookup at all.
    Send(WM_TIMER, 7);
    EXPECT_TRUE(model::CallsOf("FindWindowA").empty());
    Send(WM_TIMER, TaskbarTimerId);
    EXPECT_EQ(model::CallsOf("FindWindowA").size(), 2u); // the check, then the new add's lookup
    EXPECT_EQ(TaskbarWindow, reinterpret_cast<HWND>(0x7777));
}

// However the icon comes back - the shell's "TaskbarCreated", a new taskbar window at a tick of the
// watch, or a tick after an add that failed at start - it shows whether launching is paused.
TEST_F(ControlWindow, IconAddedAgainShowsWhetherLaunchingIsPaused) {
    enum class Way { TaskbarCreated, NewTaskbarAtTick, FailedAtStart };
    struct Row {
        const char* Name;
        Way How;
        bool Paused;
    };
    const Row rows[] = {
        {"TaskbarCreated, running", Way::TaskbarCreated, false},
        {"TaskbarCreated, paused", Way::TaskbarCreated, true},
        {"new taskbar at a tick, running", Way::NewTaskbarAtTick, false},
        {"new taskbar at a tick, paused", Way::NewTaskbarAtTick, true},
        {"add failed at start, running", Way::FailedAtStart, false},
        {"add failed at start, paused", Way::FailedAtStart, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        // Each row rebuilds the fixture by hand, because the window, menu, events and model state
        // are global and shared between rows.
        TearDown();
        SetUp();
        // For FailedAtStart the first add fails, so no icon exists from the start; only a later
        // tick can add it.
        model::SetNotifyIconFails(NIM_ADD, row.How == Way::FailedAtStart);
        StartUserInterface();
        ASSERT_EQ(model::TrayIcons().empty(), row.How == Way::FailedAtStart);
        if (row.Paused)
            Send(WM_COMMAND, CommandPauseResume);
        // RunEvent stands for the pause state: it is signalled while running and reset while
        // paused.
        ASSERT_EQ(Signalled(RunEvent), !row.Paused);

        // A restarted shell forgets every icon; Windows then tells the top-level windows.
        model::SetNotifyIconFails(NIM_ADD, false);
        // A new taskbar handle, with the model's icon list empty, stands for a restarted shell.
        model::SetTaskbarWindow(reinterpret_cast<HWND>(static_cast<ULONG_PTR>(0x5A0000A0)));
        ASSERT_TRUE(model::TrayIcons().empty());
        switch (row.How) {
        case Way::TaskbarCreated:
            ASSERT_NE(TaskbarCreatedMessage, 0u);
            EXPECT_EQ(TaskbarCreatedMessage, RegisterWindowMessageA("TaskbarCreated"));
            // Posting and then dispatching goes through the registered class procedure. This shows
            // that the registered message is handled there, returns 0 and never reaches
            // DefWindowProcA.
            ASSERT_TRUE(PostMessageA(MainWindow, TaskbarCreatedMessage, 0, 0));
            MSG msg;
            ASSERT_TRUE(PeekMessageA(&msg, MainWindow, 0, 0, PM_REMOVE));
            EXPECT_EQ(DispatchMessageA(&msg), 0);
            EXPECT_TRUE(model::CallsOf("DefWindowProcA").empty());
            break;
        case Way::NewTaskbarAtTick:
        case Way::FailedAtStart:
            EXPECT_EQ(Send(WM_TIMER, TaskbarTimerId), 0);
            break;
        }
        ASSERT_EQ(model::TrayIcons().size(), 1u);
        EXPECT_EQ(model::TrayIcons()[0].Icon, model::IconHandle(row.Paused ? IconPaused : IconRunning));
        EXPECT_TRUE(IsTrayIconAdded());
        // After the re-add, the taskbar watch is still the one and only running timer.
        EXPECT_EQ(model::RunningTimers().size(), 1u);

        // Once back, the icon follows the menu again.
        Send(WM_COMMAND, CommandPauseResume);
        EXPECT_EQ(model::TrayIcons()[0].Icon, model::IconHandle(row.Paused ? IconRunning : IconPaused));
    }
}

TEST_F(ControlWindow, PauseThenResume) {
    StartUserInterface();
    OpenAppLog();
    // The log line and the icon come first, then the signal; each icon change shows what stood then.
    struct Moment {
        std::size_t LogLines;
        bool Running;
    };
    std::vector<Moment> atIconChanges;
    // The observer runs inside each recorded call. So the log line count and RunEvent are sampled
    // at the moment each icon change goes out, before the procedure goes on to set or reset
    // RunEvent.
    model::SetCallObserver([&](const model::Call& call) {
        if (call.Api == "Shell_NotifyIconA" && call.Args.at(0) == NIM_MODIFY &&
            (model::NotifyIconRecord(call).uFlags & NIF_ICON))
            atIconChanges.push_back({LogMessages().size(), Signalled(RunEvent)});
    });
    // 101 is Pause/Resume: the first send pauses and resets RunEvent, and the second send resumes.
    EXPECT_EQ(Send(WM_COMMAND, 101), 0);
    EXPECT_FALSE(Signalled(RunEvent));
    EXPECT_EQ(Send(WM_COMMAND, 101), 0);
    EXPECT_TRUE(Signalled(RunEvent));
    // Removed before the vector the lambda captures by reference goes out of scope, so later calls
    // never write through it.
    model::SetCallObserver(nullptr);

    EXPECT_EQ(LogMessages(), (std::vector<std::string>{"Launcher: paused", "Launcher: resumed"}));
    EXPECT_EQ(ShownIcons(), (std::vector<UINT>{IconPaused, IconRunning}));
    ASSERT_EQ(atIconChanges.size(), 2u);
    EXPECT_EQ(atIconChanges[0].LogLines, 1u);
    EXPECT_TRUE(atIconChanges[0].Running) << "paused before the icon said so";
    EXPECT_EQ(atIconChanges[1].LogLines, 2u);
    EXPECT_FALSE(atIconChanges[1].Running) << "running again before the icon said so";
    // The tip follows each flip, with NIF_TIP alone.
    std::vector<std::string> tips;
    for (const model::Call& call : model::CallsOf("Shell_NotifyIconA")) {
        const NOTIFYICONDATAA record = model::NotifyIconRecord(call);
        // Tip updates are picked by flags equal to exactly NIF_TIP, so the icon changes, which
        // carry NIF_ICON, are left out.
        if (call.Args.at(0) == NIM_MODIFY && record.uFlags == NIF_TIP)
            tips.push_back(record.szTip);
    }
    EXPECT_EQ(tips, (std::vector<std::string>{"Brantor - paused", "Brantor"}));
}

// The window lives on for a moment after the run: the tray icon still takes its clicks while it goes.
TEST_F(ControlWindow, PauseAfterTheRunHasEndedWritesNothingAfterTheLastLine) {
    StartUserInterface();
    OpenAppLog();
    WriteLog("Launcher: finalized");
    // A set StopEvent stands for the ended run. With it, Pause/Resume logs nothing, shows no icon
    // and leaves RunEvent signalled.
    SetEvent(StopEvent);
    model::ClearCalls();
    EXPECT_EQ(Send(WM_COMMAND, CommandPauseResume), 0);
    EXPECT_EQ(LogMessages(), (std::vector<std::string>{"Launcher: finalized"}));
    EXPECT_TRUE(Signalled(RunEvent));
    EXPECT_EQ(ShownIcons(), (std::vector<UINT>{}));
}

TEST_F(ControlWindow, MenuShowsPauseWhileRunningAndResumeWhilePaused) {
    StartUserInterface();
    // This cursor position should come back as the popup's x and y.
    model::SetCursorPosition({640, 480});
    for (const char* expected : {"Pause", "Resume"}) {
        SCOPED_TRACE(expected);
        model::ClearCalls();
        EXPECT_EQ(Send(WM_TRAYICON, 0, WM_RBUTTONUP), 0);
        // Item 2 is Pause/Resume, and its text is set from the state at each right click.
        EXPECT_EQ(model::MenuItems(TrayMenu).at(2).Text, expected);
        const auto track = model::CallsOf("TrackPopupMenu");
        ASSERT_EQ(track.size(), 1u);
        const auto menuHandle = static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(TrayMenu));
        const auto window = static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(MainWindow));
        // TrackPopupMenu's arguments in order: menu, flags, x, y, reserved, owner window,
        // rectangle.
        EXPECT_EQ(track[0].Args,
                  (std::vector<std::int64_t>{menuHandle, TPM_RIGHTBUTTON, 640, 480, 0, window, 0}));
        // Foreground before the menu, so it closes on a click elsewhere, and again after it.
        EXPECT_EQ(model::CallsOf("SetForegroundWindow").size(), 2u);
        // The right click itself does not pause. Resetting RunEvent by hand makes the second round
        // see a paused launcher, so the item then reads Resume.
        ResetEvent(RunEvent);
    }
}

TEST_F(ControlWindow, ChosenMenuCommandArrivesAsWmCommand) {
    StartUserInterface();
    // The model's popup returns Exit as the choice. The procedure posts it to its own queue as
    // WM_COMMAND, so the stop only happens once that posted message is dispatched.
    model::SetTrackPopupMenuChoice(CommandExit);
    Send(WM_TRAYICON, 0, WM_RBUTTONUP);
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, MainWindow, 0, 0, PM_REMOVE));
    DispatchMessageA(&msg);
    EXPECT_TRUE(Signalled(StopEvent));
}

TEST_F(ControlWindow, DoubleClickShowsTheBalloonOnlyWithAnAddedIconOnShell5) {
    StartUserInterface();
    // On the default shell 6.0 with the icon added, a double click makes exactly one notify call:
    // the balloon.
    EXPECT_EQ(Send(WM_TRAYICON, 0, WM_LBUTTONDBLCLK), 0);
    const auto calls = model::CallsOf("Shell_NotifyIconA");
    ASSERT_EQ(calls.size(), 1u);
    const NOTIFYICONDATAA balloon = model::NotifyIconRecord(calls[0]);
    EXPECT_STREQ(balloon.szInfoTitle, "Brantor");
    EXPECT_STREQ(balloon.szInfo, "ToDo: ?");
    EXPECT_EQ(balloon.dwInfoFlags, NIIF_INFO);
    EXPECT_EQ(balloon.uTimeout, 3000u);

    // With the icon removed, a second double click sends no balloon, so the count stays at the
    // first one. The removal's NIM_DELETE carries no NIF_INFO and is not counted.
    RemoveTrayIcon();
    Send(WM_TRAYICON, 0, WM_LBUTTONDBLCLK);
    EXPECT_EQ(BalloonCount(), 1);
}

TEST_F(ControlWindow, DoubleClickBelowShell5ShowsNoBalloon) {
    // Shell 4.71 is below 5.0, so no balloon is sent even though the icon is added.
    StartUserInterface(4, 71);
    Send(WM_TRAYICON, 0, WM_LBUTTONDBLCLK);
    EXPECT_EQ(BalloonCount(), 0);
}

TEST_F(ControlWindow, WindowAndMenuAreBuiltAsDeclared) {
    // Built here without UserInterface, so no tray icon exists; TearDown destroys the window and
    // the menu.
    MainWindow = CreateMainWindow();
    TrayMenu = CreateTrayMenu();
    ASSERT_NE(MainWindow, nullptr);
    EXPECT_EQ(MainInstance, GetModuleHandleA(nullptr));
    const auto created = model::CallsOf("CreateWindowExA");
    ASSERT_EQ(created.size(), 1u);
    // The class name appears twice, once as the class and once as the window title.
    EXPECT_EQ(created[0].Texts, (std::vector<std::string>{"BrantorWndClass", "BrantorWndClass"}));
    const auto instance = static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(MainInstance));
    // Extended style, style, x, y, width, height, parent, menu, instance, creation data.
    EXPECT_EQ(created[0].Args,
              (std::vector<std::int64_t>{0, WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, 0, 0, instance, 0}));
    EXPECT_EQ(model::WindowClass(MainWindow), "BrantorWndClass");
    EXPECT_EQ(model::WindowStyle(MainWindow) & WS_VISIBLE, 0u);
    // Exactly WS_OVERLAPPEDWINDOW, with WS_VISIBLE never set, so the window stays hidden.
    EXPECT_EQ(model::WindowStyle(MainWindow), static_cast<DWORD>(WS_OVERLAPPEDWINDOW));
    const WNDCLASSEXA registered = model::RegisteredClass("BrantorWndClass");
    EXPECT_EQ(registered.lpfnWndProc, &MainWndProc);
    EXPECT_EQ(registered.hIcon, model::IconHandle(IconRunning));
    EXPECT_EQ(registered.hIconSm, model::IconHandle(IconRunning));
    EXPECT_EQ(registered.style, CS_HREDRAW | CS_VREDRAW);
    EXPECT_EQ(registered.hInstance, MainInstance);
    EXPECT_EQ(registered.hCursor, model::CursorHandle(32512));
    EXPECT_EQ(registered.hbrBackground, reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(15)));
    EXPECT_EQ(registered.lpszMenuName, nullptr);
    const auto items = model::MenuItems(TrayMenu);
    // Six items: four commands, a separator and Exit. Start now, Skip and Stop watching start
    // grayed; Pause's flags are not checked.
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(items[0].Id, 102u);
    EXPECT_EQ(items[0].Text, "Start now");
    EXPECT_EQ(items[0].Flags, MF_STRING | MF_GRAYED);
    EXPECT_EQ(items[1].Id, 103u);
    EXPECT_EQ(items[1].Text, "Skip");
    EXPECT_EQ(items[1].Flags, MF_STRING | MF_GRAYED);
    EXPECT_EQ(items[2].Id, 101u);
    EXPECT_EQ(items[2].Text, "Pause");
    EXPECT_EQ(items[3].Id, 104u);
    EXPECT_EQ(items[3].Text, "Stop watching");
    EXPECT_EQ(items[3].Flags, MF_STRING | MF_GRAYED) << "nothing is watched yet";
    EXPECT_EQ(items[4].Flags, MF_SEPARATOR);
    EXPECT_EQ(items[5].Id, 100u);
    EXPECT_EQ(items[5].Text, "Exit");
}

// If the class cannot be registered, the result is the handle value -1 rather than null, and no
// window is created.
TEST_F(ControlWindow, ClassThatCannotBeRegisteredGivesMinusOne) {
    model::SetRegisterClassFails(true);
    EXPECT_EQ(CreateMainWindow(), reinterpret_cast<HWND>(static_cast<INT_PTR>(-1)));
    EXPECT_TRUE(model::Windows().empty());
}

TEST_F(ControlWindow, DestroyingWindowZeroKeepsTheClass) {
    model::SetCreateWindowFails(true);
    // If window creation fails the result is null, and destroying a null window leaves the class
    // registered.
    EXPECT_EQ(CreateMainWindow(), nullptr);
    DestroyMainWindow(nullptr);
    EXPECT_TRUE(model::ClassRegistered("BrantorWndClass"));

    model::SetCreateWindowFails(false);
    // A real window of the class. Destroying it through DestroyMainWindow also unregisters the
    // class.
    MainWindow =
        CreateWindowExA(0, "BrantorWndClass", "", 0, 0, 0, 1, 1, nullptr, nullptr, MainInstance, nullptr);
    DestroyMainWindow(MainWindow);
    MainWindow = nullptr;
    EXPECT_FALSE(model::ClassRegistered("BrantorWndClass"));
}
