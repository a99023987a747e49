// Test controls of the in-process model behind platform/win32.h, for hosts without Windows.
// Window, menu, notification-area, shell and registry calls are recorded here, and tests choose
// their results; kernel services are real, with a few overrides (module name, clock, locale).
// Area-specific controls live in model_<area>.h beside this file.
#pragma once

#include "win32.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace model {

// One recorded call: integer and handle arguments, text arguments and the bytes of a record
// passed by pointer, each list in the order of the call's parameters.
struct Call {
    std::string Api;
    std::vector<std::int64_t> Args;
    std::vector<std::string> Texts;
    std::vector<unsigned char> Bytes;
};

void Record(Call call);
std::vector<Call> Calls();
std::vector<Call> CallsOf(const std::string& api);
std::vector<std::string> CallNames();
void ClearCalls();
// Called on the caller's thread with each call as it is recorded, which a modelled call does first:
// a test sees what else had happened at that moment. An empty function removes it.
void SetCallObserver(std::function<void(const Call&)> observer);

// Puts the whole model back to its defaults: records, chosen results and overrides. Each area
// registers its own reset once, at static initialisation.
void Reset();
void AddResetHook(void (*hook)());

// Paths: programs use Windows paths; the host file system sees "\" as "/".
std::string HostPath(const std::string& windowsPath);
std::string WindowsPath(const std::string& hostPath);

// Kernel overrides. Empty optionals restore the real behaviour.
void SetModuleFileName(std::optional<std::string> windowsPath); // what GetModuleFileNameA reports
void SetCommandLine(std::optional<std::string> commandLine);    // what GetCommandLineA reports
void SetLocalTime(std::optional<SYSTEMTIME> time);              // a frozen clock for GetLocalTime
void SetTimeSeparator(std::optional<std::string> separator);    // LOCALE_STIME; nullopt: the call fails
// The next ReadFile of an open file fails with this error, once; 0: none.
void SetReadFileFailure(DWORD error);
// CreateEventA fails with `error`, once, after `succeeding` more calls have succeeded; nullopt: never.
void SetCreateEventFailure(std::optional<std::pair<int, DWORD>> failure);
// Sets the events in one step, so that no waiter sees one of them signalled without the others, which two
// SetEvent calls cannot promise. False, with none set, when a handle is no event.
bool SetEventsTogether(const std::vector<HANDLE>& events);
// Kernel handles open now, of every kind: what a test compares before and after to find a leak.
std::size_t OpenHandleCount();
// CreateWaitableTimerA fails with this last-error code, as when the system is out of resources; nullopt:
// timers are made.
void SetTimerCreationError(std::optional<DWORD> error);
// CreateToolhelp32Snapshot fails with this last-error code, as when the process list cannot be read;
// nullopt: snapshots are taken.
void SetProcessSnapshotError(std::optional<DWORD> error);
// The lead bytes IsDBCSLeadByte reports, first to last, as a double-byte ANSI code page has them;
// nullopt: none, as in the host's single-byte code page.
void SetDbcsLeadBytes(std::optional<std::pair<BYTE, BYTE>> range);
// GetSystemTimes: counters that grow with the clock at this processor load (0 to 100 percent) on every
// processor from now on; nullopt: the host's own counters (and processor count).
void SetProcessorLoad(std::optional<unsigned> percent);
// Ends a process that CreateProcessA started, as another program ending it would: its handles are
// signalled and GetExitCodeProcess reports exitCode. False when no such process runs.
bool EndProcess(DWORD processId, DWORD exitCode);
// The ids of the processes CreateProcessA started since the last Reset, in the order of their starts.
std::vector<DWORD> StartedProcesses();
// One step of a processor script: from AtMs after the script was set, each processor is idle for its
// percent (0 to 100) of the time, until the next step; the last step holds from then on.
struct ProcessorStep {
    DWORD AtMs;
    std::vector<unsigned> IdlePercent;
};
// GetSystemTimes and GetSystemInfo: a machine of as many processors as the first step names, whose idle
// time follows the steps from now on (steps in time order, all naming the same count of processors). An
// empty script: the host's own counters.
void SetProcessorScript(std::vector<ProcessorStep> steps);
// What a process shows of its cost: its processor times (100-ns units) in NtQuerySystemInformation's process
// list, its bytes read and written in GetProcessIoCounters, its peak working set in GetProcessMemoryInfo. A
// process the model was given no figures for shows the host's own.
struct ProcessFigures {
    std::uint64_t UserTime = 0;
    std::uint64_t KernelTime = 0;
    std::uint64_t ReadBytes = 0;
    std::uint64_t WriteBytes = 0;
    std::uint64_t PeakWorkingSet = 0;
};
// nullopt: the host's figures again.
void SetProcessFigures(DWORD processId, std::optional<ProcessFigures> figures);
// False: psapi.dll cannot be loaded, as on a system without it; true after Reset().
void SetPsapiPresent(bool present);
// How often NtQuerySystemInformation has been asked for the process list since the last Reset.
std::size_t ProcessListReads();
// What GetVersionExA reports; 10.0.19045 after Reset().
void SetWindowsVersion(DWORD major, DWORD minor, DWORD build);
// False: kernel32 has no "GetSystemTimes" export, as on Windows XP before its first service pack.
void SetSystemTimesExported(bool exported);
// False: kernel32 has no "GetProcessId" export, as on Windows XP before its first service pack.
void SetProcessIdExported(bool exported);

} // namespace model
