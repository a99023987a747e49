// Run control: the three events that the main thread and the launcher thread share, and Pause/Resume,
// the one place that changes whether launching runs. The tray menu and the launcher's paused start both
// pause through here.
#pragma once

#include "win32.h"

// Manual-reset events, created by CreateRunEvents and closed by CloseRunEvents (main thread).
extern HANDLE StopEvent;  // signalled: the program is to end; never reset
extern HANDLE RunEvent;   // signalled: launching may go on; reset while paused
extern HANDLE ReadyEvent; // signalled: the window, menu and tray icon exist; never reset
// Auto-reset: the tray menu asked the launcher to act on the task that waits (ui/RunStatus.h says which).
extern HANDLE ActionEvent;

// Creates StopEvent (not signalled), RunEvent (signalled), ReadyEvent (not signalled) and ActionEvent
// (auto-reset, not signalled), in this order, unnamed. ERROR_SUCCESS, or the error of the first creation
// that failed; then none stays open.
DWORD CreateRunEvents();
// Closes ActionEvent, ReadyEvent, RunEvent and StopEvent, in this order, each only if open; all are 0
// afterwards.
void CloseRunEvents();

// Whether launching may go on: RunEvent is signalled. Whether launching is paused lives there alone.
bool LaunchingRuns();
// "Launcher: paused", the paused icon, then RunEvent reset; the line and the icon come first, so the log
// never shows a launch after a pause that has not been written yet.
void PauseLaunching();
// "Launcher: resumed", the running icon, then RunEvent set.
void ResumeLaunching();
