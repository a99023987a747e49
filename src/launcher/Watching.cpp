// Watching started programs after their start, and starting them again by their task's Restart rule.
// Everything here runs on the launcher thread, inside its waits: the watch's threads only wait.
#include "Guards.h"
#include "config/Format.h"
#include "launcher/BrantorMain.h"
#include "launcher/ProgramWatch.h"
#include "launcher/ReadinessGates.h"
#include "launcher/RunControl.h"
#include "log/guLog.h"
#include "ui/MainWindow.h"

#include <algorithm>

namespace {

// "0xC0000005" into text: how exit codes that are Windows status values are known.
const char* HexCode(std::uint32_t code, char (&text)[11]) {
    text[0] = '0';
    text[1] = 'x';
    for (int digit = 0; digit < 8; ++digit)
        text[2 + digit] = "0123456789ABCDEF"[(code >> (28 - 4 * digit)) & 15];
    text[10] = 0;
    return text;
}

// The key's name as the log lines say it.
constexpr const char* RestartKey = KeyName(&TTaskOptions::Restart);

void LogCannotWatch(DWORD error) {
    WriteLog({"Launcher: Task->", RestartKey, "->cannot watch: error ", error, ": ", SystemText(error)});
}

// A program that ends because the session ends must not come back: Exit and WM_QUERYENDSESSION set
// StopEvent, and the system says so while it logs off or shuts down. True, logged, when it ends.
bool SessionEnds() {
    if (!StopSignalled() && GetSystemMetrics(SM_SHUTTINGDOWN) == 0)
        return false;
    WriteLog({"Launcher: Task->", RestartKey, "->not while the session ends"});
    return true;
}

} // namespace

void TProcessLauncherThread::LogTask(const TStartupTask& task) {
    if (FLogged == &task)
        return;
    FLogged = &task;
    WriteLog("");
    WriteLog({"Launcher: Task->Name=", task.Name});
}

void TProcessLauncherThread::LogRestartSetting(const TStartupTask& task) {
    // Only a task that is watched, or meant to be, says so: "no", the default, is as if absent.
    const std::string& value = task.Options().Restart;
    const std::optional<TRestartRule> rule = RestartRuleOf(value);
    if (!rule) {
        WriteLog({"Launcher: Task->", RestartKey, "=", value,
                  " >> no rule (no, on-failure, always): not watched"});
        return;
    }
    if (*rule == TRestartRule::No)
        return;
    WriteLog({"Launcher: Task->", RestartKey, "=", value});
    if (task.UseShellExec)
        WriteLog({"Launcher: Task->", RestartKey, "->does nothing with ",
                  KeyName(&TStartupTask::UseShellExec), "=1"});
    else if (task.WaitTimeout != 0)
        WriteLog({"Launcher: Task->", KeyName(&TStartupTask::WaitTimeout), "->does nothing with ", RestartKey,
                  ": the watch waits for the end"});
}

bool TProcessLauncherThread::Watch(const TStartupTask& task, std::int32_t place, THandleGuard& process) {
    const std::optional<TRestartRule> rule = RestartRuleOf(task.Options().Restart);
    if (!rule || *rule == TRestartRule::No)
        return false;
    if (FWatchStopped) {
        WriteLog({"Launcher: Task->", RestartKey, "->not watched (Stop watching)"});
        return true;
    }
    FReport.Tasks[place].Watched = true;
    DWORD error = ERROR_SUCCESS;
    try {
        if (!FWatch)
            FWatch = std::make_unique<TProgramWatch>();
    } catch (const EBrantorError&) {
        error = GetLastError(); // the watch's event could not be made: the log line says why
    }
    const TTaskOptions& options = task.Options();
    auto watched = std::make_unique<TWatchedTask>(
        TWatchedTask{task, place, *rule, TRestartHistory(options.RestartDelay, options.RestartLimit), false,
                     0, std::nullopt});
    watched->History.Started(GetTickCount());
    if (!FWatch || !FWatch->Add(place, std::move(process), error)) {
        LogCannotWatch(error);
        return true;
    }
    // The log goes on about the same task: no new heading for its copy.
    if (FLogged == &task)
        FLogged = &watched->Task;
    FWatched.push_back(std::move(watched));
    LauncherStatus().SetWatched(FWatched.size());
    return true;
}

void TProcessLauncherThread::ProgramsEnded() {
    for (const TProgramWatch::TEnded& end : FWatch->TakeEnded()) {
        const auto found = std::find_if(FWatched.begin(), FWatched.end(),
                                        [&](const auto& watched) { return watched->Place == end.Id; });
        if (found == FWatched.end())
            continue;
        TWatchedTask& watched = **found;
        LogTask(watched.Task);
        if (end.Failed) {
            LogCannotWatch(end.Error);
            Unwatch(watched);
            continue;
        }
        char hex[11];
        WriteLog({"Launcher: Task->ended with ", end.ExitCode, " (", HexCode(end.ExitCode, hex), ")"});
        TReportTask& record = FReport.Tasks[watched.Place];
        record.ExitCode = end.ExitCode;
        record.StillRunning = false;
        if (!RestartWanted(watched.Rule, end.ExitCode)) {
            WriteLog({"Launcher: Task->", RestartKey, "->not needed (exit code ", end.ExitCode, ")"});
            Unwatch(watched);
            continue;
        }
        AfterEnd(watched, end.ExitCode);
    }
}

