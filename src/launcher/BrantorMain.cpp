#include "launcher/BrantorMain.h"

#include "Guards.h"
#include "config/Format.h"
#include "config/GateValues.h"
#include "launcher/CommandLine.h"
#include "launcher/Measuring.h"
#include "launcher/ProgramWatch.h"
#include "launcher/ReadinessGates.h"
#include "launcher/RunStatus.h"
#include "launcher/WindowHold.h"
#include "log/guLog.h"
#include "startup/Adoption.h"
#include "ui/MainWindow.h"
#include "ui/TrayIconTools.h"

#include <algorithm>
#include <new>
#include <optional>
#include <string>

TProcessLauncherThread* LauncherThread = nullptr;

namespace {

// The summary balloon needs the icon: the end of a run with failures waits this long (Exit cuts it).
constexpr DWORD SummaryBalloonHoldMs = 10000;
// How often the tip's count of running holds is brought up to date.
constexpr DWORD HoldTipPeriodMs = 250;

// The control window that learns of the launcher's state; MainWindow is written before ReadyEvent is
// set, so it is read only after that.
HWND StateWindow() {
    const bool ready = ReadyEvent != nullptr && WaitForSingleObject(ReadyEvent, 0) == WAIT_OBJECT_0;
    return ready ? MainWindow : nullptr;
}

// What a shell result of 32 or less means: the low ones share their meaning with system error codes.
std::string ShellResultText(UINT_PTR code) {
    if (code == 2 || code == 3 || code == 5 || code == 8)
        return SystemText(static_cast<DWORD>(code));
    return "The shell could not open it";
}

// [Config] Measure: the seconds each started program is measured; 0 when nothing is.
std::int32_t MeasureSecondsOf(const TStartupTaskList& list) {
    return std::clamp(list.Measure, 0, LongestMeasureSeconds);
}

// HoldShowWindow: the seconds for which the task's windows are held; 0 when there is nothing to hold.
std::int32_t HoldSecondsOf(const TStartupTask& task) {
    const std::int32_t seconds = std::min(task.Options().HoldShowWindow, LongestHoldSeconds);
    return seconds > 0 && HoldCommandOf(task.ShowWindow) ? seconds : 0;
}

// Process creation rejects an empty directory text; no directory means the launcher's own.
const char* DirectoryOrNull(const std::string& directory) {
    return directory.empty() ? nullptr : directory.c_str();
}

void LogWaitTimeout(const TStartupTask& task) {
    WriteLog({"Launcher: Task->", KeyName(&TStartupTask::WaitTimeout), "->", task.WaitTimeout});
}

DWORD MillisecondsOf(std::int64_t seconds) {
    return static_cast<DWORD>(std::clamp<std::int64_t>(seconds * 1000, 0, LongestFiniteWait));
}

// What is left of a wait of milliseconds that began at the tick began.
DWORD Remaining(DWORD milliseconds, DWORD began) {
    if (milliseconds == INFINITE)
        return INFINITE;
    const DWORD waited = GetTickCount() - began;
    return waited >= milliseconds ? 0 : milliseconds - waited;
}

} // namespace

std::string DescribeCurrentFailure() {
    try {
        throw;
    } catch (const EBrantorError& error) {
        return Joined({error.Kind(), ": ", error.what()});
    } catch (const std::bad_alloc&) {
        return "EOutOfMemory: Out of memory";
    } catch (const std::exception& error) {
        return Joined({"Exception: ", error.what()});
    } catch (...) {
        return "Exception: unknown";
    }
}

bool StopSignalled() {
    return WaitForSingleObject(StopEvent, 0) == WAIT_OBJECT_0;
}

void LogSystemError(const char* prefix, DWORD code) {
    WriteLog({prefix, code, ": ", SystemText(code)});
}

std::string LocalTimeText() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return ReportTime(now);
}

bool CreateTaskProcess(const TStartupTask& task, PROCESS_INFORMATION& info) {
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = static_cast<WORD>(TProcessLauncherThread::ShowCommandOf(task.ShowWindow));
    std::string commandLine = task.CmdLine; // CreateProcessA may write into its command line
    // No security attributes: started programs get the launcher's default security, not a null DACL.
    return CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE,
                          TProcessLauncherThread::PriorityClassOf(task.Priority), nullptr,
                          DirectoryOrNull(task.WorkingDir), &startup, &info) != FALSE;
}

DWORD WaitTimeoutMs(std::int32_t waitTimeout) {
    if (waitTimeout < 0)
        return INFINITE;
    return static_cast<DWORD>(std::min<std::int64_t>(std::int64_t{waitTimeout} * 1000, LongestFiniteWait));
}

