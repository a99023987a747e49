#include "launcher/Program.h"

#include "Guards.h"
#include "config/BrantorTypes.h"
#include "launcher/BrantorMain.h"
#include "launcher/LogonCommands.h"
#include "log/guLog.h"
#include "shell/RegistryTools.h"
#include "ui/MainWindow.h"
#include "ui/TrayIconTools.h"

#include <exception>
#include <new>
#include <string>

namespace {

constexpr DWORD PumpPeriodMs = 200;
// Zero-based among the icon groups, which are numbered from 1 and sort by number.
constexpr int DocumentIconIndex = IconDocument - 1;

// Only the control window's messages are taken; the pump ends through StopEvent alone.
void PumpMessages() {
    do {
        if (MainWindow != nullptr) {
            MSG msg;
            while (PeekMessageA(&msg, MainWindow, 0, 0, PM_REMOVE))
                DispatchMessageA(&msg);
        }
    } while (WaitForSingleObject(StopEvent, PumpPeriodMs) != WAIT_OBJECT_0);
}

void ShowApplicationError(const std::string& text) {
    MessageBoxA(nullptr, text.c_str(), "Application Error", MB_OK | MB_ICONERROR | MB_TASKMODAL);
}

} // namespace

int Brantor() {
    try {
        DetectShellVersion();
        RegisterFileType(".sdf", "Brantor startup configuration file", "Brantor", ModuleFileName(),
                         DocumentIconIndex);
        if (RunLogonCommand(GetCommandLineA()))
            return 0;
        if (StartLauncher()) {
            TScopeExit stopLauncher([] { StopLauncher(); });
            // In place before anything exists: each step of the teardown does nothing for what is not there.
            TScopeExit tearDown([] {
                RemoveTrayIcon();
                DestroyTrayMenu(TrayMenu);
                DestroyMainWindow(MainWindow);
            });
            MainWindow = CreateMainWindow();
            TrayMenu = CreateTrayMenu();
            AddTrayIcon();
            SignalReady();
            PumpMessages();
        }
        CloseAppLog();
        return 0;
    } catch (...) {
        ShowApplicationError(DescribeCurrentFailure());
    }
    return 1;
}