void TProcessLauncherThread::AfterEnd(TWatchedTask& watched, std::optional<std::uint32_t> exitCode) {
    if (SessionEnds()) {
        Unwatch(watched);
        return;
    }
    const DWORD now = GetTickCount();
    const TRestartHistory::TNext next = watched.History.Ended(now);
    if (next.GiveUp) {
        const std::string text = Joined({"given up after ", watched.History.Limit(), " restarts this hour"});
        WriteLog({"Launcher: Task->", RestartKey, "->", text});
        Failed(watched.Task, Joined({RestartKey, " ", text}));
        Unwatch(watched);
        return;
    }
    const std::string of = watched.History.Limit() > 0 ? Joined({" of ", watched.History.Limit()}) : "";
    WriteLog(
        {"Launcher: Task->", RestartKey, " in ", next.Seconds, " s (", next.ThisHour, of, " this hour)"});
    watched.Waiting = true;
    watched.DueTick = now + static_cast<DWORD>(next.Seconds) * 1000;
    watched.EndedWith = exitCode;
    ShowWatch();
}

DWORD TProcessLauncherThread::NextRestartIn() const {
    const DWORD now = GetTickCount();
    DWORD next = INFINITE;
    for (const auto& watched : FWatched)
        if (watched->Waiting) {
            const auto left = static_cast<std::int32_t>(watched->DueTick - now);
            next = std::min<DWORD>(next, left <= 0 ? 0 : static_cast<DWORD>(left));
        }
    return next;
}

void TProcessLauncherThread::RestartsDue() {
    if (!LaunchingRuns())
        return;
    // A restart may end the watch of its task (and so change the list): one at a time, looked up anew.
    for (;;) {
        const DWORD now = GetTickCount();
        const auto due = std::find_if(FWatched.begin(), FWatched.end(), [&](const auto& watched) {
            return watched->Waiting && static_cast<std::int32_t>(now - watched->DueTick) >= 0;
        });
        if (due == FWatched.end())
            break;
        Restart(**due);
    }
}

void TProcessLauncherThread::Restart(TWatchedTask& watched) {
    LogTask(watched.Task);
    watched.Waiting = false;
    // The delay may have run into the session's end: checked again now.
    if (SessionEnds()) {
        Unwatch(watched);
        return;
    }
    TReportTask& record = FReport.Tasks[watched.Place];
    record.Restarts.push_back({LocalTimeText(), watched.EndedWith});
    const DWORD now = GetTickCount();
    watched.History.Restarted(now);
    PROCESS_INFORMATION info = {};
    if (!CreateTaskProcess(watched.Task, info)) {
        LogSystemError("Launcher: Task->Execute->Error ", GetLastError());
        AfterEnd(watched, std::nullopt);
        return;
    }
    CloseHandle(info.hThread);
    THandleGuard process(info.hProcess);
    ProcessorHistory->Started(now);
    record.ProcessId = info.dwProcessId;
    record.ExitCode.reset();
    record.StillRunning = true;
    WriteLog("Launcher: Task->Execute->OK");
    HoldWindows(watched.Task, watched.Place, process.Get(), info.dwProcessId);
    DWORD error = ERROR_SUCCESS;
    if (!FWatch->Add(watched.Place, std::move(process), error)) {
        LogCannotWatch(error);
        Unwatch(watched);
        return;
    }
    ShowWatch();
}

void TProcessLauncherThread::Unwatch(const TWatchedTask& watched) {
    if (FLogged == &watched.Task)
        FLogged = nullptr;
    std::erase_if(FWatched, [&](const auto& entry) { return entry.get() == &watched; });
    LauncherStatus().SetWatched(FWatched.size());
    ShowWatch();
}

void TProcessLauncherThread::StopWatching() {
    WriteLog("Launcher: Stop watching (menu)");
    FWatchStopped = true;
    FWatch.reset();
    FWatched.clear();
    FLogged = FCurrent;
    LauncherStatus().SetWatched(0);
    ShowWatch();
}

bool TProcessLauncherThread::ActOnRestart(std::int32_t place, TMenuAction action) {
    const auto found = std::find_if(FWatched.begin(), FWatched.end(),
                                    [&](const auto& watched) { return watched->Place == place; });
    if (found == FWatched.end() || !(*found)->Waiting || action == TMenuAction::None)
        return false;
    TWatchedTask& watched = **found;
    LogTask(watched.Task);
    if (action == TMenuAction::Skip) {
        WriteLog("Launcher: Task->Skipped (menu)");
        Unwatch(watched);
    } else {
        WriteLog("Launcher: Task->Start now (menu)");
        Restart(watched);
    }
    return true;
}

TRunState TProcessLauncherThread::ShownState() const {
    // A waiting restart comes before the task at hand in the tip and for the menu: a watched program is
    // down until it comes.
    const TWatchedTask* next = nullptr;
    for (const auto& watched : FWatched)
        if (watched->Waiting &&
            (next == nullptr || static_cast<std::int32_t>(watched->DueTick - next->DueTick) < 0))
            next = watched.get();
    TRunState state;
    if (next != nullptr) {
        state.Phase = TRunPhase::Countdown;
        state.Task = next->Place;
        state.TaskName = next->Task.Name;
        state.DueTick = next->DueTick;
    } else if (!FWatched.empty() && (FAfterTasks || FTaskState.Phase == TRunPhase::Holding)) {
        // A hold beside the watch: the tip names the watch, which outlasts every hold and which Stop
        // watching ends, so a restart's hold does not turn it back and forth.
        state.Phase = TRunPhase::Watching;
        state.Watched = FWatched.size();
    } else if (!FAfterTasks) {
        state = FTaskState;
    }
    return state;
}

void TProcessLauncherThread::WatchUntilDone() {
    if (FWatched.empty() || StopSignalled() || Terminated())
        return;
    FAfterTasks = true;
    FCurrent = nullptr;
    ShowWatch();
    WaitForEither(nullptr, INFINITE);
    // The watch is over: the holds of its restarts that still run are waited for in their own time, not
    // by waits that end at once because nothing is watched.
    FAfterTasks = false;
}
