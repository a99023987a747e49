#include "startup/StartupSources.h"

#include "Guards.h"
#include "ProgramSearch.h"
#include "config/BrantorTypes.h"
#include "config/Format.h"
#include "shell/RegistryTools.h"

#include <cstring>

namespace {

constexpr const char* RunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* RunOnceKey = "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
constexpr const char* ApprovedKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\";
// What Task Manager writes: byte 0 with its lowest bit set for off, three zero bytes, the FILETIME.
constexpr DWORD ApprovedSize = 12;
constexpr BYTE ApprovedOff = 3;
// The longest command line CreateProcessA takes, without its terminating zero.
constexpr std::size_t LongestCommand = 32767 - 1;

struct TSourceRow {
    const char* Name; // as AdoptedFrom names it
    bool Machine;     // HKLM, else HKCU
    const char* Key;  // the Run key; null for a folder
    // The registry view: a 32-bit Brantor must ask for the 64-bit one, which Windows starts from; 32-bit
    // Windows ignores both flags.
    REGSAM View;
    int Folder;           // CSIDL of a Startup folder; -1 for a key
    const char* Approved; // the StartupApproved subkey; null for RunOnce, which has none
};

// In the order of TStartupSource.
constexpr TSourceRow Sources[] = {
    {"HKLM\\Run", true, RunKey, KEY_WOW64_64KEY, -1, "Run"},
    {"HKLM\\Run32", true, RunKey, KEY_WOW64_32KEY, -1, "Run32"},
    {"HKCU\\Run", false, RunKey, 0, -1, "Run"},
    {"Startup", false, nullptr, 0, CSIDL_STARTUP, "StartupFolder"},
    {"CommonStartup", true, nullptr, 0, CSIDL_COMMON_STARTUP, "StartupFolder"},
    {"HKCU\\RunOnce", false, RunOnceKey, 0, -1, nullptr},
    {"HKLM\\RunOnce", true, RunOnceKey, KEY_WOW64_64KEY, -1, nullptr},
};

const TSourceRow& RowOf(TStartupSource source) {
    return Sources[static_cast<std::size_t>(source)];
}

HKEY RootOf(const TSourceRow& row) {
    return row.Machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && UpperCased(a) == UpperCased(b);
}

// A COM interface pointer, released exactly once.
template <typename I> struct TComTraits {
    static bool Holds(I* object) { return object != nullptr; }
    static void Release(I* object) { object->Release(); }
};
template <typename I> using TComGuard = TOwned<I*, TComTraits<I>>;

// COM for this thread while the scope lasts; each successful CoInitialize needs its CoUninitialize.
class TComScope {
public:
    TComScope() : FInitialized(SUCCEEDED(CoInitialize(nullptr))) {}
    ~TComScope() {
        if (FInitialized)
            CoUninitialize();
    }
    TComScope(const TComScope&) = delete;
    TComScope& operator=(const TComScope&) = delete;

private:
    bool FInitialized;
};

bool Is64BitWindows() {
    if (sizeof(void*) == 8)
        return true;
    // Looked up: Windows XP before its second service pack lacks it, and is 32-bit then.
    using TIsWow64Process = BOOL(WINAPI*)(HANDLE, BOOL*);
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    const auto isWow64 = kernel == nullptr ? nullptr
                                           : reinterpret_cast<TIsWow64Process>(reinterpret_cast<void (*)()>(
                                                 GetProcAddress(kernel, "IsWow64Process")));
    const HANDLE currentProcess = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)); // GetCurrentProcess()
    BOOL wow64 = FALSE;
    return isWow64 != nullptr && isWow64(currentProcess, &wow64) && wow64;
}

// A value's type and bytes; ERROR_SUCCESS, or the error of the open or the read.
LONG ReadValue(HKEY root, const std::string& key, REGSAM view, const std::string& name, DWORD& type,
               std::string& data) {
    HKEY opened = nullptr;
    LONG error = RegOpenKeyExA(root, key.c_str(), 0, KEY_QUERY_VALUE | view, &opened);
    if (error != ERROR_SUCCESS)
        return error;
    TRegKeyGuard guard(opened);
    DWORD size = 0;
    error = RegQueryValueExA(opened, name.c_str(), nullptr, &type, nullptr, &size);
    while (error == ERROR_SUCCESS || error == ERROR_MORE_DATA) {
        data.assign(size, '\0');
        DWORD room = size;
        error = RegQueryValueExA(opened, name.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(data.data()),
                                 &room);
        if (error == ERROR_SUCCESS) {
            data.resize(room);
            break;
        }
        size = room; // grown in between
    }
    return error;
}

