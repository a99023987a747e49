/*
 * Finds the windows a person sees and decides which belong to a started program and its
 * descendants. Free functions read the system's process list through a Toolhelp snapshot, read
 * process creation times, and list visible, unowned, non-tool top-level windows. TProcessTree
 * keeps its members with the root first. WindowsAmong sorts windows into members' and foreign. It
 * calls Update, which reads the process list, at most once per call, and only for a window whose
 * process was created no earlier than the root. A window judged foreign is remembered and never
 * checked again.
 */
#include "launcher/ProcessWindows.h"

#include "Guards.h"

#include <algorithm>

// Tries the text as a class name first, then as a title; either match counts.
bool NamedWindowExists(const std::string& text) {
    return FindWindowA(text.c_str(), nullptr) != nullptr || FindWindowA(nullptr, text.c_str()) != nullptr;
}

std::vector<TProcessEntry> RunningProcesses() {
    std::vector<TProcessEntry> processes;
    // A snapshot that cannot be taken gives an empty list, the same as a system with no processes.
    THandleGuard snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.Valid())
        return processes;
    PROCESSENTRY32 entry = {};
    // Process32First fails unless dwSize is set before the call.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot.Get(), &entry); more;
         more = Process32Next(snapshot.Get(), &entry))
        processes.push_back({entry.th32ProcessID, entry.th32ParentProcessID});
    return processes;
}

DWORD ProcessIdOf(HANDLE process) {
    using TGetProcessId = DWORD(WINAPI*)(HANDLE);
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    // Looked up on every call. Without kernel32 or without the export, the result is 0, the same
    // as for a handle that names no process.
    const auto getProcessId = kernel == nullptr
                                  ? nullptr
                                  : reinterpret_cast<TGetProcessId>(
                                        reinterpret_cast<void (*)()>(GetProcAddress(kernel, "GetProcessId")));
    return getProcessId != nullptr ? getProcessId(process) : 0;
}

std::optional<std::uint64_t> CreationTime(HANDLE process) {
    FILETIME created, ended, kernel, user;
    if (!GetProcessTimes(process, &created, &ended, &kernel, &user))
        return std::nullopt;
    // Joins the two 32-bit halves into one 64-bit count, so creation times can be compared as
    // numbers.
    return (std::uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
}

std::optional<std::uint64_t> CreationTimeOf(DWORD processId) {
    // The limited right reaches the processes of a higher integrity level; Windows XP knows only the other.
    THandleGuard process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (!process.Valid())
        process = THandleGuard(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, processId));
    if (!process.Valid())
        return std::nullopt;
    return CreationTime(process.Get());
}

namespace {

BOOL CALLBACK AddProgramWindow(HWND window, LPARAM list) {
    // Always returns TRUE so that the enumeration goes on past windows that do not count.
    if (IsWindowVisible(window) && GetWindow(window, GW_OWNER) == nullptr &&
        !(static_cast<DWORD>(GetWindowLongA(window, GWL_EXSTYLE)) & WS_EX_TOOLWINDOW)) {
        DWORD processId = 0;
        GetWindowThreadProcessId(window, &processId);
        reinterpret_cast<std::vector<TProgramWindow>*>(list)->push_back({window, processId});
    }
    return TRUE;
}

} // namespace

std::vector<TProgramWindow> ProgramWindows() {
    std::vector<TProgramWindow> windows;
    EnumWindows(&AddProgramWindow, reinterpret_cast<LPARAM>(&windows));
    return windows;
}

std::string WindowTitle(HWND window) {
    char title[256];
    const int length = GetWindowTextA(window, title, sizeof title);
    // A negative length is clamped to 0, so a failed read gives an empty title.
    return std::string(title, static_cast<std::size_t>(std::max(length, 0)));
}

// ---- TProcessTree ----------------------------------------------------------------------------------------

TProcessTree::TProcessTree(DWORD rootId, std::uint64_t rootCreated, TCreationOf creationOf)
    : FMembers{{rootId, 0, rootCreated}}, FCreationOf(creationOf) {}

const TProcessTree::TMember* TProcessTree::Find(DWORD processId) const {
    for (const TMember& member : FMembers)
        if (member.Id == processId)
            return &member;
    return nullptr;
}

bool TProcessTree::Contains(DWORD processId) const {
    return Find(processId) != nullptr;
}

bool TProcessTree::AnyAmong(const std::vector<TProcessEntry>& processes) const {
    return std::any_of(processes.begin(), processes.end(), [&](const TProcessEntry& entry) {
        // The root is skipped because its end is told by its handle, not by the list.
        return entry.Id != FMembers.front().Id && Contains(entry.Id);
    });
}

void TProcessTree::Update(const std::vector<TProcessEntry>& processes) {
    // The root's id cannot be reused while its handle is held; the others are checked by their parent.
    for (std::size_t at = FMembers.size(); at-- > 1;) {
        const TMember& member = FMembers[at];
        const auto listed = std::find_if(processes.begin(), processes.end(),
                                         [&](const TProcessEntry& entry) { return entry.Id == member.Id; });
        if (listed != processes.end() && listed->Parent != member.Parent)
            FMembers.erase(FMembers.begin() + static_cast<std::ptrdiff_t>(at));
    }
    // Repeated until nothing joins: a grandchild may be listed before its parent.
    for (bool joined = true; joined;) {
        joined = false;
        for (const TProcessEntry& entry : processes) {
            const TMember* parent = Find(entry.Parent);
            if (parent == nullptr || Contains(entry.Id) || entry.Id == entry.Parent)
                continue;
            const std::optional<std::uint64_t> created = FCreationOf(entry.Id);
            // Example: the root was created at 1000 and a listed parent member at 1200. A child of
            // it reporting 1100 predates that parent, so it belongs to an earlier holder of the
            // parent's id and does not join.
            if (!created || *created < parent->Created || *created < FMembers.front().Created)
                continue;
            FMembers.push_back({entry.Id, entry.Parent, *created});
            // Another pass follows. With the list ordered grandchild, child: pass one joins the
            // child, pass two joins the grandchild, and pass three joins none and ends the loop.
            joined = true;
        }
    }
}

std::vector<TProgramWindow> TProcessTree::WindowsAmong(const std::vector<TProgramWindow>& windows,
                                                       TProcessesOnce* processes) {
    bool updated = false;
    std::vector<TProgramWindow> found;
    for (const TProgramWindow& window : windows) {
        if (std::find(FForeign.begin(), FForeign.end(), window.Window) != FForeign.end())
            continue;
        // Once the list has been taken in, later unknown windows are judged by Contains alone.
        if (!Contains(window.ProcessId) && !updated) {
            // A process created before the root, or whose time cannot be read, can never join: its window is
            // told foreign without the process list, which costs milliseconds to read under Wine.
            const std::optional<std::uint64_t> created = FCreationOf(window.ProcessId);
            // An unreadable creation time, or one earlier than the root's, makes the window
            // foreign at once.
            if (created && *created >= FMembers.front().Created) {
                Update(processes != nullptr ? processes->Get() : RunningProcesses());
                updated = true;
            }
        }
        // Checked again after Update: a window whose process joined is kept, and any other window
        // is remembered as foreign.
        if (Contains(window.ProcessId))
            found.push_back(window);
        else
            FForeign.push_back(window.Window);
    }
    return found;
}
