// The model of shell32: the notification area, ShellExecuteA and ShellExecuteExA, and the library with its
// DllGetVersion.
#include "kernel_objects.h"
#include "model_shell.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <strings.h>

namespace model {
namespace {

const HWND InitialTaskbar = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(0x5A000010));
const HMODULE Shell32Module = reinterpret_cast<HMODULE>(static_cast<ULONG_PTR>(0x5E000000));
constexpr HRESULT InvalidArgument = static_cast<HRESULT>(0x80070057);

struct ShellState {
    std::mutex Lock;
    HWND Taskbar = InitialTaskbar;
    std::vector<TrayIcon> Icons;
    std::set<DWORD> FailingMessages;
    ShellLibrary Library = ShellLibrary::Present;
    DWORD Major = 6;
    DWORD Minor = 0;
    int LoadCount = 0;
    INT_PTR ExecuteResult = 42;
    bool GivesProcess = false;
};

ShellState& Shell() {
    static ShellState state;
    return state;
}

// Restores every field to the value its member initializer in ShellState gives, so a field added
// to ShellState needs its default repeated here.
void ResetShell() {
    ShellState& state = Shell();
    std::lock_guard guard(state.Lock);
    state.Taskbar = InitialTaskbar;
    state.Icons.clear();
    state.FailingMessages.clear();
    state.Library = ShellLibrary::Present;
    state.Major = 6;
    state.Minor = 0;
    state.LoadCount = 0;
    state.ExecuteResult = 42;
    state.GivesProcess = false;
}

// The comma expression yields a bool so the hook can be registered from a namespace-scope
// initializer, before any model call runs.
[[maybe_unused]] const bool Registered = (AddResetHook(&ResetShell), true);

std::string Text(LPCSTR text) {
    // A null text must stay distinguishable from an empty one: the launcher passes no directory as null.
    return text != nullptr ? std::string(text) : std::string("(null)");
}

// Turns a handle into a plain integer so it can be kept among a recorded call's numeric arguments.
std::int64_t Value(const void* handle) {
    return static_cast<std::int64_t>(reinterpret_cast<ULONG_PTR>(handle));
}

// The shell reads the tip only as far as the record's size allows.
std::string TipOf(const NOTIFYICONDATAA& data) {
    // Records at least the second version's size may fill the whole szTip array; smaller ones are
    // read for 64 characters at most. The loop also stops at the limit when no terminator is
    // found, so a first-version record holding 70 non-null characters yields only 64.
    std::size_t limit = data.cbSize >= NOTIFYICONDATAA_V2_SIZE ? sizeof(data.szTip) : 64;
    std::size_t length = 0;
    while (length < limit && data.szTip[length] != '\0')
        ++length;
    return std::string(data.szTip, length);
}

HRESULT CALLBACK ModelDllGetVersion(DLLVERSIONINFO* info) {
    // The call is recorded before any check, with -1 standing for a null record, so failing calls
    // show up too.
    Record({"DllGetVersion", {info != nullptr ? static_cast<std::int64_t>(info->cbSize) : -1}, {}, {}});
    ShellState& state = Shell();
    std::lock_guard guard(state.Lock);
    // A forced failure wins over argument checks, so even a null record gets E_FAIL here.
    if (state.Library == ShellLibrary::ExportFails)
        return E_FAIL;
    // The real export checks the size it is given: the plain record or the longer second version.
    if (info == nullptr || (info->cbSize != sizeof(DLLVERSIONINFO) && info->cbSize != 32))
        return InvalidArgument;
    // Major and minor come from SetShellLibraryVersion and are 6 and 0 until it is called.
    info->dwMajorVersion = state.Major;
    info->dwMinorVersion = state.Minor;
    info->dwBuildNumber = 2900;
    info->dwPlatformID = 2;
    return S_OK;
}

bool IsShell32(LPCSTR fileName) {
    return fileName != nullptr &&
           (strcasecmp(fileName, "shell32.dll") == 0 || strcasecmp(fileName, "shell32") == 0);
}

} // namespace

// Messages in this set make Shell_NotifyIconA fail before it looks at the record; inserting twice
// or erasing an absent message changes nothing.
void SetNotifyIconFails(DWORD message, bool fails) {
    ShellState& state = Shell();
    std::lock_guard guard(state.Lock);
    if (fails)
        state.FailingMessages.insert(message);
    else
        state.FailingMessages.erase(message);
}

NOTIFYICONDATAA NotifyIconRecord(const Call& call) {
    NOTIFYICONDATAA data{};
    // Copies no more than the record's size; a shorter byte vector, such as the empty one kept for
    // a null record, leaves the rest zeroed.
    std::memcpy(&data, call.Bytes.data(), std::min(call.Bytes.size(), sizeof(data)));
    return data;
}

std::vector<TrayIcon> TrayIcons() {
    ShellState& state = Shell();
    std::lock_guard guard(state.Lock);
    return state.Icons;
}

HWND DefaultTaskbarWindow() {
    return InitialTaskbar;
}