DWORD DelayFallbackMs(std::int64_t seconds) {
    // Wide arithmetic: a 32-bit product would wrap into a short wait for very long delays.
    constexpr std::int64_t longest = LongestFiniteWait;
    if (seconds >= longest / 1000)
        return LongestFiniteWait;
    return static_cast<DWORD>(std::min<std::int64_t>((seconds + 1) * 1000, longest));
}

// ---- TProcessLauncherThread -------------------------------------------------------------------

TProcessLauncherThread::TProcessLauncherThread(const std::string& fileName) : FileName(fileName) {
    TaskList = std::make_unique<TStartupTaskList>(FileName);
    LauncherStatus().Reset();
    FReport.File = FileName;
    for (std::int32_t i = 0; i < TaskList->TaskCount(); ++i) {
        const TStartupTask& task = *TaskList->Tasks(i);
        TReportTask record;
        record.Name = task.Name;
        record.CmdLine = task.CmdLine;
        record.Result = task.Enabled ? TTaskResult::NotStarted : TTaskResult::Disabled;
        FReport.Tasks.push_back(std::move(record));
    }
    ProcessorHistory = std::make_unique<TProcessorHistory>();
    Start();
}

TProcessLauncherThread::~TProcessLauncherThread() {
    // The thread must be gone before the list it reads.
    WaitFor();
}

DWORD TProcessLauncherThread::PriorityClassOf(std::uint8_t priority) {
    return MappedValue<PriorityClasses>(priority);
}

int TProcessLauncherThread::ShowCommandOf(std::int32_t showWindow) {
    return static_cast<int>(MappedValue<ShowCommands>(showWindow));
}

TWaitEnd TProcessLauncherThread::WaitForEither(HANDLE first, DWORD milliseconds) {
    const TWaitEnd end = WaitForEvents(first, milliseconds);
    // Lines about watched programs may have come in between: the task's next lines are headed again.
    if (FCurrent != nullptr)
        LogTask(*FCurrent);
    return end;
}

TWaitEnd TProcessLauncherThread::WaitForEvents(HANDLE first, DWORD milliseconds) {
    // The first signalled handle wins, so every wait lists the stop event second and the menu third. A
    // wait for the time alone leaves first out. Watched programs come last: their ends and restarts are
    // handled inside whatever wait the launcher is in.
    enum TRole { First, Stop, Action, ProgramEnded, Resumed };
    const DWORD began = GetTickCount();
    for (;;) {
        if (FAfterTasks && FWatched.empty())
            return TWaitEnd::TimedOut;
        const DWORD left = Remaining(milliseconds, began);
        HANDLE handles[5];
        TRole roles[5];
        DWORD count = 0;
        const auto add = [&](HANDLE handle, TRole role) {
            if (handle != nullptr) {
                handles[count] = handle;
                roles[count++] = role;
            }
        };
        add(first, First);
        add(StopEvent, Stop);
        add(ActionEvent, Action);
        DWORD wait = left;
        bool restartDue = false;
        if (FWatch) {
            add(FWatch->EndedEvent(), ProgramEnded);
            // A paused launcher holds its restarts, and learns of the Resume that lets them go.
            if (const DWORD restartIn = NextRestartIn(); restartIn != INFINITE && !LaunchingRuns()) {
                if (first != RunEvent)
                    add(RunEvent, Resumed);
            } else if (restartIn != INFINITE && (left == INFINITE || restartIn <= left)) {
                wait = restartIn;
                restartDue = true;
            }
        }
        const DWORD result = WaitForMultipleObjects(count, handles, FALSE, wait);
        if (result == WAIT_TIMEOUT && restartDue) {
            RestartsDue();
            continue;
        }
        if (result == WAIT_TIMEOUT)
            return TWaitEnd::TimedOut;
        if (result >= WAIT_OBJECT_0 + count)
            return TWaitEnd::Ended;
        switch (roles[result - WAIT_OBJECT_0]) {
        case First:
            return TWaitEnd::Done;
        case Stop:
            return TWaitEnd::Ended;
        case ProgramEnded:
            ProgramsEnded();
            continue;
        case Resumed:
            continue;
        case Action:
            break;
        }
        if (LauncherStatus().TakeStopWatching())
            StopWatching();
        // An action kept from what the tip showed before, and the one for what it shows now. Each acts on a
        // waiting restart at once, or ends the wait of the task at hand.
        const TAsked asked[2] = {
            std::exchange(FDropped, TAsked{}),
            {FShown, FShown != NoTask ? LauncherStatus().Take(FShown) : TMenuAction::None}};
        std::optional<TWaitEnd> end;
        for (const TAsked& one : asked)
            if (!ActOnRestart(one.Place, one.Action) && one.Place == FAtHand && FAtHand != NoTask &&
                one.Action != TMenuAction::None)
                end = one.Action == TMenuAction::StartNow ? TWaitEnd::StartNow : TWaitEnd::Skip;
        if (end)
            return *end;
    }
}

