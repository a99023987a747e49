// The notification-area icon: shell version detection, the one icon record and the operations on it.
// Every operation runs on the main thread except one SetTrayIcon from the launcher thread; a lock held
// around each operation keeps them from interleaving on TrayIconData.
#pragma once

#include "ui/ResourceIds.h"
#include "win32.h"

#include <cstddef>
#include <string>

// The control window's message for icon events.
inline constexpr UINT WM_TRAYICON = WM_USER + 400;
// The taskbar watch: its timer id doubles as the WM_TIMER wParam the control window checks.
inline constexpr UINT_PTR TaskbarTimerId = 1000;
inline constexpr UINT TaskbarTimerPeriodMs = 1000;

// Balloon kinds of ShowTrayBalloon; any other kind keeps the previous balloon icon.
inline constexpr BYTE BalloonNone = 0;
inline constexpr BYTE BalloonError = 1;
inline constexpr BYTE BalloonInfo = 2;
inline constexpr BYTE BalloonWarning = 3;

// Major * 100 + minor of shell32.dll, 400 when it cannot be asked. Written once by DetectShellVersion
// on the main thread before anything else runs; read-only afterwards.
extern DWORD ShellVersion;
// The one record every Shell_NotifyIconA call sends. Written only under the tray lock, by the main
// thread and once by the launcher thread (SetTrayIcon).
extern NOTIFYICONDATAA TrayIconData;
// The last NIM_ADD succeeded and no removal has happened since. Written under the tray lock.
extern bool TrayIconAdded;
// The taskbar window found at the last add or check. Main thread only.
extern HWND TaskbarWindow;
// What SetTimer returned at the last add. Main thread only.
extern UINT_PTR TaskbarTimer;
// The icon resource the icon shows, or shows once it is added again: IconRunning at start, then what
// SetTrayIcon last asked for, also while the icon was away. Written under the tray lock.
extern UINT TrayIconResource;

// Asks libraryName for its DllGetVersion. True when the library loads, has the export and the export
// succeeds; info then holds the version. False otherwise; the library is always released.
bool GetDllVersion(const char* libraryName, DLLVERSIONINFO& info);
// Sets ShellVersion from shell32.dll, 400 when it cannot be asked. Called once, first thing at start-up.
void DetectShellVersion();

// Deletes any previous icon and timer, adds the icon (picture TrayIconResource, tip "Brantor") and
// starts the taskbar watch, which runs even when the add fails. Also the answer to the shell's
// "TaskbarCreated": a new taskbar has forgotten the icon.
void AddTrayIcon();
// Stops the taskbar watch and deletes the icon; the icon counts as not added afterwards.
void RemoveTrayIcon();
// Shows icon resource iconId; while the icon is not added, only remembers it for the next add.
void SetTrayIcon(UINT iconId);
// Shows a balloon (title cut to 63 characters, text to 255) with the icon of kind; nothing while the
// icon is not added or below shell version 5.0.
void ShowTrayBalloon(const char* title, const char* text, BYTE kind, UINT timeoutMs);
// The longest tip the shell shows: 127 characters from shell version 5.0, 63 before.
std::size_t TrayTipLimit();
// Shows tip as the icon's tool tip (NIM_MODIFY with NIF_TIP alone), cut to TrayTipLimit(); nothing while
// the icon is not added or when the tip is unchanged.
void SetTrayTip(const std::string& tip);
// One tick of the taskbar watch. While the icon is added: adds it again when the taskbar window has
// changed (or is gone). While it is not: tries the add again once a taskbar window exists, since at
// logon the shell may take icons only some time after the program has started.
void CheckTaskbar();
// Whether the icon is in the notification area now; takes the tray lock, so any thread may ask.
bool IsTrayIconAdded();
// Whether a balloon shown now would be seen: the icon is added and the shell shows balloons (from
// version 5.0). Takes the tray lock, so any thread may ask.
bool TrayBalloonsShown();

// Copies text into a fixed record field, cut to leave room for the terminating zero; null copies as
// empty.
void CopyTrayText(char* field, std::size_t fieldSize, const char* text);
template <std::size_t N> void CopyTrayText(char (&field)[N], const char* text) {
    CopyTrayText(field, N, text);
}
