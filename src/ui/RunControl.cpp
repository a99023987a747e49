/*
 * Creates the four shared events and closes them again, and tracks pausing through RunEvent, whose
 * signalled state means launching may go on. Pause and resume each write a log line and switch the
 * tray icon before changing that event.
 */
#include "ui/RunControl.h"

#include "log/guLog.h"
#include "ui/TrayIconTools.h"

#include <utility>

HANDLE StopEvent = nullptr;
HANDLE RunEvent = nullptr;
HANDLE ReadyEvent = nullptr;
HANDLE ActionEvent = nullptr;

namespace {

// Setting the handle to null makes a second close of the same event do nothing.
void CloseEvent(HANDLE& event) {
    if (event != nullptr)
        CloseHandle(event);
    event = nullptr;
}

} // namespace

DWORD CreateRunEvents() {
    struct TEventSpec {
        HANDLE* Event;
        BOOL ManualReset;
        BOOL InitialState;
    };
    // RunEvent starts signalled, so launching begins unpaused; ActionEvent resets itself once a
    // waiter wakes, while the other three stay set until reset.
    for (const TEventSpec& spec :
         {TEventSpec{&StopEvent, TRUE, FALSE}, TEventSpec{&RunEvent, TRUE, TRUE},
          TEventSpec{&ReadyEvent, TRUE, FALSE}, TEventSpec{&ActionEvent, FALSE, FALSE}}) {
        *spec.Event = CreateEventA(nullptr, spec.ManualReset, spec.InitialState, "");
        if (*spec.Event == nullptr) {
            const DWORD error = GetLastError();
            // Closes whichever events were already created, so a failed start leaves every handle
            // null.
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
    // A zero timeout only polls the state and never blocks.
    return WaitForSingleObject(RunEvent, 0) == WAIT_OBJECT_0;
}

void PauseLaunching() {
    WriteLog("Launcher: paused");
    SetTrayIcon(IconPaused);
    ResetEvent(RunEvent);
}

void ResumeLaunching() {
    WriteLog("Launcher: resumed");
    SetTrayIcon(IconRunning);
    SetEvent(RunEvent);
}
