#include "ui/RunControl.h"

#include "log/guLog.h"
#include "ui/TrayIconTools.h"

#include <utility>

HANDLE StopEvent = nullptr;
HANDLE RunEvent = nullptr;
HANDLE ReadyEvent = nullptr;

namespace {

void CloseEvent(HANDLE& event) {
    if (event != nullptr)
        CloseHandle(event);
    event = nullptr;
}

} // namespace

DWORD CreateRunEvents() {
    for (auto [event, initialState] :
         {std::pair{&StopEvent, FALSE}, {&RunEvent, TRUE}, {&ReadyEvent, FALSE}}) {
        *event = CreateEventA(nullptr, TRUE, initialState, "");
        if (*event == nullptr) {
            const DWORD error = GetLastError();
            CloseRunEvents();
            return error;
        }
    }
    return ERROR_SUCCESS;
}

void CloseRunEvents() {
    CloseEvent(ReadyEvent);
    CloseEvent(RunEvent);
    CloseEvent(StopEvent);
}

bool LaunchingRuns() {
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