TWaitEnd TProcessLauncherThread::WaitForStart(HANDLE first, DWORD milliseconds) {
    const DWORD began = GetTickCount();
    for (;;) {
        const TWaitEnd end = WaitForEither(first, Remaining(milliseconds, began));
        if (end != TWaitEnd::Skip || !FBeforeTasks)
            return end;
        SkipBeforeTasks();
    }
}

void TProcessLauncherThread::SkipBeforeTasks() {
    SkipByMenu(FAtHand);
    FAtHand = TaskAtHand();
    ShowWait(FWaitPhase);
}

bool TProcessLauncherThread::WaitForReady() {
    return WaitForEither(ReadyEvent, INFINITE) == TWaitEnd::Done;
}

TWaitEnd TProcessLauncherThread::WaitForRun() {
    TWaitEnd end = WaitForStart(RunEvent, 0);
    if (end == TWaitEnd::TimedOut) {
        // Paused: only now is there something to show and to count.
        const DWORD began = GetTickCount();
        ProcessorHistory->Paused();
        ShowWait(TRunPhase::Held);
        end = WaitForStart(RunEvent, INFINITE);
        AddWait("pause", began);
    }
    return end == TWaitEnd::TimedOut ? TWaitEnd::Ended : end;
}

bool TProcessLauncherThread::ArmTimer(std::int64_t seconds) {
    if (!Timer.Valid()) {
        Timer = THandleGuard(CreateWaitableTimerA(nullptr, TRUE, nullptr));
        if (!Timer.Valid()) {
            LogSystemError("Launcher: CreateWaitableTimer->Error ", GetLastError());
            return false;
        }
    }
    DueTime = seconds * -10000000LL;
    LARGE_INTEGER due;
    due.QuadPart = DueTime;
    if (!SetWaitableTimer(Timer.Get(), &due, 0, nullptr, nullptr, FALSE)) {
        LogSystemError("Launcher: SetWaitableTimer->Error ", GetLastError());
        return false;
    }
    return true;
}

TWaitEnd TProcessLauncherThread::Delay(std::int64_t seconds, const char* what) {
    TScopeExit closeTimer([this] { Timer.Close(); });
    const bool armed = ArmTimer(seconds);
    const DWORD began = GetTickCount();
    FWaitDue = began + MillisecondsOf(seconds);
    ShowWait(TRunPhase::Countdown);
    TWaitEnd end = WaitForStart(Timer.Get(), DelayFallbackMs(seconds));
    // Without a timer the fallback time-out alone measures the delay; Exit and the menu still cut it short.
    // An armed timer that has not fired by then counts as a failed wait.
    if (end == TWaitEnd::TimedOut)
        end = armed ? TWaitEnd::Ended : TWaitEnd::Done;
    AddWait(what, began);
    return end;
}

std::int32_t TProcessLauncherThread::TaskAtHand() const {
    for (std::int32_t place = FFirstPlace; place < EndPlace(); ++place)
        if (TaskAt(place).Enabled && !SkippedByMenu(place))
            return place;
    return NoTask;
}

const TStartupTask& TProcessLauncherThread::TaskAt(std::int32_t place) const {
    return *TaskList->Tasks(place - FFirstPlace);
}

void TProcessLauncherThread::TakeFirstOff() {
    TaskList->Delete(0);
    ++FFirstPlace;
}

TMenuAction TProcessLauncherThread::ShowState(const TRunState& state) {
    FTaskState = state;
    return ShowWatch();
}

TMenuAction TProcessLauncherThread::ShowWatch() {
    const TRunState state = ShownState();
    // An action asked for what the tip showed until now is kept for it, not lost with the change.
    const TMenuAction dropped = LauncherStatus().Publish(state, StateWindow(), WM_LAUNCHERSTATE);
    if (dropped != TMenuAction::None)
        FDropped = {FShown, dropped};
    FShown = state.Task;
    return dropped;
}

void TProcessLauncherThread::ShowWait(TRunPhase phase) {
    FWaitPhase = phase;
    TRunState state;
    if (FAtHand != NoTask) {
        const TStartupTask& task = TaskAt(FAtHand);
        state.Phase = phase;
        state.Task = FAtHand;
        state.TaskName = task.Name;
        state.DueTick = FWaitDue;
        // Before the first task the countdown runs to the start: the run's wait, then the task's own.
        if (FBeforeTasks && task.StartDelay > 0)
            state.DueTick += MillisecondsOf(task.StartDelay);
    }
    ShowState(state);
}

