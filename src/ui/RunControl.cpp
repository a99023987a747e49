#include "ui/RunControl.h"

#include "log/guLog.h"
#include "ui/TrayIconTools.h"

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

void CreateRunEvents() {
    StopEvent = CreateEventA(nullptr, TRUE, FALSE, "");
    RunEvent = CreateEventA(nullptr, TRUE, TRUE, "");
    ReadyEvent = CreateEventA(nullptr, TRUE, FALSE, "");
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
