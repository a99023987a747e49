// One task of a definition file and the list of them, which loads itself from a file through the key
// table (DefinitionKeys).
#pragma once

#include "config/DefinitionReader.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TStartupTaskList;

// A task's number that stands in for a [Config] default when absent: Set tells a written 0 (which opts
// the task out) from no key at all.
struct TTaskNumber {
    std::int32_t Value = 0;
    bool Set = false;
};

// The keys a task sets only by choice: what holds it after its start delay until it is ready, for how
// long, whether it starts when it already runs, and its further tries. Few tasks set any, so a task
// holds them only once one is set. Defaults as the key table gives them.
struct TTaskOptions {
    std::int32_t Retries = 0;     // further tries after a failed start
    std::int32_t RetryDelay = 10; // seconds before each further try
    // Empty or 0: no such gate.
    std::string WaitForWindow;
    std::string WaitForProcess;
    std::string WaitForPath;
    std::string WaitForPort;
    bool WaitForNetwork = false;
    std::int32_t WaitForIdle = 0;
    bool WaitForTray = false;
    TTaskNumber WaitForFreeCore;    // percent of one core; unset: the list's WaitForFreeCore
    std::int32_t GateTimeout = 120; // seconds the gates may hold the task; negative: no limit
    std::int32_t OnGateTimeout = 0; // 1: skip the task at the limit; otherwise start it
    std::string SkipIfRunning;      // "1": the program of CmdLine; else a file name; empty or "0": none
    // Seconds after the start in which each new window of the program is put into the ShowWindow state
    // once; 0 or less: none.
    std::int32_t HoldShowWindow = 0;
    // Watching the started program: "on-failure" or "always" start it again when it ends; "no" or empty:
    // not watched.
    std::string Restart = "no";
    std::int32_t RestartDelay = 5; // seconds before the first restart, doubled for each restart in a row
    std::int32_t RestartLimit = 5; // restarts within an hour before giving up; 0 or less: no limit
    std::string AdoptedFrom; // the startup item this task took over ("HKCU\Run\Discord"); empty: none
};

class TStartupTask {
public:
    // Appends itself to owner's list when an owner is given.
    explicit TStartupTask(TStartupTaskList* owner);
    virtual ~TStartupTask();
    // A copy owns a copy of the options. Copying adds it to no list; Owner is copied as it is.
    TStartupTask(const TStartupTask&) = default;
    TStartupTask& operator=(const TStartupTask&) = default;

    bool Enabled = false;
    std::string Name;
    std::string CmdLine;
    std::string WorkingDir;
    std::int32_t StartDelay = 0;
    std::int32_t ShowWindow = 0;
    std::int32_t WaitTimeout = 0;
    bool UseShellExec = false;
    std::uint8_t Priority = 0;
    TStartupTaskList* Owner = nullptr;

    // The task's options, or the defaults shared by every task that sets none.
    const TTaskOptions& Options() const { return FOptions ? *FOptions : NoOptions; }
    // The task's own options, made with the defaults at the first call.
    TTaskOptions& ChangeOptions();
    bool HasOptions() const { return FOptions != nullptr; }

private:
    // An owning pointer whose copy copies the options, so that the task's own copies stay the
    // compiler's and miss no field.
    class TOwnedOptions : public std::unique_ptr<TTaskOptions> {
    public:
        TOwnedOptions() = default;
        TOwnedOptions(const TOwnedOptions& other);
        TOwnedOptions& operator=(const TOwnedOptions& other);
    };
    static const TTaskOptions NoOptions;
    TOwnedOptions FOptions; // null until an option is set
};

class TStartupTaskList {
public:
    // Loads the whole list; throws EBrantorError "Cannot open file ..." (or "Cannot read file ...") for a
    // file that cannot be read, and then leaves nothing behind.
    explicit TStartupTaskList(const std::string& fileName);
    // Loads the list from a definition already read (tools that also inspect the reader).
    TStartupTaskList(const std::string& fileName, const TDefinitionReader& reader);
    virtual ~TStartupTaskList();
    TStartupTaskList(const TStartupTaskList&) = delete;
    TStartupTaskList& operator=(const TStartupTaskList&) = delete;

    // Destroys every task, the last one first.
    void Clear();
    // Takes ownership of task and appends it; no check for a task already listed.
    void Add(TStartupTask* task);
    // Both throw EBrantorError "EListError" "List index out of bounds (<index>)" outside 0..TaskCount()-1,
    // leaving the list unchanged. Delete moves the later tasks forward, then destroys the removed one.
    TStartupTask* Tasks(std::int32_t index) const;
    void Delete(std::int32_t index);
    std::int32_t TaskCount() const;

    std::string FileName;
    std::int32_t InitialDelay = 0;
    bool Protocol = false;
    bool PausedOnStart = false;
    bool NotifyFailures = false;
    bool RunReport = false;
    std::int32_t WaitForFreeCore = 0; // for each task that does not set its own
    std::int32_t Measure = 0;         // seconds each started program is measured after its launch

private:
    // Reads the settings and the tasks (TaskListLoader.cpp).
    void Load(const TDefinitionReader& reader);
    void CheckIndex(std::int32_t index) const;

    std::vector<std::unique_ptr<TStartupTask>> Items;
};
