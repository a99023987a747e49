#include "launcher/BrantorMain.h"

#include "Guards.h"
#include "config/Format.h"
#include "log/guLog.h"

#include <algorithm>
#include <new>
#include <string>

TProcessLauncherThread* LauncherThread = nullptr;

namespace {

// The first signalled handle wins, so every wait lists the stop event second.
DWORD WaitForEither(HANDLE first, DWORD milliseconds) {
    const HANDLE handles[2] = {first, StopEvent};
    return WaitForMultipleObjects(2, handles, FALSE, milliseconds);
}

bool StopSignalled() {
    return WaitForSingleObject(StopEvent, 0) == WAIT_OBJECT_0;
}

// The system's text for an error code, without its trailing line break and full stop.
std::string SystemErrorText(DWORD code) {
    char buffer[256] = {};
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                      FORMAT_MESSAGE_ARGUMENT_ARRAY,
                                  nullptr, code, 0, buffer, sizeof(buffer), nullptr);
    std::string text(buffer, std::min<DWORD>(length, sizeof(buffer)));
    while (!text.empty() && (static_cast<unsigned char>(text.back()) <= ' ' || text.back() == '.'))
        text.pop_back();
    return text;
}

// Process creation rejects an empty directory text; no directory means the launcher's own.
const char* DirectoryOrNull(const std::string& directory) {
    return directory.empty() ? nullptr : directory.c_str();
}

std::string ExeFolder(const std::string& exePath) {
    size_t cut = exePath.find_last_of("\\:");
    return cut == std::string::npos ? std::string() : exePath.substr(0, cut + 1);
}

} // namespace

std::string DescribeFailure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const EBrantorError& error) {
        return std::string(error.Kind()) + ": " + error.what();
    } catch (const std::bad_alloc&) {
        return "EOutOfMemory: Out of memory";
    } catch (const std::exception& error) {
        return std::string("Exception: ") + error.what();
    } catch (...) {
        return "Exception: unknown";
    }
}

std::string ModuleFileName() {
    char buffer[MAX_PATH + 1] = {};
    DWORD length = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    return std::string(buffer, std::min<DWORD>(length, MAX_PATH));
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
    Start();
}

TProcessLauncherThread::~TProcessLauncherThread() {
    // The thread must be gone before the list it reads.
    WaitFor();
    CloseTimer();
}

DWORD TProcessLauncherThread::PriorityClassOf(std::uint8_t priority) {
    return MapValue(PriorityClasses, priority).Mapped;
}

int TProcessLauncherThread::ShowCommandOf(std::int32_t showWindow) {
    return static_cast<int>(MapValue(ShowCommands, showWindow).Mapped);
}

bool TProcessLauncherThread::WaitForReady() {
    return WaitForEither(ReadyEvent, INFINITE) == WAIT_OBJECT_0;
}

bool TProcessLauncherThread::WaitForRun() {
    return WaitForEither(RunEvent, INFINITE) == WAIT_OBJECT_0;
}

void TProcessLauncherThread::ArmTimer(std::int64_t seconds) {
    if (Timer == nullptr)
        Timer = CreateWaitableTimerA(nullptr, TRUE, nullptr);
    DueTime = seconds * -10000000LL;
    LARGE_INTEGER due;
    due.QuadPart = DueTime;
    SetWaitableTimer(Timer, &due, 0, nullptr, nullptr, FALSE);
}

void TProcessLauncherThread::CloseTimer() {
    if (Timer != nullptr)
        CloseHandle(Timer);
    Timer = nullptr;
}

bool TProcessLauncherThread::Delay(std::int64_t seconds) {
    struct TimerCloser {
        TProcessLauncherThread* Self;
        ~TimerCloser() { Self->CloseTimer(); }
    } closer{this};
    ArmTimer(seconds);
    return WaitForEither(Timer, DelayFallbackMs(seconds)) == WAIT_OBJECT_0;
}

void TProcessLauncherThread::Run() {
    // However the work ends - done, stopped, or by an exception - the program must learn of it, and the
    // log must not look like that of a clean run; nothing escapes to the thread wrapper, which tells no one.
    std::exception_ptr failure;
    try {
        if (TaskList->Protocol)
            OpenAppLog();
        WriteLog("");
        WriteLog("Launcher: initialized");
        RunTasks();
    } catch (...) {
        failure = std::current_exception();
    }
    Finalize(failure);
}

void TProcessLauncherThread::Finalize(const std::exception_ptr& failure) noexcept {
    try {
        if (failure || StopSignalled())
            WriteLog("Launcher: processing aborted!");
        if (failure)
            WriteLog("Launcher: " + DescribeFailure(failure));
        WriteLog("Launcher: finalized");
    } catch (...) {
        // Out of memory for a line: the stop signal matters more than the line.
    }
    SetEvent(StopEvent);
}

