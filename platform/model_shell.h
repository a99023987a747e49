// Test controls of the model's notification area, shell library, taskbar, timers and icon resources.
// Every control is put back by model::Reset().
#pragma once

#include "model.h"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace model {

// ---- Shell_NotifyIconA -----------------------------------------------------------------------------
// Each call is recorded as Api "Shell_NotifyIconA", Args {message, cbSize}, Bytes = the whole record.
// The notification area keeps the icons of the current taskbar by (hWnd, uID): NIM_ADD fails for an
// icon that exists or when there is no taskbar, NIM_MODIFY and NIM_DELETE fail for one that does not.
// A forced failure makes every call with that message return FALSE without effect.
void SetNotifyIconFails(DWORD message, bool fails);
// The record carried by a recorded Shell_NotifyIconA call.
NOTIFYICONDATAA NotifyIconRecord(const Call& call);

struct TrayIcon {
    HWND Window;
    UINT Id;
    HICON Icon;
    std::string Tip;
};
// The icons the current taskbar shows, in the order they were added.
std::vector<TrayIcon> TrayIcons();

// ---- taskbar -----------------------------------------------------------------------------------------
// What FindWindowA("Shell_TrayWnd", ...) returns; 0 for no taskbar. A new window is a restarted shell,
// which knows none of the icons added before.
HWND DefaultTaskbarWindow();
HWND CurrentTaskbarWindow();
void SetTaskbarWindow(HWND window);

// ---- timers -----------------------------------------------------------------------------------------
// SetTimer with a window returns its id; KillTimer fails for a timer that does not run.
std::vector<std::pair<HWND, UINT_PTR>> RunningTimers();

// ---- icon and cursor resources ---------------------------------------------------------------------
// The handle LoadIconA gives for a numeric resource id of a non-zero instance; LoadIconA with instance 0
// knows only the system icons (32512 and up), and named resources do not exist.
HICON IconHandle(UINT resourceId);
// The handle LoadCursorA(0, MAKEINTRESOURCE(id)) gives for a system cursor such as 32512.
HCURSOR CursorHandle(UINT resourceId);

// ---- shell32.dll and its DllGetVersion export --------------------------------------------------------
enum class ShellLibrary {
    Present,     // loads, exports DllGetVersion, which reports the chosen version
    Missing,     // LoadLibraryA fails
    NoExport,    // GetProcAddress(…, "DllGetVersion") fails
    ExportFails, // DllGetVersion returns E_FAIL
};
void SetShellLibrary(ShellLibrary state);
void SetShellLibraryVersion(DWORD major, DWORD minor); // 6.0 by default
// LoadLibraryA calls not yet matched by FreeLibrary.
int LoadedLibraryCount();

// ---- ShellExecuteA ----------------------------------------------------------------------------------
// Recorded with Texts {operation, file, parameters, directory} and Args {owner, showCommand}; a null
// text is recorded as "(null)". Returns the chosen value (42 by default; 32 or less means failure).
void SetShellExecuteResult(INT_PTR result);
// ShellExecuteExA: recorded with Texts {verb, file, parameters, directory} and Args {owner, nShow, fMask};
// fails or succeeds as ShellExecuteA by the chosen value, which it also puts in hInstApp (and, when 32 or
// less, in the last error). A failure without SEE_MASK_FLAG_NO_UI is also recorded as "ShellErrorBox",
// Args {owner, result}, Texts {file}: the box in which Windows tells it and waits until someone answers.
// With SEE_MASK_NOCLOSEPROCESS the shell gives no process (hProcess null, as when a running program takes
// the file) unless a test asks for one: then the file with its parameters is started as CreateProcessA
// starts a command line (and recorded as such), and hProcess is its handle.
void SetShellExecuteProcess(bool gives);

} // namespace model

namespace model {

// ---- SHGetFolderPathA and the shell's shortcuts ------------------------------------------------------
// The folder SHGetFolderPathA gives for a CSIDL (a Windows path); nullopt: the call fails with E_FAIL,
// as for a folder this user has none of. None is set after Reset().
void SetFolderPath(int csidl, std::optional<std::string> windowsPath);
// CoInitialize calls not yet matched by CoUninitialize, and shell link objects not yet released.
int ComInitializeCount();
int LiveShellLinkCount();
// The model's shell link (CLSID_ShellLink) keeps a shortcut in a file of its own form, so that a
// shortcut moves and copies with its file. Load fails with HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) for
// a missing file and E_FAIL for a file not in that form (a broken shortcut); a shortcut saved without a
// path, as an installer's advertised one, gives an empty path and S_FALSE from GetPath.

} // namespace model