HWND CurrentTaskbarWindow() {
    ShellState& state = Shell();
    std::lock_guard guard(state.Lock);
    return state.Taskbar;
}

void SetTaskbarWindow(HWND window) {
    ShellState& state = Shell();
    std::lock_guard guard(state.Lock);
    // A different taskbar window drops every icon, while setting the same window keeps them;
    // setting null makes NIM_ADD fail until a window is set again.
    if (window != state.Taskbar)
        state.Icons.clear();
    state.Taskbar = window;
}

void SetShellLibrary(ShellLibrary library) {
    ShellState& state = Shell();
    std::lock_guard guard(state.Lock);
    state.Library = library;
}

void SetShellLibraryVersion(DWORD major, DWORD minor) {
    ShellState& state = Shell();
    std::lock_guard guard(state.Lock);
    state.Major = major;
    state.Minor = minor;
}

int LoadedLibraryCount() {
    ShellState& state = Shell();
    std::lock_guard guard(state.Lock);
    return state.LoadCount;
}

void SetShellExecuteResult(INT_PTR result) {
    ShellState& state = Shell();
    std::lock_guard guard(state.Lock);
    state.ExecuteResult = result;
}

void SetShellExecuteProcess(bool gives) {
    ShellState& state = Shell();
    std::lock_guard guard(state.Lock);
    state.GivesProcess = gives;
}

} // namespace model

BOOL Shell_NotifyIconA(DWORD message, PNOTIFYICONDATAA data) {
    model::Call call{"Shell_NotifyIconA", {message}, {}, {}};
    if (data != nullptr) {
        call.Args.push_back(data->cbSize);
        const auto* bytes = reinterpret_cast<const unsigned char*>(data);
        call.Bytes.assign(bytes, bytes + sizeof(NOTIFYICONDATAA));
    }
    // Recorded before the null check and before any forced failure, so each call appears in the
    // log whatever it returns.
    model::Record(std::move(call));
    if (data == nullptr)
        return FALSE;

    model::ShellState& state = model::Shell();
    std::lock_guard guard(state.Lock);
    // Forced failures are checked before the size, so they apply to records of any size.
    if (state.FailingMessages.count(message) != 0)
        return FALSE;
    // Only the two exact record sizes are accepted; any other size fails without touching the
    // icons.
    if (data->cbSize != NOTIFYICONDATAA_V1_SIZE && data->cbSize != NOTIFYICONDATAA_V2_SIZE)
        return FALSE;
    // An icon is identified by the pair of its window and its id, so one window may own several
    // icons.
    auto icon = std::find_if(state.Icons.begin(), state.Icons.end(), [&](const model::TrayIcon& each) {
        return each.Window == data->hWnd && each.Id == data->uID;
    });
    const bool exists = icon != state.Icons.end();
    switch (message) {
    case NIM_ADD:
        // A duplicate pair fails, as does adding while no taskbar window is set. The icon handle
        // and tip are kept only when their flags are set, otherwise null and empty.
        if (exists || state.Taskbar == nullptr)
            return FALSE;
        state.Icons.push_back({data->hWnd, data->uID, (data->uFlags & NIF_ICON) != 0 ? data->hIcon : nullptr,
                               (data->uFlags & NIF_TIP) != 0 ? model::TipOf(*data) : std::string()});
        return TRUE;
    case NIM_MODIFY:
        if (!exists)
            return FALSE;
        // Only the fields whose flags are set are replaced, so a modify with neither flag succeeds
        // and changes nothing.
        if ((data->uFlags & NIF_ICON) != 0)
            icon->Icon = data->hIcon;
        if ((data->uFlags & NIF_TIP) != 0)
            icon->Tip = model::TipOf(*data);
        return TRUE;
    case NIM_DELETE:
        if (!exists)
            return FALSE;
        state.Icons.erase(icon);
        return TRUE;
    case NIM_SETVERSION:
        // Setting the version changes no state and only reports whether the icon exists.
        return exists ? TRUE : FALSE;
    default:
        return FALSE;
    }
}

HINSTANCE ShellExecuteA(HWND owner, LPCSTR operation, LPCSTR file, LPCSTR parameters, LPCSTR directory,
                        INT showCommand) {
    model::Record(
        {"ShellExecuteA",
         {model::Value(owner), showCommand},
         {model::Text(operation), model::Text(file), model::Text(parameters), model::Text(directory)},
         {}});
    model::ShellState& state = model::Shell();
    std::lock_guard guard(state.Lock);
    // The handle carries the value set by SetShellExecuteResult, 42 until changed.
    return reinterpret_cast<HINSTANCE>(state.ExecuteResult);
}