void TProcessLauncherThread::RunTasks() {
    if (!WaitForReady())
        return;
    if (TaskList->PausedOnStart) {
        PauseLaunching();
    }
    if (TaskList->TaskCount() <= 0 || !WaitForRun())
        return;
    if (TaskList->InitialDelay > 0) {
        WriteLog("Launcher: InitialDelay=" + FormatInteger(TaskList->InitialDelay));
        if (!Delay(TaskList->InitialDelay))
            return;
    }
    if (!WaitForRun())
        return;
    WriteLog("Launcher: TaskCount=" + FormatInteger(TaskList->TaskCount()));
    for (;;) {
        const TStartupTask& task = *TaskList->Tasks(0);
        if (task.Enabled) {
            RunTask(task);
        } else {
            WriteLog("");
            WriteLog("Launcher: Task->Name=" + task.Name + " -> Enabled=0 >> Skipped");
        }
        TaskList->Delete(0);
        if (Terminated() || StopSignalled() || TaskList->TaskCount() <= 0)
            return;
    }
}

void TProcessLauncherThread::RunTask(const TStartupTask& task) {
    WriteLog("");
    WriteLog("Launcher: Task->Name=" + task.Name);
    WriteLog("Launcher: Task->CmdLine=" + task.CmdLine);
    WriteLog("Launcher: Task->StartDelay=" + FormatInteger(task.StartDelay));
    if (task.StartDelay > 0 && !Delay(task.StartDelay))
        return;
    if (!WaitForRun())
        return;

    const DWORD timeout = WaitTimeoutMs(task.WaitTimeout);
    const int showCommand = ShowCommandOf(task.ShowWindow);
    if (task.UseShellExec) {
        HINSTANCE result = ShellExecuteA(nullptr, "open", task.CmdLine.c_str(), nullptr,
                                         DirectoryOrNull(task.WorkingDir), showCommand);
        const auto code = reinterpret_cast<UINT_PTR>(result);
        if (code > 32) {
            WriteLog("Launcher: Task->UseShellExec->OK");
            WriteLog("Launcher: Task->WaitTimeout->" + FormatInteger(task.WaitTimeout));
            // The shell gives no process to wait for: this is a pause that Exit cuts short.
            WaitForSingleObject(StopEvent, timeout);
        } else {
            WriteLog("Launcher: Task->UseShellExec->" + FormatInteger(code));
        }
        return;
    }

    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = static_cast<WORD>(showCommand);
    PROCESS_INFORMATION info = {};
    std::string commandLine = task.CmdLine; // CreateProcessA may write into its command line
    // No security attributes: started programs get the launcher's default security, not a null DACL.
    if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, PriorityClassOf(task.Priority),
                        nullptr, DirectoryOrNull(task.WorkingDir), &startup, &info)) {
        const DWORD error = GetLastError();
        WriteLog("Launcher: Task->Execute->Error " + FormatInteger(error) + ": " + SystemErrorText(error));
        return;
    }
    CloseHandle(info.hThread);
    THandleGuard process(info.hProcess);
    WriteLog("Launcher: Task->Execute->OK");
    WriteLog("Launcher: Task->WaitTimeout->" + FormatInteger(task.WaitTimeout));
    WaitForEither(process.Get(), timeout);
}

// ---- run control ----------------------------------------------------------------------------

std::string ParamStr(const std::string& commandLine, int index) {
    const auto at = [&](size_t i) -> unsigned char { return i < commandLine.size() ? commandLine[i] : 0; };
    size_t p = 0;
    for (int current = 0;; ++current) {
        // Blanks and control characters separate; an empty pair of quotes where an argument
        // would begin is skipped.
        for (;;) {
            while (at(p) != 0 && at(p) <= ' ')
                ++p;
            if (at(p) == '"' && at(p + 1) == '"')
                p += 2;
            else
                break;
        }
        std::string argument;
        while (at(p) > ' ') {
            if (at(p) == '"') {
                ++p;
                while (at(p) != 0 && at(p) != '"')
                    argument += static_cast<char>(at(p++));
                if (at(p) != 0)
                    ++p;
            } else {
                argument += static_cast<char>(at(p++));
            }
        }
        if (current == index)
            return argument;
        if (at(p) == 0)
            return std::string();
    }
}

std::string ResolveDefinitionFile(const std::string& argument, const std::string& exePath) {
    if (FileExists(argument))
        return argument;
    std::string prefixed = ExeFolder(exePath) + argument;
    return FileExists(prefixed) ? prefixed : std::string();
}

bool StartLauncher() {
    // A missing event would make every wait fail at once: the pump would spin and the launcher stop.
    if (const DWORD error = CreateRunEvents(); error != ERROR_SUCCESS)
        throw EBrantorError("EOSError", "Cannot create event. " + SystemErrorText(error));
    const std::string fileName = ResolveDefinitionFile(ParamStr(GetCommandLineA(), 1), ModuleFileName());
    if (fileName.empty())
        SetEvent(StopEvent);
    else
        LauncherThread = new TProcessLauncherThread(fileName);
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