LONG WriteValue(HKEY root, const std::string& key, REGSAM view, const std::string& name, DWORD type,
                const std::string& data) {
    HKEY created = nullptr;
    LONG error = RegCreateKeyExA(root, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE | view,
                                 nullptr, &created, nullptr);
    if (error != ERROR_SUCCESS)
        return error;
    TRegKeyGuard guard(created);
    return RegSetValueExA(created, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()),
                          static_cast<DWORD>(data.size()));
}

LONG DeleteValue(HKEY root, const std::string& key, REGSAM view, const std::string& name) {
    HKEY opened = nullptr;
    const LONG error = RegOpenKeyExA(root, key.c_str(), 0, KEY_SET_VALUE | view, &opened);
    if (error != ERROR_SUCCESS)
        return error;
    TRegKeyGuard guard(opened);
    return RegDeleteValueA(opened, name.c_str());
}

// A REG_SZ or REG_EXPAND_SZ value's text, up to its first zero byte.
std::string TextOf(const std::string& data) {
    return data.substr(0, data.find('\0'));
}

std::string Expanded(const std::string& text) {
    const DWORD size = ExpandEnvironmentStringsA(text.c_str(), nullptr, 0);
    if (size == 0)
        return text;
    std::string expanded(size, '\0');
    const DWORD used = ExpandEnvironmentStringsA(text.c_str(), expanded.data(), size);
    if (used == 0 || used > size)
        return text;
    expanded.resize(used - 1);
    return expanded;
}

std::string ApprovedKeyOf(const TSourceRow& row) {
    return Joined({ApprovedKey, row.Approved});
}

// Whether the StartupApproved value lets Windows start the item; rewrite is set for a value of the
// wrong type or size, which Windows ignores.
bool ApprovedOn(const TSourceRow& row, const std::string& name, bool& rewrite) {
    rewrite = false;
    DWORD type = REG_NONE;
    std::string data;
    if (ReadValue(RootOf(row), ApprovedKeyOf(row), KEY_WOW64_64KEY, name, type, data) != ERROR_SUCCESS)
        return true; // no value: on
    if (type != REG_BINARY || data.size() != ApprovedSize) {
        rewrite = true;
        return true;
    }
    return (static_cast<BYTE>(data[0]) & 1) == 0;
}

bool NameIsSafe(const std::string& name, std::string& why) {
    for (char c : name)
        if (c == ']' || c == '=' || c == ';' || static_cast<unsigned char>(c) > 127 ||
            static_cast<unsigned char>(c) < 32) {
            why = "its name holds \"]\", \"=\", \";\", a control character or a character above 127, which "
                  "a definition file cannot carry";
            return false;
        }
    return !name.empty();
}

// The command line checks shared by Run values and shortcuts; empty when the command can be a task's.
std::string CommandProblem(const std::string& command) {
    if (command.empty())
        return "is empty";
    if (command.size() > LongestCommand)
        return "is longer than the 32767 characters of a command line";
    if (command.find_first_of("\r\n") != std::string::npos)
        return "holds a line break";
    std::size_t quotes = 0;
    for (char c : command)
        quotes += c == '"';
    if (quotes % 2 != 0)
        return "has unbalanced quotes";
    return {};
}

// Unquoted program paths with blanks are quoted around the program that exists now; where none does,
// the text stays and a note says so.
std::string SafeCommand(const std::string& command, std::string& note) {
    const auto ambiguous =
        AmbiguousProgram(command, [](const std::string& path) { return FileExists(path); });
    if (!ambiguous)
        return command;
    if (!ambiguous->Exists) {
        note = Joined({"its program path has blanks and no quotes, and ", ambiguous->Program,
                       " does not exist: kept as written"});
        return command;
    }
    return Joined(
        {"\"", ambiguous->Program, "\"", std::string_view(command).substr(ambiguous->Program.size())});
}

// The checks every item takes last: a name a definition file can carry, and Task Manager's flag.
void SettleItem(const TSourceRow& row, TStartupItem& item) {
    std::string why;
    if (item.Problem.empty() && !NameIsSafe(item.Name, why))
        item.Problem = why;
    if (row.Approved != nullptr && UsesStartupApproved())
        item.On = ApprovedOn(row, item.Name, item.FlagRewrite);
}

