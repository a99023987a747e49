// Process creation on POSIX with the Windows rules the launcher meets: the command line is split as
// Windows programs split it, the program is searched as CreateProcess searches it, and the errors
// are the Windows ones. Priority classes and window show states have no meaning here; they are
// recorded in the model with the rest of the call.
#include "ProgramSearch.h"
#include "kernel_objects.h"
#include "model.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using kernel::Clock;

class ProcessObject : public kernel::Object {
public:
    explicit ProcessObject(pid_t id)
        : Object(kernel::Kind::Process), Id(id), Created(kernel::CreationTimeOf(static_cast<DWORD>(id))) {}
    bool Signalled(Clock::time_point) override { return Ended; }

    const pid_t Id;
    // Read at the start, while the process cannot have been reaped: Windows keeps it after the end too.
    const std::optional<std::uint64_t> Created;
    bool Ended = false;
    DWORD ExitCode = STILL_ACTIVE;
    std::optional<DWORD> TerminateCode;
};

// A process opened by its id: good for its times only.
class OpenedProcessObject : public kernel::Object {
public:
    OpenedProcessObject(pid_t id, std::uint64_t created)
        : Object(kernel::Kind::OpenedProcess), Id(id), Created(created) {}
    bool Waitable() const override { return false; }
    bool Signalled(Clock::time_point) override { return false; }

    const pid_t Id;
    const std::uint64_t Created;
};

// The primary thread of a started process ends with the process.
class PrimaryThreadObject : public kernel::Object {
public:
    explicit PrimaryThreadObject(std::shared_ptr<ProcessObject> process)
        : Object(kernel::Kind::PrimaryThread), Process(std::move(process)) {}
    bool Signalled(Clock::time_point now) override { return Process->Signalled(now); }

    const std::shared_ptr<ProcessObject> Process;
};

// The processes started and not yet reaped, by id: what model::EndProcess may end.
std::map<pid_t, std::weak_ptr<ProcessObject>>& Started() {
    static auto* started = new std::map<pid_t, std::weak_ptr<ProcessObject>>; // reapers outlive exit
    return *started;
}

// Every id CreateProcessA gave since the last model::Reset. Under StateLock().
std::vector<DWORD>& StartedIds() {
    static auto* ids = new std::vector<DWORD>;
    return *ids;
}

void ForgetStartedIds() {
    std::lock_guard guard(kernel::StateLock());
    StartedIds().clear();
}

const bool Registered = (model::AddResetHook(&ForgetStartedIds), true);

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Splits a command line as Windows programs see it: the program name ends at the next quote when it
// starts with one, else at a blank; the other arguments follow the rules of the Microsoft C runtime
// (2n backslashes and a quote: n backslashes and a quote that opens or closes a quoted stretch;
// 2n+1 backslashes and a quote: n backslashes and a literal quote; "" inside a stretch: a quote).
std::vector<std::string> SplitCommandLine(const std::string& line) {
    std::vector<std::string> arguments;
    std::size_t at = 0;
    std::string program;
    if (at < line.size() && line[at] == '"') {
        std::size_t close = line.find('"', at + 1);
        program = line.substr(at + 1, close == std::string::npos ? std::string::npos : close - at - 1);
        at = close == std::string::npos ? line.size() : close + 1;
    } else {
        while (at < line.size() && !IsBlank(line[at]))
            program += line[at++];
    }
    arguments.push_back(program);
    for (;;) {
        while (at < line.size() && IsBlank(line[at]))
            ++at;
        if (at >= line.size())
            break;
        std::string argument;
        bool quoted = false;
        while (at < line.size() && (quoted || !IsBlank(line[at]))) {
            std::size_t backslashes = 0;
            while (at < line.size() && line[at] == '\\') {
                ++backslashes;
                ++at;
            }
            if (at < line.size() && line[at] == '"') {
                argument.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    argument += '"';
                } else if (quoted && at + 1 < line.size() && line[at + 1] == '"') {
                    argument += '"';
                    ++at;
                } else {
                    quoted = !quoted;
                }
                ++at;
            } else {
                argument.append(backslashes, '\\');
                if (at < line.size() && (quoted || !IsBlank(line[at])))
                    argument += line[at++];
            }
        }
        arguments.push_back(argument);
    }
    return arguments;
}

std::string CurrentDirectory() {
    std::vector<char> current(4096);
    return getcwd(current.data(), current.size()) != nullptr ? current.data() : ".";
}

