// Test controls of the model's window classes, windows, message queue, menus, cursor, foreground
// window and message boxes. Every control is put back by model::Reset().
#pragma once

#include "model.h"

#include <string>
#include <vector>

namespace model {

// ---- classes and windows ---------------------------------------------------------------------------
// RegisterClassExA fails for a class name that is registered already, or for every call when forced.
void SetRegisterClassFails(bool fails);
void SetCreateWindowFails(bool fails);
bool ClassRegistered(const std::string& className);
// The record the class was registered with (zero when it is not registered).
WNDCLASSEXA RegisteredClass(const std::string& className);
// Live windows, in order of creation.
std::vector<HWND> Windows();
std::string WindowClass(HWND window);
DWORD WindowStyle(HWND window);
// The windows of other programs: a window made here belongs to this process and thread until a test
// gives it to another process, whose id GetWindowThreadProcessId then reports.
void SetWindowProcess(HWND window, DWORD processId);
enum class ShowState { Hidden, Normal, Minimized, Maximized };
ShowState WindowShowState(HWND window);
// ShowWindowAsync on the window fails with this error, as for a window of a higher integrity level; 0:
// it succeeds.
void SetShowWindowError(HWND window, DWORD error);
// False: EVENT_OBJECT_SHOW is never raised, as under Wine; true (the default): a window that becomes
// visible raises it for every hook whose range holds it.
void SetWinEventsRaised(bool raised);

// ---- message queue ---------------------------------------------------------------------------------
// Messages posted and not yet taken by PeekMessageA with PM_REMOVE.
std::vector<MSG> QueuedMessages();

// ---- menus ---------------------------------------------------------------------------------------
struct MenuItem {
    UINT Flags;
    UINT_PTR Id;
    std::string Text;
};
std::vector<MenuItem> MenuItems(HMENU menu);
bool MenuExists(HMENU menu);
void SetCreatePopupMenuFails(bool fails);
// The command the user picks in the next menus (0: dismissed). A pick arrives at the owner window
// as a posted WM_COMMAND, as from a real menu; a greyed or disabled item sends nothing. TrackPopupMenu
// returns TRUE unless it is made to fail.
void SetTrackPopupMenuChoice(UINT command);
void SetTrackPopupMenuFails(bool fails);

// ---- system metrics -----------------------------------------------------------------------------
// What GetSystemMetrics reports for index from now on (SM_SHUTTINGDOWN 1: the session is ending); every
// index not set reports 0.
void SetSystemMetric(int index, int value);

// ---- cursor, foreground window, message boxes --------------------------------------------------------
void SetCursorPosition(POINT point);
HWND ForegroundWindow();
struct MessageBoxCall {
    HWND Owner;
    std::string Text;
    std::string Caption;
    UINT Type;
};
std::vector<MessageBoxCall> MessageBoxes();

} // namespace model
