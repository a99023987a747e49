#include "MainWindow.h"

#include "TrayIconTools.h"
#include "launcher/RunControl.h"
#include "launcher/RunStatus.h"

#include <cstring>

HINSTANCE MainInstance = nullptr;
HWND MainWindow = nullptr;
HMENU TrayMenu = nullptr;
UINT TaskbarCreatedMessage = 0;

namespace {

const HWND NoClassWindow = reinterpret_cast<HWND>(static_cast<INT_PTR>(-1));
constexpr UINT BalloonTimeoutMs = 3000;
constexpr UINT FailureBalloonTimeoutMs = 10000;

void ShowTrayMenu(HWND window) {
    char text[8];
    std::strcpy(text, LaunchingRuns() ? "Pause" : "Resume");
    MENUITEMINFOA item = {};
    item.cbSize = sizeof(item);
    item.fMask = MIIM_STRING;
    item.dwTypeData = text;
    item.cch = static_cast<UINT>(std::strlen(text));
    const bool changed = SetMenuItemInfoA(TrayMenu, CommandPauseResume, FALSE, &item) != FALSE;
    EnableMenuItem(TrayMenu, CommandStartNow,
                   MF_BYCOMMAND | (LauncherStatus().TaskWaits() ? MF_ENABLED : MF_GRAYED));
    // Skip also ends the measuring after the last task.
    EnableMenuItem(TrayMenu, CommandSkip,
                   MF_BYCOMMAND | (LauncherStatus().Skippable() ? MF_ENABLED : MF_GRAYED));
    EnableMenuItem(TrayMenu, CommandStopWatching,
                   MF_BYCOMMAND | (LauncherStatus().Watching() ? MF_ENABLED : MF_GRAYED));
    if (changed)
        DrawMenuBar(MainWindow);
    // Without the foreground the menu would not close when the user clicks elsewhere.
    SetForegroundWindow(window);
    POINT cursor = {};
    GetCursorPos(&cursor);
    if (TrackPopupMenu(TrayMenu, TPM_RIGHTBUTTON, cursor.x, cursor.y, 0, window, nullptr))
        SetForegroundWindow(window);
}

} // namespace

HWND CreateMainWindow() {
    MainInstance = GetModuleHandleA(nullptr);
    TaskbarCreatedMessage = RegisterWindowMessageA("TaskbarCreated");
    WNDCLASSEXA windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = &MainWndProc;
    windowClass.hInstance = MainInstance;
    windowClass.hIcon = LoadIconA(MainInstance, MAKEINTRESOURCEA(IconRunning));
    windowClass.hIconSm = windowClass.hIcon;
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE));
    windowClass.lpszClassName = MainWindowClass;
    if (RegisterClassExA(&windowClass) == 0)
        return NoClassWindow;
    return CreateWindowExA(0, MainWindowClass, MainWindowClass, WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                           nullptr, MainInstance, nullptr);
}

void DestroyMainWindow(HWND window) {
    if (window == nullptr)
        return;
    DestroyWindow(window);
    UnregisterClassA(MainWindowClass, MainInstance);
}

HMENU CreateTrayMenu() {
    HMENU menu = CreatePopupMenu();
    AppendMenuA(menu, MF_STRING | MF_GRAYED, CommandStartNow, "Start now");
    AppendMenuA(menu, MF_STRING | MF_GRAYED, CommandSkip, "Skip");
    AppendMenuA(menu, MF_STRING, CommandPauseResume, "Pause");
    AppendMenuA(menu, MF_STRING | MF_GRAYED, CommandStopWatching, "Stop watching");
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu, MF_STRING, CommandExit, "Exit");
    DrawMenuBar(MainWindow);
    return menu;
}

void DestroyTrayMenu(HMENU menu) {
    if (menu != nullptr)
        DestroyMenu(menu);
}

void ShowLauncherState() {
    TRunStatus& status = LauncherStatus();
    SetTrayTip(TrayTipText(status.Snapshot(), !LaunchingRuns(), GetTickCount(), TrayTipLimit()));
    for (const std::string& text : status.TakeBalloons())
        ShowTrayBalloon("Brantor", text.c_str(), BalloonError, FailureBalloonTimeoutMs);
}

LRESULT HandleTrayMessage(HWND window, LPARAM mouseMessage) {
    switch (mouseMessage) {
    case WM_LBUTTONDBLCLK:
        ShowTrayBalloon("Brantor", "ToDo: ?", BalloonInfo, BalloonTimeoutMs);
        break;
    case WM_RBUTTONUP:
        ShowTrayMenu(window);
        break;
    }
    return 0;
}

LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The shell sends this to every top-level window, hidden ones too, when its taskbar is (re)created.
    if (message == TaskbarCreatedMessage && TaskbarCreatedMessage != 0) {
        AddTrayIcon();
        return 0;
    }
    switch (message) {
    case WM_QUERYENDSESSION:
        // Stop at once: the program ends even if another program then cancels the shutdown.
        SetEvent(StopEvent);
        return 1;
    case WM_ENDSESSION:
        SetEvent(StopEvent);
        return 0;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case CommandExit:
            SetEvent(StopEvent);
            return 0;
        case CommandPauseResume:
            // Once the run is over its log has had its last line, and nothing is left to hold.
            if (WaitForSingleObject(StopEvent, 0) == WAIT_OBJECT_0)
                return 0;
            if (LaunchingRuns())
                PauseLaunching();
            else
                ResumeLaunching();
            ShowLauncherState();
            return 0;
        // Start now and Skip act on the task that waits (Skip also on the measuring); the launcher writes the
        // log line when it acts.
        case CommandStartNow:
            LauncherStatus().Request(TMenuAction::StartNow);
            return 0;
        case CommandSkip:
            LauncherStatus().Request(TMenuAction::Skip);
            return 0;
        case CommandStopWatching:
            LauncherStatus().RequestStopWatching();
            return 0;
        default:
            return 1;
        }
    case WM_TIMER:
        if (wParam == TaskbarTimerId) {
            CheckTaskbar();
            // The watch's tick also counts a delay down in the tip, at most once a second.
            ShowLauncherState();
        }
        return 0;
    case WM_LAUNCHERSTATE:
        ShowLauncherState();
        return 0;
    case WM_TRAYICON:
        return HandleTrayMessage(window, lParam);
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}
