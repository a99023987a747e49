/*
 * Owns the four event handles that the threads share and the pause and resume steps that change
 * RunEvent. CreateRunEvents makes all four or none. CloseRunEvents undoes it in reverse order and
 * is safe on handles that were never made, because each handle is null then.
 */
#include "launcher/RunControl.h"

#include "log/guLog.h"
#include "ui/TrayIconTools.h"

#include <utility>

HANDLE StopEvent = nullptr;
HANDLE RunEvent = nullptr;
HANDLE ReadyEvent = nullptr;
HANDLE ActionEvent = nullptr;

namespace {

void CloseEvent(HANDLE& event) {
    if (event != nullptr)
        CloseHandle(event);
    event = nullptr;
}

} // namespace

DWORD CreateRunEvents() {
    struct TEventSetting {
        HANDLE* Event;
        BOOL ManualReset;
        BOOL InitialState;
    };
    // RunEvent starts signalled, so launching runs from the outset; ActionEvent alone auto-resets.
    for (const TEventSetting& setting :
         {TEventSetting{&StopEvent, TRUE, FALSE}, TEventSetting{&RunEvent, TRUE, TRUE},
          TEventSetting{&ReadyEvent, TRUE, FALSE}, TEventSetting{&ActionEvent, FALSE, FALSE}}) {
        *setting.Event = CreateEventA(nullptr, setting.ManualReset, setting.InitialState, "");
        if (*setting.Event == nullptr) {
            const DWORD error = GetLastError();
            // Handles not made yet are still null, so CloseEvent skips them.
            CloseRunEvents();
            return error;
        }
    }
    return ERROR_SUCCESS;
}

void CloseRunEvents() {
    CloseEvent(ActionEvent);
    CloseEvent(ReadyEvent);
    CloseEvent(RunEvent);
    CloseEvent(StopEvent);
}

bool LaunchingRuns() {
    return WaitForSingleObject(RunEvent, 0) == WAIT_OBJECT_0;
}

void PauseLaunching() {
    // The log line and the icon come before the reset.
    WriteLog("Launcher: paused");
    SetTrayIcon(IconPaused);
    ResetEvent(RunEvent);
}

void ResumeLaunching() {
    WriteLog("Launcher: resumed");
    SetTrayIcon(IconRunning);
    SetEvent(RunEvent);
}