// A Run value's command as Windows runs it, and why it cannot be a task's.
void FillRunItem(DWORD type, const std::string& data, TStartupItem& item) {
    if (type != REG_SZ && type != REG_EXPAND_SZ) {
        item.Problem = Joined({"is no text (registry type ", static_cast<std::int32_t>(type), ")"});
        return;
    }
    const std::string text = TextOf(data);
    // Windows expands it at each logon; tasks are not expanded, so it is expanded now.
    item.Command = type == REG_EXPAND_SZ ? Expanded(text) : text;
    item.Problem = CommandProblem(item.Command);
    if (item.Problem.empty())
        item.Command = SafeCommand(item.Command, item.Note);
}

void ReadRunKey(TStartupSource source, TStartupListing& listing) {
    const TSourceRow& row = RowOf(source);
    HKEY opened = nullptr;
    const LONG error = RegOpenKeyExA(RootOf(row), row.Key, 0, KEY_READ | row.View, &opened);
    if (error == ERROR_FILE_NOT_FOUND)
        return; // no such key: nothing starts from it
    if (error != ERROR_SUCCESS) {
        listing.Unreadable.push_back(Joined({row.Name, ": ", SystemText(error)}));
        return;
    }
    TRegKeyGuard guard(opened);
    for (DWORD index = 0;; ++index) {
        char name[16384];
        DWORD nameSize = sizeof(name);
        DWORD type = REG_NONE;
        const LONG next = RegEnumValueA(opened, index, name, &nameSize, nullptr, &type, nullptr, nullptr);
        if (next == ERROR_NO_MORE_ITEMS)
            break;
        if (next != ERROR_SUCCESS) {
            listing.Unreadable.push_back(Joined({row.Name, ": ", SystemText(next)}));
            break;
        }
        TStartupItem item;
        item.Source = source;
        item.Name.assign(name, nameSize);
        if (item.Name.empty() || SameText(item.Name, "Brantor"))
            continue; // the key's default value starts nothing; Brantor's own is never adopted
        std::string data;
        if (ReadValue(opened, "", 0, item.Name, type, data) != ERROR_SUCCESS)
            continue; // deleted in between
        FillRunItem(type, data, item);
        SettleItem(row, item);
        listing.Items.push_back(std::move(item));
    }
}

bool EndsWithText(const std::string& text, const char* ending) {
    const std::size_t length = std::strlen(ending);
    return text.size() >= length && SameText(text.substr(text.size() - length), ending);
}

// A shortcut read through the shell's own reader: a program becomes its command line; a document, a
// URL or what the shell cannot resolve to a file (an installer's advertised shortcut) is opened as
// Explorer opens the shortcut itself.
void ReadShortcut(const std::string& path, TStartupItem& item) {
    TComGuard<IShellLinkA> link;
    TComGuard<IPersistFile> file;
    void* object = nullptr;
    if (SUCCEEDED(
            CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA, &object))) {
        link = TComGuard<IShellLinkA>(static_cast<IShellLinkA*>(object));
        if (SUCCEEDED(link.Get()->QueryInterface(IID_IPersistFile, &object)))
            file = TComGuard<IPersistFile>(static_cast<IPersistFile*>(object));
    }
    if (!file.Valid()) {
        item.Problem = "cannot be read: the shell's shortcut reader is missing";
        return;
    }
    WCHAR widePath[MAX_PATH];
    if (MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, widePath, MAX_PATH) == 0 ||
        FAILED(file.Get()->Load(widePath, STGM_READ))) {
        item.Problem = "is a broken shortcut the shell cannot read";
        return;
    }
    char target[MAX_PATH] = "";
    const HRESULT found = link.Get()->GetPath(target, MAX_PATH, nullptr, 0);
    if (found != S_OK || target[0] == '\0' || !EndsAsProgram(target)) {
        item.ShellTask = true;
        item.Command = path;
        return;
    }
    if (!FileExists(target)) {
        item.Problem = Joined({"points at ", target, ", which does not exist"});
        return;
    }
    char arguments[MAX_PATH] = "";
    char folder[MAX_PATH] = "";
    int show = SW_SHOWNORMAL;
    link.Get()->GetArguments(arguments, MAX_PATH);
    link.Get()->GetWorkingDirectory(folder, MAX_PATH);
    link.Get()->GetShowCmd(&show);
    item.Command =
        arguments[0] == '\0' ? Joined({"\"", target, "\""}) : Joined({"\"", target, "\" ", arguments});
    item.Problem = CommandProblem(item.Command);
    item.WorkingDir = folder;
    item.ShowWindow = show;
}

