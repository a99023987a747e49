// The launcher thread that carries out one startup definition file, and its start and stop.
#pragma once

#include "config/BrantorTypes.h"
#include "config/DefinitionKeys.h"
#include "launcher/Thread.h"
#include "ui/RunControl.h"
#include "win32.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

class TProcessLauncherThread : public TThread {
public:
    // Loads the task list on the caller's thread, then starts the thread; a load failure
    // passes to the caller and the body never runs.
    explicit TProcessLauncherThread(const std::string& fileName);
    ~TProcessLauncherThread() override;

    std::unique_ptr<TStartupTaskList> TaskList;
    std::string FileName;
    HANDLE Timer = nullptr;   // exists only while a delay runs
    std::int64_t DueTime = 0; // relative due time of the running delay, 100-ns units

    static DWORD PriorityClassOf(std::uint8_t priority);
    static int ShowCommandOf(std::int32_t showWindow);

protected:
    void Run() override;

private:
    void RunTasks();
    // The final block: names a failure, then sets StopEvent, whatever else goes wrong.
    void Finalize(const std::exception_ptr& failure) noexcept;
    void RunTask(const TStartupTask& task);
    bool WaitForReady();
    bool WaitForRun();
    bool Delay(std::int64_t seconds);
    void ArmTimer(std::int64_t seconds);
    void CloseTimer();
};

// The one launcher thread; written only by StartLauncher and StopLauncher on the main thread.
extern TProcessLauncherThread* LauncherThread;

// Creates the events, finds the definition file named by argument 1 and starts the launcher
// thread. False (with StopEvent set) when there is no definition file; an unreadable one throws, and
// so does an event that cannot be created (EOSError with the system's text; none stays open).
bool StartLauncher();
void SignalReady();
// Ends, joins and destroys the launcher thread, then closes the events.
void StopLauncher();

// A failure as the error box and the launcher's log name it: "<kind>: <message>".
std::string DescribeFailure(const std::exception_ptr& failure);

// The running executable's full path.
std::string ModuleFileName();
// Argument `index` of a command line; the rules of argument splitting of the program's start.
std::string ParamStr(const std::string& commandLine, int index);
// Argument 1 tried as it stands, then behind the executable's folder; empty when neither is a file.
std::string ResolveDefinitionFile(const std::string& argument, const std::string& exePath);

// Milliseconds for a task's wait after the start: no limit for a negative value.
DWORD WaitTimeoutMs(std::int32_t waitTimeout);
// The fallback of a delay: one second longer than its timer.
DWORD DelayFallbackMs(std::int64_t seconds);
