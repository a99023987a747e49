// The launcher thread that carries out one startup definition file, and its start and stop.
#pragma once

#include "Guards.h"
#include "config/BrantorTypes.h"
#include "config/DefinitionKeys.h"
#include "config/RestartRule.h"
#include "launcher/RunControl.h"
#include "launcher/RunStatus.h"
#include "launcher/Thread.h"
#include "launcher/WaitEnd.h"
#include "log/RunReport.h"
#include "win32.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TTaskGates;
class TProcessorHistory;
class TWindowHold;
class TProgramWatch;
class TMeasuring;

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
    // The place of no task, for FAtHand and FStartNow.
    static constexpr std::int32_t NoTask = -1;

    void RunTasks();
    // Switches adopted startup items that came back on off again, before the first delay.
    void GuardAdopted();
    // The final block: ends the run's report and balloons, names a failure (failure is its text, empty
    // when there was no memory for it), then sets StopEvent, whatever else goes wrong.
    void Finalize(bool failed, const std::string& failure) noexcept;
    void RunTask(const TStartupTask& task, std::int32_t place);
    // One try of a start: true when the program (or the shell) started.
    bool Launch(const TStartupTask& task, std::int32_t place, TReportTask& record);
    // HoldShowWindow: hands the started process to the window hold, which starts with the first; a shell
    // start without a process, or without its id (processId 0), is logged as not held.
    void HoldWindows(const TStartupTask& task, std::int32_t place, HANDLE process, DWORD processId);
    // After the last task: shows the measuring, else the holds, in the tip until they end, the stop comes or
    // Skip ends the measuring, and puts the measured figures into the report. A restart while it waits, or
    // later while watching, adds a hold of its own.
    void WaitForHolds();
    // At the end of the run: ends the hold's thread and puts each task's count of held windows into the
    // report.
    void EndHolds();
    // [Config] Measure: the started task's figures from launched (GetTickCount after the start call), for
    // the process when there is one; without one they stay "not measured".
    void Measure(std::int32_t place, HANDLE process, DWORD processId, DWORD launched);
    // Cuts the spans still running and puts every measured task's figures, and the run's settled moment,
    // into the report.
    void EndMeasuring();
    void Failed(const TStartupTask& task, const std::string& what);
    void FinishRun();
    // WaitForMultipleObjects on {first, StopEvent, the menu's action signal}: the first signalled wins. A
    // null first waits for the time alone. A menu action for the task at hand ends the wait as StartNow or
    // Skip; one for no task is dropped and the wait goes on. Beside them the wait serves the watched
    // programs (Watching.cpp): their ends, due restarts, Stop watching and the menu's actions on a waiting
    // restart, which the menu names before the task at hand; once nothing is watched after the last task it
    // ends as TimedOut.
    TWaitEnd WaitForEither(HANDLE first, DWORD milliseconds);
    // WaitForEither without the heading of the task at hand's next lines.
    TWaitEnd WaitForEvents(HANDLE first, DWORD milliseconds);
    // WaitForEither for the waits that lead to the task at hand's start. Before the first task they
    // belong to the run: there Skip takes the task at hand out (SkipBeforeTasks) and the wait goes on for
    // the rest of its time.
    TWaitEnd WaitForStart(HANDLE first, DWORD milliseconds);
    void SkipBeforeTasks();
    // Checks the gates at once and then about every GateCheckIntervalMs until all are open at one check
    // (Done), gateTimeout seconds have passed while launching ran (Done, timedOut set; negative: no
    // limit), or the stop (Ended) or a menu action comes. Holds at the pause gate while paused.
    TWaitEnd WaitForGates(TTaskGates& gates, std::int32_t gateTimeout, bool& timedOut);
    // SkipIfRunning: true (logged) when the program already runs.
    bool IsRunningAlready(const TStartupTask& task);
    bool WaitForReady();
    // The pause gate: Done at once while launching runs, otherwise when Resume comes.
    TWaitEnd WaitForRun();
    // Done when the delay has passed.
    TWaitEnd Delay(std::int64_t seconds, const char* what);
    // Makes and sets Timer for one shot after seconds; false, with a log line, when it cannot.
    bool ArmTimer(std::int64_t seconds);

    // A task's place is its position in the definition's list and never changes. TaskList loses each
    // handled task at its front, so the task at a place is TaskList's task number place - FFirstPlace.
    const TStartupTask& TaskAt(std::int32_t place) const;
    // One past the place of the definition's last task.
    std::int32_t EndPlace() const { return FFirstPlace + TaskList->TaskCount(); }
    // Takes the task at FFirstPlace, which has been handled, off the front of TaskList.
    void TakeFirstOff();
    // Place of the first task still to be handled that may start: enabled and not skipped by the menu;
    // NoTask when none.
    std::int32_t TaskAtHand() const;
    void ShowWait(TRunPhase phase);
    // The task at hand's state; the tip shows it unless a restart waits (ShowWatch). Returns an action the
    // menu asked for what the tip showed before, which is also kept in FDropped.
    TMenuAction ShowState(const TRunState& state);
    void SkipByMenu(std::int32_t place);
    // The report's result tells: a skipped task starts no more.
    bool SkippedByMenu(std::int32_t place) const {
        return FReport.Tasks[place].Result == TTaskResult::SkippedByMenu;
    }
    void AddWait(const char* what, DWORD since);

    // Watching started programs and starting them again (Restart): launcher/Watching.cpp. Their ends,
    // due restarts and the menu's actions on them are handled inside the launcher's waits.
    struct TWatchedTask {
        TStartupTask Task; // a copy: the list destroys its task once handled
        std::int32_t Place;
        TRestartRule Rule;
        TRestartHistory History;
        bool Waiting = false; // a restart waits until DueTick
        DWORD DueTick = 0;
        std::optional<std::uint32_t> EndedWith; // how the run before the waiting restart ended
    };
    // The task's Restart setting, as the log shows it before the start.
    void LogRestartSetting(const TStartupTask& task);
    // After a created process's start: true when Restart watches it; the watch then holds the handle.
    bool Watch(const TStartupTask& task, std::int32_t place, THandleGuard& process);
    // The launcher's wait was ended by the watch: programs ended, a restart fell due, Stop watching, or a
    // menu action on the restart at hand.
    void ProgramsEnded();
    void RestartsDue();
    void StopWatching();
    // Start now or Skip on the waiting restart at place: false (nothing done) when none waits there.
    bool ActOnRestart(std::int32_t place, TMenuAction action);
    // The end (exit code) or failed start (none) before a restart: schedules it, or lets the task go.
    void AfterEnd(TWatchedTask& watched, std::optional<std::uint32_t> exitCode);
    void Restart(TWatchedTask& watched);
    void Unwatch(const TWatchedTask& watched);
    // Milliseconds until the earliest waiting restart; INFINITE when none waits.
    DWORD NextRestartIn() const;
    // Publishes what the tip shows and the menu acts on: the earliest waiting restart; else the task at
    // hand's state, or after the last task how many programs are watched. Returns as ShowState.
    TMenuAction ShowWatch();
    TRunState ShownState() const;
    // A menu action and the place it was asked for.
    struct TAsked {
        std::int32_t Place = NoTask;
        TMenuAction Action = TMenuAction::None;
    };
    // After the last task: waits while anything is watched, until Stop watching, Exit or the session's end.
    void WatchUntilDone();
    // The empty line and "Task->Name=" before lines about a task other than the one the log showed last.
    void LogTask(const TStartupTask& task);

    std::vector<std::unique_ptr<TWatchedTask>> FWatched;
    std::unique_ptr<TProgramWatch> FWatch;
    bool FWatchStopped = false;             // Stop watching: no program is watched any more
    bool FAfterTasks = false;               // every task is handled; only watching goes on
    const TStartupTask* FCurrent = nullptr; // the task RunTask handles
    const TStartupTask* FLogged = nullptr;  // the task the log's last "Task->Name=" names
    TRunState FTaskState;                   // the task at hand's state as ShowState last had it
    std::int32_t FShown = NoTask;           // the place the published state names
    TAsked FDropped;                        // an action for what the tip showed before it changed

    std::int32_t FFirstPlace = 0;    // place of TaskList's first task: as many are handled
    std::int32_t FAtHand = NoTask;   // place of the task whose waits menu actions act on
    std::int32_t FStartNow = NoTask; // place of the task that starts without its own waits
    bool FBeforeTasks = false;       // in the waits before the first task: Skip lets them go on
    TRunPhase FWaitPhase = TRunPhase::Idle;
    DWORD FWaitDue = 0; // GetTickCount() at which the running delay ends
    std::int32_t FFailures = 0;
    TRunReport FReport;
    std::unique_ptr<TWindowHold> FHold;     // made for the first task that holds its windows
    std::unique_ptr<TMeasuring> FMeasuring; // made at the first launch of a run with Measure
    DWORD FRunBegan = 0;                    // GetTickCount() when the run began
    DWORD FLastLaunch = 0;                  // GetTickCount() after the last start call that succeeded
    bool FLaunched = false;                 // a task has been started
    std::int64_t FSettled = NotSettled;     // the run's settled figure, once seen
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

// Launcher helpers shared by its files: whether StopEvent is set; a log line "<prefix><code>: <system
// text>"; the local time as the run report writes it.
bool StopSignalled();
void LogSystemError(const char* prefix, DWORD code);
std::string LocalTimeText();

// Creates the task's process with its priority, show state and working folder; false with the last
// error set when it cannot.
bool CreateTaskProcess(const TStartupTask& task, PROCESS_INFORMATION& info);

// Milliseconds for a task's wait after the start: no limit for a negative value.
DWORD WaitTimeoutMs(std::int32_t waitTimeout);
// The fallback of a delay: one second longer than its timer.
DWORD DelayFallbackMs(std::int64_t seconds);