std::string FolderOf(const TSourceRow& row) {
    char folder[MAX_PATH] = "";
    if (FAILED(SHGetFolderPathA(nullptr, row.Folder, nullptr, SHGFP_TYPE_CURRENT, folder)))
        return {};
    return folder;
}

std::string InFolder(const std::string& folder, const std::string& name) {
    return folder.empty() || folder.back() == '\\' ? Joined({folder, name}) : Joined({folder, "\\", name});
}

void FillFolderItem(const TSourceRow& row, const std::string& path, TStartupItem& item) {
    if (EndsWithText(item.Name, ".lnk")) {
        ReadShortcut(path, item);
    } else {
        item.ShellTask = true;
        item.Command = path;
    }
    SettleItem(row, item);
}

void ReadFolder(TStartupSource source, TStartupListing& listing) {
    const TSourceRow& row = RowOf(source);
    const std::string folder = FolderOf(row);
    if (folder.empty()) {
        listing.Unreadable.push_back(Joined({row.Name, ": the shell names no such folder"}));
        return;
    }
    WIN32_FIND_DATAA found;
    THandleGuard find(FindFirstFileA(InFolder(folder, "*").c_str(), &found));
    if (!find.Valid()) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            listing.Unreadable.push_back(Joined({row.Name, ": ", SystemText(error)}));
        return;
    }
    do {
        // Folders (among them the one adopted shortcuts wait in) and the hidden desktop.ini start nothing.
        constexpr DWORD skipped = FILE_ATTRIBUTE_DIRECTORY | 0x2 /* hidden */ | 0x4 /* system */;
        if ((found.dwFileAttributes & skipped) != 0)
            continue;
        TStartupItem item;
        item.Source = source;
        item.Name = found.cFileName;
        FillFolderItem(row, InFolder(folder, item.Name), item);
        listing.Items.push_back(std::move(item));
    } while (FindNextFileA(find.Get(), &found));
}

void ReadSource(TStartupSource source, TStartupListing& listing) {
    if (IsFolderSource(source))
        ReadFolder(source, listing);
    else
        ReadRunKey(source, listing);
}

// Where a move keeps an adopted item on Windows 7 and older.
std::string MovedKeyOf(const TSourceRow& row) {
    return Joined({AdoptedKey, "\\", row.Name});
}

std::string MovedFolderOf(const std::string& folder) {
    return InFolder(folder, AdoptedFolderName);
}

// The bytes Task Manager writes for an item switched off now.
std::string OffBytes() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    std::string data(ApprovedSize, '\0');
    data[0] = static_cast<char>(ApprovedOff);
    std::memcpy(&data[4], &now.dwLowDateTime, 4);
    std::memcpy(&data[8], &now.dwHighDateTime, 4);
    return data;
}

LONG MoveValue(HKEY fromRoot, const std::string& fromKey, REGSAM fromView, HKEY toRoot,
               const std::string& toKey, REGSAM toView, const std::string& name) {
    DWORD type = REG_NONE;
    std::string data;
    LONG error = ReadValue(fromRoot, fromKey, fromView, name, type, data);
    if (error != ERROR_SUCCESS)
        return error;
    error = WriteValue(toRoot, toKey, toView, name, type, data);
    if (error != ERROR_SUCCESS)
        return error;
    error = DeleteValue(fromRoot, fromKey, fromView, name);
    if (error != ERROR_SUCCESS)
        DeleteValue(toRoot, toKey, toView, name); // the copy goes again: nothing half-done
    return error;
}

LONG MoveFile(const std::string& from, const std::string& to, bool replace) {
    return MoveFileExA(from.c_str(), to.c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0) ? ERROR_SUCCESS
                                                                                          : GetLastError();
}

} // namespace

const char* SourceName(TStartupSource source) {
    return RowOf(source).Name;
}

bool IsUserSource(TStartupSource source) {
    return source == TStartupSource::UserRun || source == TStartupSource::UserStartup;
}

bool IsFolderSource(TStartupSource source) {
    return RowOf(source).Folder >= 0;
}

bool UsesStartupApproved() {
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof(version);
    if (!GetVersionExA(&version))
        return true;
    return version.dwMajorVersion > 6 || (version.dwMajorVersion == 6 && version.dwMinorVersion >= 2);
}