void TProcessLauncherThread::SkipByMenu(std::int32_t place) {
    FReport.Tasks[place].Result = TTaskResult::SkippedByMenu;
}

void TProcessLauncherThread::AddWait(const char* what, DWORD since) {
    if (FAtHand != NoTask)
        FReport.Tasks[FAtHand].Waits.push_back({what, (GetTickCount() - since) / 1000.0});
}

void TProcessLauncherThread::Failed(const TStartupTask& task, const std::string& what) {
    ++FFailures;
    if (TaskList->NotifyFailures)
        LauncherStatus().QueueBalloon(Joined({task.Name, ": ", what}), StateWindow(), WM_LAUNCHERSTATE);
}

void TProcessLauncherThread::GuardAdopted() {
    const std::vector<std::string> backOn = GuardAdoptedItems(*TaskList);
    if (!TaskList->NotifyFailures || backOn.empty())
        return;
    std::string names;
    for (const std::string& name : backOn)
        names += Joined({names.empty() ? "" : ", ", name});
    LauncherStatus().QueueBalloon(Joined({"Switched themselves back on, now off again: ", names}),
                                  StateWindow(), WM_LAUNCHERSTATE);
}

void TProcessLauncherThread::Run() {
    // However the work ends - done, stopped, or by an exception - the program must learn of it, and the
    // log must not look like that of a clean run; nothing escapes to the thread wrapper, which tells no one.
    bool failed = false;
    std::string failure;
    try {
        FReport.Began = LocalTimeText();
        FRunBegan = GetTickCount();
        if (TaskList->Protocol)
            OpenAppLog();
        WriteLog("");
        WriteLog("Launcher: initialized");
        RunTasks();
        WaitForHolds();
        WatchUntilDone();
        // The holds of the restarts that came while watching.
        WaitForHolds();
        EndHolds();
    } catch (...) {
        failed = true;
        try {
            failure = DescribeCurrentFailure();
        } catch (...) {
            // Out of memory for the text: the run still ends as aborted.
        }
    }
    Finalize(failed, failure);
}

void TProcessLauncherThread::Finalize(bool failed, const std::string& failure) noexcept {
    try {
        const bool aborted = failed || StopSignalled();
        try {
            FinishRun();
        } catch (...) {
            // The report and the balloons are lost alone; the run's last lines still come.
        }
        if (aborted)
            WriteLog("Launcher: processing aborted!");
        if (!failure.empty())
            WriteLog({"Launcher: ", failure});
        WriteLog("Launcher: finalized");
    } catch (...) {
        // Out of memory for a line: the stop signal matters more than the line.
    }
    SetEvent(StopEvent);
}

void TProcessLauncherThread::FinishRun() {
    const bool stopped = StopSignalled();
    EndMeasuring();
    if (const std::int32_t seconds = MeasureSecondsOf(*TaskList); seconds > 0)
        FReport.Figures = TRunFigures{seconds, FRunBegan, FLaunched ? FLastLaunch - FRunBegan : 0, FSettled};
    // Watching ends with the run; the watched programs run on.
    FWatch.reset();
    FWatched.clear();
    LauncherStatus().SetWatched(0);
    FAtHand = NoTask;
    ShowState(TRunState{});
    if (FFailures > 0 && TaskList->NotifyFailures) {
        const std::string summary =
            Joined({FFailures, " of ", FReport.Tasks.size(), " tasks failed - see the log"});
        LauncherStatus().QueueBalloon(summary, StateWindow(), WM_LAUNCHERSTATE);
        // Only a balloon that can be seen is worth the wait.
        if (!stopped && StateWindow() != nullptr && TrayBalloonsShown())
            WaitForSingleObject(StopEvent, SummaryBalloonHoldMs);
    }
    if (TaskList->RunReport) {
        for (TReportTask& record : FReport.Tasks)
            if (record.Result == TTaskResult::NotStarted && stopped)
                record.Result = TTaskResult::EndedByExit;
        FReport.Ended = LocalTimeText();
        // A report that cannot be written is lost alone; the run is over either way.
        AppendRunReport(RunReportPattern(ModuleFileName()), RunReportJson(FReport));
    }
}