BOOL ShellExecuteExA(LPSHELLEXECUTEINFOA info) {
    // A bad size records the call with no arguments, since the other fields cannot be read.
    if (info == nullptr || info->cbSize != sizeof(SHELLEXECUTEINFOA)) {
        model::Record({"ShellExecuteExA", {}, {}, {}});
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    model::Record({"ShellExecuteExA",
                   {model::Value(info->hwnd), info->nShow, info->fMask},
                   {model::Text(info->lpVerb), model::Text(info->lpFile), model::Text(info->lpParameters),
                    model::Text(info->lpDirectory)},
                   {}});
    INT_PTR result = 0;
    bool givesProcess = false;
    {
        model::ShellState& state = model::Shell();
        std::lock_guard guard(state.Lock);
        result = state.ExecuteResult;
        givesProcess = state.GivesProcess;
    }
    // Cleared first so that every return below, failing or not, leaves no stale process handle.
    info->hProcess = nullptr;
    info->hInstApp = reinterpret_cast<HINSTANCE>(result);
    // A result of 32 or below counts as failure and also becomes the last error: a result of 2
    // sets last error 2 and returns FALSE.
    if (result <= 32) {
        // Without SEE_MASK_FLAG_NO_UI the shell tells the failure in a box of its own and returns only once
        // someone answers it (Windows and Wine both do); the model records the box and returns at once.
        if ((info->fMask & SEE_MASK_FLAG_NO_UI) == 0)
            model::Record(
                {"ShellErrorBox", {model::Value(info->hwnd), result}, {model::Text(info->lpFile)}, {}});
        SetLastError(static_cast<DWORD>(result));
        return FALSE;
    }
    // A process is started only when the model is set to give one, the caller asked to keep the
    // handle and a file is named; otherwise success comes with a null process handle.
    if (!givesProcess || (info->fMask & SEE_MASK_NOCLOSEPROCESS) == 0 || info->lpFile == nullptr)
        return TRUE;
    // The shell's program for the file is the file itself here: started as CreateProcessA starts it.
    std::string commandLine = info->lpFile;
    // Parameters follow after one space when non-empty: file "a.exe" with "-x" gives "a.exe -x".
    if (info->lpParameters != nullptr && *info->lpParameters != '\0')
        commandLine = commandLine + " " + info->lpParameters;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = static_cast<WORD>(info->nShow);
    PROCESS_INFORMATION started = {};
    // CreateProcessA takes a writable command line, hence the data of a local string rather than
    // the caller's text.
    if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, info->lpDirectory,
                        &startup, &started)) {
        // This overwrites the configured result, so a failed start reports only this value.
        info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(2)); // SE_ERR_FNF
        return FALSE;
    }
    // Only the thread handle is closed here; the process handle goes to the caller, who must close
    // it.
    CloseHandle(started.hThread);
    info->hProcess = started.hProcess;
    return TRUE;
}

HMODULE LoadLibraryA(LPCSTR fileName) {
    model::Record({"LoadLibraryA", {}, {model::Text(fileName)}, {}});
    // Psapi names are answered from the kernel model and do not touch shell32's load count.
    if (fileName != nullptr &&
        (strcasecmp(fileName, "psapi.dll") == 0 || strcasecmp(fileName, "psapi") == 0)) {
        if (kernel::PsapiPresent())
            return kernel::PsapiModule();
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    model::ShellState& state = model::Shell();
    std::lock_guard guard(state.Lock);
    // Any other name, or shell32 while it is set missing, returns null without setting a last
    // error and without counting a load.
    if (!model::IsShell32(fileName) || state.Library == model::ShellLibrary::Missing)
        return nullptr;
    // Each successful load adds one, matched by one FreeLibrary; GetProcAddress needs the count to
    // be above zero.
    ++state.LoadCount;
    return model::Shell32Module;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
    // Names below 64K are ordinals, which the model does not export.
    const bool byName = reinterpret_cast<ULONG_PTR>(procName) > 0xFFFF;
    model::Record(
        {"GetProcAddress", {model::Value(module)}, {byName ? std::string(procName) : std::string()}, {}});
    // The kernel modules are resolved first, without taking the shell lock.
    if (module == kernel::Kernel32Module())
        return byName ? kernel::Kernel32Export(procName) : nullptr;
    if (module == kernel::NtdllModule())
        return byName ? kernel::NtdllExport(procName) : nullptr;
    if (module == kernel::PsapiModule())
        return byName ? kernel::PsapiExport(procName) : nullptr;
    model::ShellState& state = model::Shell();
    std::lock_guard guard(state.Lock);
    // Shell32 gives out only DllGetVersion by name, and only while at least one load is
    // outstanding and the export is not set absent.
    if (module != model::Shell32Module || state.LoadCount == 0 || !byName ||
        std::strcmp(procName, "DllGetVersion") != 0 || state.Library == model::ShellLibrary::NoExport)
        return nullptr;
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&model::ModelDllGetVersion));
}

BOOL FreeLibrary(HMODULE module) {
    model::Record({"FreeLibrary", {model::Value(module)}, {}, {}});
    // Freeing psapi always succeeds and changes no count.
    if (module == kernel::PsapiModule())
        return TRUE;
    model::ShellState& state = model::Shell();
    std::lock_guard guard(state.Lock);
    // Freeing shell32 more times than it was loaded fails, so the count never goes below zero.
    if (module != model::Shell32Module || state.LoadCount == 0)
        return FALSE;
    --state.LoadCount;
    return TRUE;
}