bool IsRegularFile(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// The folders CreateProcessA searches for a bare name, in Windows form: the application's folder, the
// current folder, then PATH, which holds the host's system folders.
std::vector<std::string> SearchFolders() {
    std::vector<std::string> folders;
    char module[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, module, MAX_PATH);
    const std::string application(module, length < MAX_PATH ? length : 0);
    folders.push_back(application.substr(0, application.find_last_of('\\') + 1));
    folders.push_back(model::WindowsPath(CurrentDirectory()));
    const char* path = std::getenv("PATH");
    const std::string list = path != nullptr ? path : "";
    for (std::size_t start = 0; start <= list.size();) {
        std::size_t end = list.find(':', start);
        if (end == std::string::npos)
            end = list.size();
        if (end > start)
            folders.push_back(model::WindowsPath(list.substr(start, end - start)));
        start = end + 1;
    }
    return folders;
}

// The host path of the program of a command line, or the Windows error, by the rule process creation
// follows on Windows (platform/ProgramSearch.h). A file that is not found is opened as the first name
// stands, which tells a missing folder from a missing file.
// An application name is taken as it stands, without a search.
std::optional<std::string> FindProgram(LPCSTR applicationName, const std::string& commandLine, DWORD& error) {
    const std::vector<std::string> names =
        applicationName != nullptr ? std::vector<std::string>{applicationName} : ProgramNames(commandLine);
    if (names.empty() || names.front().empty()) {
        error = ERROR_FILE_NOT_FOUND;
        return std::nullopt;
    }
    auto exists = [](const std::string& path) { return IsRegularFile(model::HostPath(path)); };
    std::optional<std::string> found =
        applicationName != nullptr
            ? (exists(applicationName) ? std::optional<std::string>(applicationName) : std::nullopt)
            : SearchProgram(commandLine, SearchFolders(), exists, true);
    if (found) {
        std::string program = model::HostPath(*found);
        // Windows has no right to execute: a file it cannot load is no program to it.
        if (access(program.c_str(), X_OK) != 0) {
            error = ERROR_BAD_EXE_FORMAT;
            return std::nullopt;
        }
        return program;
    }
    const std::string direct = model::HostPath(names.front());
    const bool hasFolder = names.front().find_first_of("\\/:") != std::string::npos;
    struct stat status {};
    if (stat(direct.c_str(), &status) == 0)
        error = ERROR_ACCESS_DENIED; // a folder or a device
    else
        error = hasFolder ? kernel::ErrorOfErrno(errno, direct) : ERROR_FILE_NOT_FOUND;
    return std::nullopt;
}

// Reaps one child: the exit is seen first without reaping, so that while the state lock is held
// the process id cannot be reused under TerminateProcess.
void Reap(std::shared_ptr<ProcessObject> process) {
    siginfo_t info{};
    int result;
    do
        result = waitid(P_PID, static_cast<id_t>(process->Id), &info, WEXITED | WNOWAIT);
    while (result != 0 && errno == EINTR);
    if (process->Created)
        kernel::ForgetStarter(static_cast<DWORD>(process->Id), *process->Created);
    {
        std::lock_guard guard(kernel::StateLock());
        if (result != 0)
            process->ExitCode = 0; // reaped elsewhere; the code is lost
        else if (info.si_code == CLD_EXITED)
            process->ExitCode = static_cast<DWORD>(info.si_status);
        else if (process->TerminateCode)
            process->ExitCode = *process->TerminateCode;
        else
            process->ExitCode = 128u + static_cast<DWORD>(info.si_status); // ended by a signal
        process->Ended = true;
        Started().erase(process->Id);
        waitpid(process->Id, nullptr, WNOHANG);
    }
    kernel::StateChanged().notify_all();
}

// "A=1\0B=2\0\0" as Windows passes an environment block.
std::vector<std::string> EnvironmentOf(const char* block) {
    std::vector<std::string> variables;
    for (const char* entry = block; *entry != '\0'; entry += variables.back().size() + 1)
        variables.emplace_back(entry);
    return variables;
}

class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&Actions);
        posix_spawnattr_init(&Attributes);
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&Attributes, &none);
        posix_spawnattr_setsigdefault(&Attributes, &all);
        posix_spawnattr_setflags(&Attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnSetup() {
        posix_spawnattr_destroy(&Attributes);
        posix_spawn_file_actions_destroy(&Actions);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t Actions;
    posix_spawnattr_t Attributes;
};

std::vector<char*> PointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

// The boot time and the start in clock ticks after it, from /proc.
std::optional<std::uint64_t> kernel::CreationTimeOf(DWORD id) {
    std::string stat;
    std::getline(std::ifstream("/proc/" + std::to_string(id) + "/stat"), stat);
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    // The start time is the 20th field after the name.
    for (int index = 0; index < 20 && fields >> field; ++index) {
    }
    static const std::uint64_t bootSeconds = [] {
        std::ifstream host("/proc/stat");
        std::string key;
        std::uint64_t value = 0;
        while (host >> key)
            if (key == "btime" && host >> value)
                break;
        return value;
    }();
    constexpr std::uint64_t secondsFrom1601To1970 = 11644473600ull;
    try {
        const std::uint64_t ticks = std::stoull(field);
        const std::uint64_t perSecond = static_cast<std::uint64_t>(sysconf(_SC_CLK_TCK));
        return (bootSeconds + secondsFrom1601To1970) * 10000000ull + ticks * (10000000ull / perSecond);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                    LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCSTR currentDirectory, LPSTARTUPINFOA startupInfo,
                    LPPROCESS_INFORMATION processInformation) {
    model::Record({"CreateProcessA",
                   {creationFlags, startupInfo != nullptr ? startupInfo->dwFlags : 0,
                    startupInfo != nullptr ? startupInfo->wShowWindow : 0, inheritHandles,
                    processAttributes != nullptr, threadAttributes != nullptr},
                   {commandLine != nullptr ? commandLine : "(null)",
                    currentDirectory != nullptr ? currentDirectory : "(null)"},
                   {}});
    if ((applicationName == nullptr && commandLine == nullptr) || startupInfo == nullptr ||
        processInformation == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);

    // Windows rejects an empty directory text just like one that does not exist.
    std::string directory;
    if (currentDirectory != nullptr) {
        directory = model::HostPath(currentDirectory);
        struct stat status {};
        if (directory.empty() || stat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
            return Fail(ERROR_DIRECTORY);
    }

    std::vector<std::string> arguments =
        SplitCommandLine(commandLine != nullptr ? commandLine : applicationName);
    DWORD error = ERROR_SUCCESS;
    std::optional<std::string> program =
        FindProgram(applicationName, commandLine != nullptr ? commandLine : "", error);
    if (!program)
        return Fail(error);

    SpawnSetup setup;
    if (currentDirectory != nullptr)
        posix_spawn_file_actions_addchdir_np(&setup.Actions, directory.c_str());
    if (!inheritHandles) {
        // Windows hands such a child none of our handles: not the pipes that our standard streams may be
        // (a test runner waits for their end), nor any other descriptor.
        posix_spawn_file_actions_addopen(&setup.Actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&setup.Actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&setup.Actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclosefrom_np(&setup.Actions, 3);
    }
    std::vector<std::string> variables;
    if (environment != nullptr)
        variables = EnvironmentOf(static_cast<const char*>(environment));
    std::vector<char*> argv = PointersTo(arguments);
    std::vector<char*> envp = PointersTo(variables);

    pid_t id = 0;
    int result = posix_spawn(&id, program->c_str(), &setup.Actions, &setup.Attributes, argv.data(),
                             environment != nullptr ? envp.data() : environ);
    if (result != 0)
        return Fail(result == ENOEXEC ? ERROR_BAD_EXE_FORMAT : kernel::ErrorOfErrno(result, *program));

    auto process = std::make_shared<ProcessObject>(id);
    if (process->Created)
        kernel::NoteStarter(static_cast<DWORD>(id), *process->Created);
    try {
        {
            std::lock_guard guard(kernel::StateLock());
            Started()[id] = process;
            StartedIds().push_back(static_cast<DWORD>(id));
        }
        std::thread(Reap, process).detach();
    } catch (const std::system_error&) {
        // Without a reaper the handle would never be signalled; end the child rather than leak it.
        {
            std::lock_guard guard(kernel::StateLock());
            Started().erase(id);
        }
        kill(id, SIGKILL);
        waitpid(id, nullptr, 0);
        if (process->Created)
            kernel::ForgetStarter(static_cast<DWORD>(id), *process->Created);
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    processInformation->dwProcessId = static_cast<DWORD>(id);
    processInformation->dwThreadId = static_cast<DWORD>(id); // the main thread's id is the process id
    processInformation->hThread = kernel::Insert(std::make_shared<PrimaryThreadObject>(process));
    processInformation->hProcess = kernel::Insert(std::move(process));
    return TRUE;
}

BOOL GetExitCodeProcess(HANDLE handle, LPDWORD exitCode) {
    auto process = kernel::FindAs<ProcessObject>(handle, kernel::Kind::Process);
    if (!process)
        return Fail(ERROR_INVALID_HANDLE);
    if (exitCode == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard guard(kernel::StateLock());
    *exitCode = process->ExitCode;
    return TRUE;
}

// The process ends with the given code; a process that has already ended is refused as on Windows.
BOOL TerminateProcess(HANDLE handle, UINT exitCode) {
    auto process = kernel::FindAs<ProcessObject>(handle, kernel::Kind::Process);
    if (!process)
        return Fail(ERROR_INVALID_HANDLE);
    std::lock_guard guard(kernel::StateLock());
    if (process->Ended)
        return Fail(ERROR_ACCESS_DENIED);
    process->TerminateCode = exitCode;
    kill(process->Id, SIGKILL);
    return TRUE;
}

HANDLE GetCurrentProcess() {
    return INVALID_HANDLE_VALUE;
}

DWORD GetCurrentProcessId() {
    return static_cast<DWORD>(getpid());
}

// A process that has ended and been reaped is no longer there to open, as on Windows once its last
// handle is closed.
HANDLE OpenProcess(DWORD, BOOL, DWORD processId) {
    const std::optional<std::uint64_t> created =
        processId == 0 ? std::nullopt : kernel::CreationTimeOf(processId);
    if (!created) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return kernel::Insert(std::make_shared<OpenedProcessObject>(static_cast<pid_t>(processId), *created));
}

BOOL GetProcessTimes(HANDLE handle, LPFILETIME creationTime, LPFILETIME exitTime, LPFILETIME kernelTime,
                     LPFILETIME userTime) {
    std::optional<std::uint64_t> created;
    if (auto started = kernel::FindAs<ProcessObject>(handle, kernel::Kind::Process))
        created = started->Created;
    else if (auto opened = kernel::FindAs<OpenedProcessObject>(handle, kernel::Kind::OpenedProcess))
        created = opened->Created;
    else if (handle == GetCurrentProcess())
        created = kernel::CreationTimeOf(GetCurrentProcessId());
    else
        return Fail(ERROR_INVALID_HANDLE);
    if (!created || creationTime == nullptr || exitTime == nullptr || kernelTime == nullptr ||
        userTime == nullptr)
        return Fail(created ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED);
    creationTime->dwLowDateTime = static_cast<DWORD>(*created);
    creationTime->dwHighDateTime = static_cast<DWORD>(*created >> 32);
    *exitTime = *kernelTime = *userTime = FILETIME{0, 0};
    // The host's own times are not modelled here; a test's are, as Windows gives them also after the end.
    const DWORD id = GetProcessId(handle);
    if (const auto times = id != 0 ? kernel::ModelledTimes(id) : std::nullopt) {
        *userTime = FILETIME{static_cast<DWORD>(times->first), static_cast<DWORD>(times->first >> 32)};
        *kernelTime = FILETIME{static_cast<DWORD>(times->second), static_cast<DWORD>(times->second >> 32)};
    }
    return TRUE;
}

DWORD GetProcessId(HANDLE handle) {
    if (auto started = kernel::FindAs<ProcessObject>(handle, kernel::Kind::Process))
        return static_cast<DWORD>(started->Id);
    if (auto opened = kernel::FindAs<OpenedProcessObject>(handle, kernel::Kind::OpenedProcess))
        return static_cast<DWORD>(opened->Id);
    if (handle == GetCurrentProcess())
        return GetCurrentProcessId();
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
}

BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, LPHANDLE target, DWORD, BOOL,
                     DWORD) {
    if (sourceProcess != GetCurrentProcess() || targetProcess != GetCurrentProcess() || target == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    std::shared_ptr<kernel::Object> object = kernel::Find(source);
    if (!object || object->ObjectKind == kernel::Kind::Find)
        return Fail(ERROR_INVALID_HANDLE);
    *target = object->ObjectKind == kernel::Kind::CurrentProcess ? source : kernel::Insert(std::move(object));
    return TRUE;
}

namespace model {

bool EndProcess(DWORD processId, DWORD exitCode) {
    std::lock_guard guard(kernel::StateLock());
    const auto found = Started().find(static_cast<pid_t>(processId));
    const std::shared_ptr<ProcessObject> process = found != Started().end() ? found->second.lock() : nullptr;
    if (!process || process->Ended)
        return false;
    process->TerminateCode = exitCode;
    kill(process->Id, SIGKILL);
    return true;
}

std::vector<DWORD> StartedProcesses() {
    std::lock_guard guard(kernel::StateLock());
    return StartedIds();
}

} // namespace model