void TProcessLauncherThread::RunTasks() {
    if (!WaitForReady())
        return;
    if (TaskList->PausedOnStart)
        PauseLaunching();
    if (TaskList->TaskCount() <= 0)
        return;
    GuardAdopted();
    FBeforeTasks = true;
    FAtHand = TaskAtHand();
    TWaitEnd end = WaitForRun();
    if (end == TWaitEnd::Ended)
        return;
    if (end != TWaitEnd::StartNow && TaskList->InitialDelay > 0) {
        constexpr const char* key = KeyName(&TStartupTaskList::InitialDelay);
        WriteLog({"Launcher: ", key, "=", TaskList->InitialDelay});
        end = Delay(TaskList->InitialDelay, key);
        if (end == TWaitEnd::Ended)
            return;
    }
    if (end != TWaitEnd::StartNow) {
        end = WaitForRun();
        if (end == TWaitEnd::Ended)
            return;
    }
    if (end == TWaitEnd::StartNow)
        FStartNow = FAtHand;
    FBeforeTasks = false;
    if (MeasureSecondsOf(*TaskList) > 0)
        WriteLog({"Launcher: ", KeyName(&TStartupTaskList::Measure), "=", MeasureSecondsOf(*TaskList)});
    WriteLog({"Launcher: TaskCount=", TaskList->TaskCount()});
    for (;;) {
        const std::int32_t place = FFirstPlace;
        const TStartupTask& task = TaskAt(place);
        if (task.Enabled) {
            RunTask(task, place);
            FCurrent = nullptr;
        } else {
            // A watched task's next lines need their heading again after this one.
            FLogged = nullptr;
            WriteLog("");
            WriteLog({"Launcher: Task->Name=", task.Name, " -> ", KeyName(&TStartupTask::Enabled),
                      "=0 >> Skipped"});
        }
        FAtHand = NoTask;
        TakeFirstOff();
        if (Terminated() || StopSignalled() || TaskList->TaskCount() <= 0)
            return;
    }
}

void TProcessLauncherThread::RunTask(const TStartupTask& task, std::int32_t place) {
    FCurrent = &task;
    FLogged = &task;
    WriteLog("");
    WriteLog({"Launcher: Task->Name=", task.Name});
    WriteLog({"Launcher: Task->", KeyName(&TStartupTask::CmdLine), "=", task.CmdLine});
    constexpr const char* startDelay = KeyName(&TStartupTask::StartDelay);
    WriteLog({"Launcher: Task->", startDelay, "=", task.StartDelay});
    TTaskGates gates(task, *ProcessorHistory,
                     {[](void* self, HANDLE first, DWORD milliseconds) {
                          return static_cast<TProcessLauncherThread*>(self)->WaitForEither(first,
                                                                                           milliseconds);
                      },
                      this});
    for (const std::string& setting : gates.Settings())
        WriteLog({"Launcher: Task->", setting});
    LogRestartSetting(task);
    const char* const skippedLine = "Launcher: Task->Skipped (menu)";
    if (SkippedByMenu(place)) {
        WriteLog(skippedLine);
        return;
    }
    TReportTask& record = FReport.Tasks[place];
    const TTaskOptions& options = task.Options();
    FAtHand = place;
    TWaitEnd end = place == FStartNow ? TWaitEnd::StartNow : TWaitEnd::Done;
    if (end == TWaitEnd::Done && task.StartDelay > 0)
        end = Delay(task.StartDelay, startDelay);
    if (end == TWaitEnd::Done)
        end = WaitForRun();
    if (end == TWaitEnd::Done && !gates.Empty()) {
        bool timedOut = false;
        end = WaitForGates(gates, options.GateTimeout, timedOut);
        if (end == TWaitEnd::Done && timedOut) {
            // A gate that timed out counts among the run's failures, also for the summary.
            Failed(task, Joined({"timed out waiting for ", gates.Awaited()}));
            if (options.OnGateTimeout == 1) {
                WriteLog("Launcher: Task->WaitFor->Skipped");
                record.Result = TTaskResult::GateTimedOut;
                FAtHand = NoTask;
                return;
            }
        }
    }
    if (end == TWaitEnd::Done && IsRunningAlready(task)) {
        record.Result = TTaskResult::AlreadyRunning;
        FAtHand = NoTask;
        return;
    }
    for (std::int32_t tries = 0;;) {
        if (end == TWaitEnd::Ended)
            return;
        // The start is decided here: an action the menu asked for while the wait ended still counts.
        FAtHand = NoTask;
        TRunState starting;
        starting.Phase = TRunPhase::Running;
        starting.TaskName = task.Name;
        starting.WaitSeconds = task.WaitTimeout;
        ShowState(starting);
        const TMenuAction late =
            FDropped.Place == place ? std::exchange(FDropped, TAsked{}).Action : TMenuAction::None;
        if (end == TWaitEnd::Skip || late == TMenuAction::Skip) {
            SkipByMenu(place);
            WriteLog(skippedLine);
            return;
        }
        if (end == TWaitEnd::StartNow || late == TMenuAction::StartNow)
            WriteLog("Launcher: Task->Start now (menu)");
        if (Launch(task, place, record))
            return;
        if (tries >= options.Retries || StopSignalled()) {
            Failed(task, record.ErrorText.empty() ? Joined({"error ", record.ErrorCode}) : record.ErrorText);
            return;
        }
        record.Retries = ++tries;
        WriteLog(
            {"Launcher: Task->Retry ", tries, " of ", options.Retries, " in ", options.RetryDelay, " s"});
        FAtHand = place;
        end = options.RetryDelay > 0 ? Delay(options.RetryDelay, KeyName(&TTaskOptions::RetryDelay))
                                     : TWaitEnd::Done;
        if (end == TWaitEnd::Done)
            end = WaitForRun();
    }
}

