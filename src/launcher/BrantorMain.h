// The launcher thread that carries out one startup definition file, and its start and stop.
#pragma once

#include "Guards.h"
#include "config/BrantorTypes.h"
#include "config/DefinitionKeys.h"
#include "launcher/Thread.h"
#include "log/RunReport.h"
#include "ui/RunControl.h"
#include "ui/RunStatus.h"
#include "win32.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

class TTaskGates;
class TProcessorHistory;

class TProcessLauncherThread : public TThread {
public:
    // Loads the task list on the caller's thread, then starts the thread; a load failure
    // passes to the caller and the body never runs.
    explicit TProcessLauncherThread(const std::string& fileName);
    ~TProcessLauncherThread() override;

    std::unique_ptr<TStartupTaskList> TaskList;
    std::string FileName;
    THandleGuard Timer;       // exists only while a delay runs
    std::int64_t DueTime = 0; // relative due time of the running delay, 100-ns units
    // Processor use as the idle gates of the run have seen it.
    std::unique_ptr<TProcessorHistory> ProcessorHistory;

    static DWORD PriorityClassOf(std::uint8_t priority);
    static int ShowCommandOf(std::int32_t showWindow);

protected:
    void Run() override;

private:
    // How a wait before a task's start ended.
    enum class TWaitEnd { Elapsed, Ended, StartNow, Skip };

    void RunTasks();
    // The final block: ends the run's report and balloons, names a failure (failure is its text, empty
    // when there was no memory for it), then sets StopEvent, whatever else goes wrong.
    void Finalize(bool failed, const std::string& failure) noexcept;
    void RunTask(const TStartupTask& task, std::int32_t place);
    // One try of a start: true when the program (or the shell) started.
    bool Launch(const TStartupTask& task, TReportTask& record);
    void Failed(const TStartupTask& task, const std::string& what);
    void FinishRun();
    // WaitForMultipleObjects on {first, StopEvent, the menu's action signal}: the first signalled
    // wins. WAIT_OBJECT_0 + 2 only for an action that ends this wait (kept in FAction). A null first
    // waits for the time alone, with the same results for the other two.
    DWORD WaitForEither(HANDLE first, DWORD milliseconds);
    // Checks the gates at once and then about every GateCheckIntervalMs until all are open at one check
    // (Elapsed), gateTimeout seconds have passed while launching ran (Elapsed, timedOut set; negative: no
    // limit), or the stop or a menu action comes. Holds at the pause gate while paused.
    TWaitEnd WaitForGates(TTaskGates& gates, std::int32_t gateTimeout, bool& timedOut);
    // SkipIfRunning: true (logged) when the program already runs.
    bool IsRunningAlready(const TStartupTask& task);
    bool WaitForReady();
    TWaitEnd WaitForRun();
    TWaitEnd Delay(std::int64_t seconds, const char* what);
    // Makes and sets Timer for one shot after seconds; false, with a log line, when it cannot.
    bool ArmTimer(std::int64_t seconds);
    TWaitEnd EndOf(DWORD waitResult) const;

    // Place in the definition's list of the first task still to be handled that may start: enabled
    // and not skipped by the menu; -1 when none.
    std::int32_t TaskAtHand() const;
    const TStartupTask& TaskAt(std::int32_t place) const;
    void ShowWait(TRunPhase phase);
    void ShowState(const TRunState& state);
    void SkipByMenu(std::int32_t place);
    // The report's result tells: a skipped task starts no more.
    bool SkippedByMenu(std::int32_t place) const {
        return FReport.Tasks[place].Result == TTaskResult::SkippedByMenu;
    }
    void AddWait(const char* what, DWORD since);

    std::int32_t FHandled = 0;   // tasks already taken off the front of TaskList
    std::int32_t FAtHand = -1;   // place of the task whose wait menu actions act on; -1: none
    std::int32_t FStartNow = -1; // place of the task that starts without its own waits
    bool FBeforeTasks = false;   // in the waits before the first task: Skip lets them go on
    TRunPhase FWaitPhase = TRunPhase::Idle;
    DWORD FWaitDue = 0; // GetTickCount() at which the running delay ends
    TMenuAction FAction = TMenuAction::None;
    std::int32_t FFailures = 0;
    TRunReport FReport;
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

// Inside a handler: the exception being handled as the error box and the launcher's log name it,
// "<kind>: <message>". Read where it is caught, no std::exception_ptr needs to carry it (the runtime's
// support for one is 2 KB).
std::string DescribeCurrentFailure();

// Argument `index` of a command line; the rules of argument splitting of the program's start.
std::string ParamStr(const std::string& commandLine, int index);
// Argument 1 tried as it stands, then behind the executable's folder; empty when neither is a file.
std::string ResolveDefinitionFile(const std::string& argument, const std::string& exePath);

// Milliseconds for a task's wait after the start: no limit for a negative value.
DWORD WaitTimeoutMs(std::int32_t waitTimeout);
// The fallback of a delay: one second longer than its timer.
DWORD DelayFallbackMs(std::int64_t seconds);
