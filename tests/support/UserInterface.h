// The user interface as the program entry builds it: the shell's version, the control window, the menu and
// the tray icon, taken down again in reverse.
#pragma once

#include "model_shell.h"
#include "ui/MainWindow.h"
#include "ui/TrayIconTools.h"

struct UserInterface {
    explicit UserInterface(DWORD shellMajor = 6, DWORD shellMinor = 0) {
        model::SetShellLibraryVersion(shellMajor, shellMinor);
        DetectShellVersion();
        MainWindow = CreateMainWindow();
        TrayMenu = CreateTrayMenu();
        AddTrayIcon();
    }
    ~UserInterface() {
        RemoveTrayIcon();
        DestroyTrayMenu(TrayMenu);
        DestroyMainWindow(MainWindow);
        MainWindow = nullptr;
        TrayMenu = nullptr;
    }
    UserInterface(const UserInterface&) = delete;
    UserInterface& operator=(const UserInterface&) = delete;
};