bool TProcessLauncherThread::Launch(const TStartupTask& task, std::int32_t place, TReportTask& record) {
    const DWORD timeout = WaitTimeoutMs(task.WaitTimeout);
    const int showCommand = ShowCommandOf(task.ShowWindow);
    if (task.UseShellExec) {
        THandleGuard process;
        UINT_PTR code = 0;
        if (HoldSecondsOf(task) > 0 || MeasureSecondsOf(*TaskList) > 0) {
            // Only a task that holds its windows, or a measured run, asks the shell for the process it
            // starts.
            SHELLEXECUTEINFOA shell = {};
            shell.cbSize = sizeof shell;
            // No box for a failure, as with ShellExecuteA: it would stop the launcher until someone answers.
            shell.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
            shell.lpVerb = "open";
            shell.lpFile = task.CmdLine.c_str();
            shell.lpDirectory = DirectoryOrNull(task.WorkingDir);
            shell.nShow = showCommand;
            const bool opened = ShellExecuteExA(&shell) != FALSE;
            process = THandleGuard(shell.hProcess);
            code = reinterpret_cast<UINT_PTR>(shell.hInstApp);
            // A failure always reads as a shell code (32 or less), a success never does.
            if (opened != (code > 32))
                code = opened ? 33 : 0;
        } else {
            code = reinterpret_cast<UINT_PTR>(ShellExecuteA(nullptr, "open", task.CmdLine.c_str(), nullptr,
                                                            DirectoryOrNull(task.WorkingDir), showCommand));
        }
        if (code <= 32) {
            WriteLog({"Launcher: Task->", KeyName(&TStartupTask::UseShellExec), "->", code});
            record.Result = TTaskResult::Failed;
            record.ErrorCode = static_cast<std::uint32_t>(code);
            record.ErrorText = ShellResultText(code);
            return false;
        }
        const DWORD launched = GetTickCount();
        ProcessorHistory->Started(launched);
        record.Result = TTaskResult::Started;
        record.StartedAt = LocalTimeText();
        WriteLog({"Launcher: Task->", KeyName(&TStartupTask::UseShellExec), "->OK"});
        const DWORD processId = process.Valid() ? ProcessIdOf(process.Get()) : 0;
        HoldWindows(task, place, process.Get(), processId);
        Measure(place, process.Get(), processId, launched);
        LogWaitTimeout(task);
        // A pause that Exit cuts short, as it always was: the shell need not give a process to wait for.
        WaitForEither(nullptr, timeout);
        return true;
    }

    PROCESS_INFORMATION info = {};
    if (!CreateTaskProcess(task, info)) {
        const DWORD error = GetLastError();
        const std::string text = SystemText(error);
        WriteLog({"Launcher: Task->Execute->Error ", error, ": ", text});
        record.Result = TTaskResult::Failed;
        record.ErrorCode = error;
        record.ErrorText = text;
        return false;
    }
    CloseHandle(info.hThread);
    THandleGuard process(info.hProcess);
    const DWORD launched = GetTickCount();
    ProcessorHistory->Started(launched);
    record.Result = TTaskResult::Started;
    record.StartedAt = LocalTimeText();
    record.ProcessId = info.dwProcessId;
    WriteLog("Launcher: Task->Execute->OK");
    HoldWindows(task, place, process.Get(), info.dwProcessId);
    Measure(place, process.Get(), info.dwProcessId, launched);
    if (Watch(task, place, process)) {
        record.StillRunning = true;
        return true;
    }
    LogWaitTimeout(task);
    const TWaitEnd waited = WaitForEither(process.Get(), timeout);
    if (timeout == 0)
        return true;
    DWORD exitCode = 0;
    if (waited == TWaitEnd::Done && GetExitCodeProcess(process.Get(), &exitCode)) {
        record.ExitCode = exitCode;
        if (exitCode != 0)
            Failed(task, Joined({"ended with exit code ", exitCode}));
    } else {
        record.StillRunning = true;
    }
    return true;
}

