// Measuring started programs with [Config] Measure: one thread beside the launcher looks at every measured
// program about every MeasureLookMs for Measure seconds after its launch: when its first window came, and
// every MeasureCostMs its processor time, its I/O and its peak working set; and at the same looks, from the
// last launch on, whether the machine has settled. It never waits for the launcher, nor the launcher for it.
#pragma once

#include "Guards.h"
#include "launcher/LookingThread.h"
#include "launcher/ProcessWindows.h"
#include "launcher/ReadinessGates.h"
#include "log/RunReport.h"
#include "win32.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// How often the programs are looked at: a window is timed to about this much.
inline constexpr DWORD MeasureLookMs = 250;
// How often their processor time, I/O and peak working set are read. Reading the system's process list is
// most of a look's cost (under Wine 1 ms of processor time with 50 programs, the rest of a look a fifth of
// that); these figures only grow, and a span's end, a program's end and a cut read them at once, so the
// longer period only ages the figures of a program that ends sooner, where the system cannot read them
// from the ended process (Wine), by at most a second.
inline constexpr DWORD MeasureCostMs = 1000;
// The run has settled once the machine's processor use has stayed below this percent for IdleQuietMs, as
// the idle gate measures it.
inline constexpr std::int32_t SettledPercent = 25;

// The system's process list, read whole with one call, and each listed process's processor time. ntdll's
// NtQuerySystemInformation is found at run time; without it nothing is listed.
class TProcessList {
public:
    TProcessList();
    bool Available() const { return FQuery != nullptr; }
    // Reads the list now; false when it cannot be read (the previous reading is then gone too).
    bool Read();
    // User and kernel time of the listed process, in milliseconds; nothing when it is not listed.
    std::optional<std::int64_t> CpuOf(DWORD processId) const;

private:
    using TQuery = LONG(WINAPI*)(int, void*, ULONG, ULONG*);
    TQuery FQuery = nullptr;
    std::vector<unsigned char> FBuffer;
    ULONG FLength = 0; // bytes of FBuffer the last reading filled
};

class TMeasuring : public TLookingThread {
public:
    // stop ends the looks at once (the launcher's StopEvent) and must outlive the object; seconds is the
    // span of each program. Without a thread of its own the figures move only when Look is called (tests).
    TMeasuring(HANDLE stop, std::int32_t seconds, bool ownThread = true);
    // Ends the thread and joins it.
    ~TMeasuring() override;

    // Measures the started process for the task at place from launchTick (GetTickCount after the start
    // call returned); the handle is duplicated. Starts the thread with the first program. False when the
    // handle cannot be duplicated: the task's figures stay "not measured".
    bool Add(std::int32_t place, HANDLE process, DWORD processId, DWORD launchTick);
    // Every launch of the run, measured or not: the settled moment is looked for from the last one on, for
    // the span's seconds. Starts the thread.
    void Launched(DWORD launchTick);
    // The tick of the look at which the machine had stayed quiet for IdleQuietMs since the last launch;
    // nothing before, and nothing when it did not within the span.
    std::optional<DWORD> SettledAt();
    // The spans that have not ended.
    std::int32_t Running();
    // Milliseconds until the last running span ends, or the look for the settled moment; 0 when neither runs.
    DWORD LeftMs(DWORD now);
    // Ends every running span at now (Exit, Skip, the session's end) with the figures read now, and marks
    // the ones that might still have changed partial. The look for the settled moment ends.
    void Cut(DWORD now);
    // The figures of the task at place (Launched stays 0: the launcher knows the run's start); nothing for a
    // place that was not measured.
    std::optional<TTaskFigures> FiguresOf(std::int32_t place);
    // One look at now (GetTickCount): the window of each running program that has none yet, the end of the
    // spans that are over or whose program has ended, and a sample of the machine's processor use; every
    // MeasureCostMs, and for a span that ends, the other figures of the programs, from one reading of the
    // process list. True while a span or the look for the settled moment runs. Called by the thread; tests
    // call it directly.
    bool Look(DWORD now);

protected:
    bool LookAt(DWORD now) override { return Look(now); }

private:
    struct TMeasured {
        std::int32_t Place;
        DWORD Launch;
        THandleGuard Process; // keeps the started process's id its own
        DWORD ProcessId;
        TProcessTree Tree;
        TTaskFigures Figures;
        bool Ended = false;
    };
    // Processor time, I/O and peak working set, the processor time from the last reading of FList (an
    // ended program from its handle too).
    void ReadFigures(TMeasured& measured, bool ended);
    // Under Lock.
    bool AnySpanRuns() const;
    // The settled moment's part of a look, under Lock; true while it is still looked for.
    bool Settle(DWORD now);

    using TGetMemoryInfo = BOOL(WINAPI*)(HANDLE, PPROCESS_MEMORY_COUNTERS, DWORD);

    const std::int64_t FSpanMs;
    std::vector<std::unique_ptr<TMeasured>> FMeasured;
    TProcessList FList;
    HMODULE FPsapi = nullptr;
    TGetMemoryInfo FGetMemoryInfo = nullptr; // psapi's, where the system has it
    TProcessorHistory FHistory;              // the machine's processor use, this thread's own
    DWORD FLastLaunch = 0;
    bool FLaunched = false;
    bool FSettling = false; // the settled moment is looked for
    std::optional<DWORD> FSettledAt;
    std::optional<DWORD> FCostsReadAt; // the last look that read every program's figures
};
