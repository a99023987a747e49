// The hidden control window, its popup menu and the module instance the icons come from.
#pragma once

#include "win32.h"

// The executable's own instance; every icon is loaded from it. Written by the main thread while it
// creates the control window, before the tray icon is first added; read-only afterwards.
extern HINSTANCE MainInstance;
// The control window: owner of the tray icon and of the taskbar timer. Written by the main thread at
// start-up, before the tray icon is first added; read-only afterwards.
extern HWND MainWindow;
// The tray icon's popup menu. Written by the main thread at start-up; main thread only.
extern HMENU TrayMenu;

// The shell's registered message that a new taskbar exists; 0 until CreateMainWindow registers it.
// Main thread only.
extern UINT TaskbarCreatedMessage;

inline constexpr const char* MainWindowClass = "BrantorWndClass";
// Commands of the tray menu.
inline constexpr UINT CommandExit = 100;
inline constexpr UINT CommandPauseResume = 101;
inline constexpr UINT CommandStartNow = 102;
inline constexpr UINT CommandSkip = 103;
inline constexpr UINT CommandStopWatching = 104;

// Registers the class and creates the never-shown window: the window, 0 when creation fails, or
// -1 (all bits set) when the class cannot be registered.
HWND CreateMainWindow();
// Destroys the window and unregisters the class; nothing for 0.
void DestroyMainWindow(HWND window);
// "Start now", "Skip", "Pause", "Stop watching", a separator, "Exit"; 0 when no menu can be made.
HMENU CreateTrayMenu();
void DestroyTrayMenu(HMENU menu);
LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Brings the tray tip up to date with the launcher and shows the balloons it has queued.
void ShowLauncherState();
// The tray icon's mouse events, as the shell reports them in WM_TRAYICON's lParam; always 0.
LRESULT HandleTrayMessage(HWND window, LPARAM mouseMessage);