TWaitEnd TProcessLauncherThread::WaitForGates(TTaskGates& gates, std::int32_t gateTimeout, bool& timedOut) {
    // Only time while launching runs counts: Resume goes on waiting where the pause found it.
    const std::int64_t limit = gateTimeout < 0 ? -1 : std::int64_t{gateTimeout} * 1000;
    const DWORD began = GetTickCount();
    std::string waitedFor;
    for (const std::string& setting : gates.Settings())
        waitedFor += (waitedFor.empty() ? "" : ", ") + setting;
    std::int64_t waited = 0;
    DWORD last = began;
    TRunState held;
    held.Phase = TRunPhase::Held;
    held.Task = FAtHand;
    held.TaskName = FAtHand != NoTask ? std::string(TaskAt(FAtHand).Name) : std::string();
    for (;;) {
        if (WaitForSingleObject(RunEvent, 0) != WAIT_OBJECT_0) {
            const TWaitEnd end = WaitForRun();
            if (end != TWaitEnd::Done)
                return end;
            last = GetTickCount();
        }
        const TGatesCheck check = gates.CheckAll(GetTickCount());
        DWORD now = GetTickCount();
        waited += now - last;
        last = now;
        if (check.Ready) {
            std::uint64_t tenth = 0;
            const std::uint64_t seconds =
                Divide(Divide(static_cast<std::uint64_t>(waited) + 50, 100), 10, &tenth);
            WriteLog({"Launcher: Task->WaitFor->ready after ", seconds, ".", tenth, " s"});
            break;
        }
        // A check cut short by the stop or the menu says nothing about the gates.
        if (IsMenuAction(check.CutShort)) {
            AddWait(waitedFor.c_str(), began);
            return check.CutShort;
        }
        if (StopSignalled())
            return TWaitEnd::Ended;
        if (limit >= 0 && waited >= limit) {
            WriteLog({"Launcher: Task->WaitFor->timed out after ", gateTimeout, " s"});
            timedOut = true;
            break;
        }
        held.WaitsFor = gates.Awaited();
        ShowState(held);
        const DWORD interval = gates.NextCheckMs(GetTickCount());
        const std::int64_t left = limit < 0 ? interval : limit - waited;
        const TWaitEnd end =
            WaitForEither(nullptr, static_cast<DWORD>(std::min<std::int64_t>(interval, left)));
        if (end != TWaitEnd::TimedOut) {
            AddWait(waitedFor.c_str(), began);
            return end;
        }
        now = GetTickCount();
        waited += now - last;
        last = now;
    }
    AddWait(waitedFor.c_str(), began);
    return TWaitEnd::Done;
}

void TProcessLauncherThread::HoldWindows(const TStartupTask& task, std::int32_t place, HANDLE process,
                                         DWORD processId) {
    const std::int32_t seconds = std::min(task.Options().HoldShowWindow, LongestHoldSeconds);
    if (seconds <= 0)
        return;
    constexpr const char* holdKey = KeyName(&TTaskOptions::HoldShowWindow);
    WriteLog({"Launcher: Task->", holdKey, "=", seconds});
    if (HoldSecondsOf(task) == 0) {
        WriteLog({"Launcher: Task->", holdKey, ": nothing to hold for ", KeyName(&TStartupTask::ShowWindow),
                  "=", task.ShowWindow});
        return;
    }
    if (process == nullptr) {
        WriteLog({"Launcher: Task->", holdKey, ": the shell gives no process to follow, nothing is held"});
        return;
    }
    if (processId == 0) {
        WriteLog({"Launcher: Task->", holdKey,
                  ": this Windows cannot name the shell's process (no GetProcessId), nothing can be held"});
        return;
    }
    if (!FHold)
        FHold = std::make_unique<TWindowHold>(StopEvent);
    if (FHold->Add(place, task.ShowWindow, seconds, process, processId))
        FReport.Tasks[place].Held = 0;
}

void TProcessLauncherThread::Measure(std::int32_t place, HANDLE process, DWORD processId, DWORD launched) {
    const std::int32_t seconds = MeasureSecondsOf(*TaskList);
    FLaunched = true;
    FLastLaunch = launched;
    if (seconds <= 0)
        return;
    TTaskFigures figures;
    figures.Launched = launched - FRunBegan;
    if (!FMeasuring)
        FMeasuring = std::make_unique<TMeasuring>(StopEvent, seconds);
    FMeasuring->Launched(launched);
    // Without its id (no GetProcessId) the process cannot be found in the process list.
    if (process != nullptr && processId != 0) {
        if (FMeasuring->Add(place, process, processId, launched))
            figures.Span = std::int64_t{seconds} * 1000;
    }
    FReport.Tasks[place].Figures = figures;
}