TStartupListing ListStartupItems(bool runOnce) {
    TComScope com;
    TStartupListing listing;
    const bool wow64 = Is64BitWindows();
    for (TStartupSource source :
         {TStartupSource::MachineRun, TStartupSource::MachineRun32, TStartupSource::UserRun,
          TStartupSource::UserStartup, TStartupSource::CommonStartup}) {
        if (source != TStartupSource::MachineRun32 || wow64)
            ReadSource(source, listing);
    }
    if (runOnce)
        for (TStartupSource source : {TStartupSource::MachineRunOnce, TStartupSource::UserRunOnce})
            ReadSource(source, listing);
    return listing;
}

std::string AdoptedFromOf(const TStartupItem& item) {
    return Joined({SourceName(item.Source), "\\", item.Name});
}

bool ParseAdoptedFrom(std::string_view adoptedFrom, TStartupSource& source, std::string& name) {
    for (std::size_t at = 0; at < std::size(Sources); ++at) {
        const std::string_view prefix = Sources[at].Name;
        if (Sources[at].Approved != nullptr && adoptedFrom.size() > prefix.size() + 1 &&
            SameText(adoptedFrom.substr(0, prefix.size()), prefix) && adoptedFrom[prefix.size()] == '\\') {
            source = static_cast<TStartupSource>(at);
            name = adoptedFrom.substr(prefix.size() + 1);
            return true;
        }
    }
    return false;
}

TOriginalState FindOriginal(TStartupSource source, const std::string& name, TStartupItem& item) {
    TComScope com;
    const TSourceRow& row = RowOf(source);
    item = TStartupItem{};
    item.Source = source;
    item.Name = name;
    const bool approved = UsesStartupApproved();
    if (IsFolderSource(source)) {
        const std::string folder = FolderOf(row);
        if (folder.empty())
            return TOriginalState::Gone;
        if (FileExists(InFolder(folder, name))) {
            FillFolderItem(row, InFolder(folder, name), item);
            return item.On ? TOriginalState::On : TOriginalState::Off;
        }
        if (!approved && FileExists(InFolder(MovedFolderOf(folder), name))) {
            FillFolderItem(row, InFolder(MovedFolderOf(folder), name), item);
            return TOriginalState::Off;
        }
        return TOriginalState::Gone;
    }
    DWORD type = REG_NONE;
    std::string data;
    bool present = ReadValue(RootOf(row), row.Key, row.View, name, type, data) == ERROR_SUCCESS;
    const bool moved = !present && !approved &&
                       ReadValue(HKEY_CURRENT_USER, MovedKeyOf(row), 0, name, type, data) == ERROR_SUCCESS;
    if (!present && !moved)
        return TOriginalState::Gone;
    FillRunItem(type, data, item);
    if (moved)
        return TOriginalState::Off;
    SettleItem(row, item);
    return item.On ? TOriginalState::On : TOriginalState::Off;
}

LONG SwitchOff(TStartupSource source, const std::string& name) {
    const TSourceRow& row = RowOf(source);
    if (UsesStartupApproved())
        return WriteValue(RootOf(row), ApprovedKeyOf(row), KEY_WOW64_64KEY, name, REG_BINARY, OffBytes());
    if (!IsFolderSource(source))
        return MoveValue(RootOf(row), row.Key, row.View, HKEY_CURRENT_USER, MovedKeyOf(row), 0, name);
    const std::string folder = FolderOf(row);
    if (folder.empty())
        return ERROR_PATH_NOT_FOUND;
    // An existing folder is what a second adoption finds.
    if (!CreateDirectoryA(MovedFolderOf(folder).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return GetLastError();
    // A shortcut the program put back replaces the one kept from before.
    return MoveFile(InFolder(folder, name), InFolder(MovedFolderOf(folder), name), true);
}

LONG SwitchOn(TStartupSource source, const std::string& name) {
    const TSourceRow& row = RowOf(source);
    if (UsesStartupApproved()) {
        const LONG error = DeleteValue(RootOf(row), ApprovedKeyOf(row), KEY_WOW64_64KEY, name);
        return error == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : error;
    }
    if (!IsFolderSource(source))
        return MoveValue(HKEY_CURRENT_USER, MovedKeyOf(row), 0, RootOf(row), row.Key, row.View, name);
    const std::string folder = FolderOf(row);
    if (folder.empty())
        return ERROR_PATH_NOT_FOUND;
    return MoveFile(InFolder(MovedFolderOf(folder), name), InFolder(folder, name), true);
}

std::string MovedFilePath(TStartupSource source, const std::string& name) {
    const std::string folder = FolderOf(RowOf(source));
    return folder.empty() ? std::string() : InFolder(MovedFolderOf(folder), name);
}
