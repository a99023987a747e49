// Finding the windows of programs: the named window of the WaitForWindow gate, and the windows a person
// sees of a started program and of the programs it started. Which windows count is decided here alone.
#pragma once

#include "win32.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// WaitForWindow: a top-level window whose class name or whose title is text.
bool NamedWindowExists(const std::string& text);

// One process of the system's process list.
struct TProcessEntry {
    DWORD Id;
    DWORD Parent;
};
// The processes running now; empty when the list cannot be read.
std::vector<TProcessEntry> RunningProcesses();
// The id of the process by its handle, looked up at run time: Windows XP before its first service pack,
// which the 32-bit program still runs on, lacks GetProcessId. 0 there, or when the handle names no process.
DWORD ProcessIdOf(HANDLE process);
// When the process was created, in FILETIME units (100 ns); nothing when that cannot be read.
std::optional<std::uint64_t> CreationTime(HANDLE process);
std::optional<std::uint64_t> CreationTimeOf(DWORD processId);

// The process list, read at its first use and then kept: the trees that judge the windows of one look
// share one reading rather than each reading it.
class TProcessesOnce {
public:
    const std::vector<TProcessEntry>& Get() {
        if (!FRead)
            FProcesses = RunningProcesses();
        FRead = true;
        return FProcesses;
    }

private:
    std::vector<TProcessEntry> FProcesses;
    bool FRead = false;
};

// A window a person sees as a program's own: visible, top-level, without an owner (dialogs and splash
// screens owned by the main window are not), and no tool window.
struct TProgramWindow {
    HWND Window;
    DWORD ProcessId;
};
// Every such window now, topmost first.
std::vector<TProgramWindow> ProgramWindows();
// The window's title; empty when it has none.
std::string WindowTitle(HWND window);

// A started program and every process it started, directly or further down.
class TProcessTree {
public:
    using TCreationOf = std::optional<std::uint64_t> (*)(DWORD processId);

    // The started process, by its id and creation time; its id must stay its own (a handle is held).
    TProcessTree(DWORD rootId, std::uint64_t rootCreated, TCreationOf creationOf = &CreationTimeOf);
    bool Contains(DWORD processId) const;
    // True when a member besides the root is among these processes (the root's end is told by its handle).
    bool AnyAmong(const std::vector<TProcessEntry>& processes) const;
    // Takes in the process list: a process whose parent belongs joins when it was created no earlier than
    // that parent and the root, so that a parent id that has been reused never counts; one whose time
    // cannot be read does not join. A member listed with another parent than it joined with has ended,
    // and its id is another process's now: it leaves.
    void Update(const std::vector<TProcessEntry>& processes);
    // The windows among these that belong to the tree. A window of a process not yet judged makes it take
    // in the process list (the shared reading of processes, else one of its own); a window found foreign
    // stays so.
    std::vector<TProgramWindow> WindowsAmong(const std::vector<TProgramWindow>& windows,
                                             TProcessesOnce* processes = nullptr);

private:
    struct TMember {
        DWORD Id;
        DWORD Parent;
        std::uint64_t Created;
    };
    const TMember* Find(DWORD processId) const;

    std::vector<TMember> FMembers; // the root first
    std::vector<HWND> FForeign;
    TCreationOf FCreationOf;
};