void TProcessLauncherThread::EndMeasuring() {
    if (!FMeasuring)
        return;
    // A last look ends the spans that are over with their own figures; only the others are cut.
    const DWORD now = GetTickCount();
    FMeasuring->Look(now);
    FMeasuring->Cut(now);
    FMeasuring->Finish();
    FMeasuring->Join();
    if (const std::optional<DWORD> settled = FMeasuring->SettledAt())
        FSettled = *settled - FRunBegan;
    for (std::size_t place = 0; place < FReport.Tasks.size(); ++place) {
        std::optional<TTaskFigures>& figures = FReport.Tasks[place].Figures;
        if (!figures)
            continue;
        if (std::optional<TTaskFigures> measured = FMeasuring->FiguresOf(static_cast<std::int32_t>(place))) {
            measured->Launched = figures->Launched;
            figures = *measured;
        }
    }
    FMeasuring.reset();
}

void TProcessLauncherThread::WaitForHolds() {
    // The measuring's end is a place of no task: the menu's Skip ends it as it would a task's wait.
    const auto measuringPlace = static_cast<std::int32_t>(FReport.Tasks.size());
    for (;;) {
        if (StopSignalled())
            break;
        const DWORD now = GetTickCount();
        const DWORD measuring = FMeasuring ? FMeasuring->LeftMs(now) : 0;
        if (measuring == 0 && (!FHold || FHold->Running() == 0))
            break;
        TRunState state;
        if (measuring > 0) {
            state.Phase = TRunPhase::Measuring;
            state.Task = measuringPlace;
            state.DueTick = now + measuring;
        } else {
            state.Phase = TRunPhase::Holding;
            state.Holds = FHold->HeldWindows();
        }
        FAtHand = state.Task;
        ShowState(state);
        // The wait also serves the watched programs.
        if (WaitForEither(nullptr, HoldTipPeriodMs) == TWaitEnd::Skip) {
            WriteLog({"Launcher: ", KeyName(&TStartupTaskList::Measure), "->ended (menu)"});
            EndMeasuring();
        }
    }
    FAtHand = NoTask;
    EndMeasuring();
}

void TProcessLauncherThread::EndHolds() {
    if (!FHold)
        return;
    FHold->Finish();
    FHold->Join();
    for (std::size_t place = 0; place < FReport.Tasks.size(); ++place)
        if (FReport.Tasks[place].Held)
            FReport.Tasks[place].Held = FHold->Held(static_cast<std::int32_t>(place));
}

bool TProcessLauncherThread::IsRunningAlready(const TStartupTask& task) {
    const std::string& skipIfRunning = task.Options().SkipIfRunning;
    if (skipIfRunning.empty() || skipIfRunning == "0")
        return false;
    const std::string program = skipIfRunning == "1" ? ProgramFileOf(task.CmdLine) : skipIfRunning;
    std::string why;
    const std::optional<bool> runs = ProgramRuns(program, why);
    if (!runs) {
        // Not knowing is no reason to lose the task.
        WriteLog({"Launcher: Task->", KeyName(&TTaskOptions::SkipIfRunning), "->", why, ", started anyway"});
        return false;
    }
    if (*runs)
        WriteLog({"Launcher: Task->", KeyName(&TTaskOptions::SkipIfRunning), "=", program, " >> Skipped"});
    return *runs;
}

// ---- run control ----------------------------------------------------------------------------

bool StartLauncher() {
    // A missing event would make every wait fail at once: the pump would spin and the launcher stop.
    if (const DWORD error = CreateRunEvents(); error != ERROR_SUCCESS)
        throw EBrantorError("EOSError", Joined({"Cannot create event. ", SystemText(error)}));
    // A failure leaves nothing open behind; without a definition file the events stay, StopEvent set.
    TScopeExit closeEvents([] { CloseRunEvents(); });
    const std::string fileName = ResolveDefinitionFile(ParamStr(GetCommandLineA(), 1), ModuleFileName());
    if (fileName.empty())
        SetEvent(StopEvent);
    else
        LauncherThread = new TProcessLauncherThread(fileName);
    closeEvents.Dismiss();
    return LauncherThread != nullptr;
}

void SignalReady() {
    SetEvent(ReadyEvent);
}

void StopLauncher() {
    if (LauncherThread != nullptr) {
        // Without the stop signal a thread blocked in a wait would hold the join forever.
        SetEvent(StopEvent);
        LauncherThread->Terminate();
        LauncherThread->WaitFor();
        delete LauncherThread;
        LauncherThread = nullptr;
    }
    CloseRunEvents();
}
