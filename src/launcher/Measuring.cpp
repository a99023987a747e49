/*
 * Measures the programs a run starts and the run's settling for the report. TProcessList reads the
 * system's process list to get a process's processor time. TMeasuring keeps one TMeasured per
 * started task, fed by Add and Launched under Lock and woken through Given. Each Look reads costs,
 * notes the first window of the task's process tree, and ends a span when the program ends or the
 * span passes. Cut ends all remaining spans at once, and FiguresOf and SettledAt read the results.
 */
#include "launcher/Measuring.h"

#include "ProcessRecord.h"
#include "config/Format.h"

#include <algorithm>

namespace {

// Room for a few hundred processes; the list's own size grows it.
constexpr std::size_t FirstListBytes = 64 * 1024;

// Joins the two 32-bit halves into one count of 100-ns units.
std::uint64_t Value(const FILETIME& time) {
    return (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

// 10000 units of 100 ns make a millisecond: 25,000,000 units give 2500 ms.
std::int64_t Milliseconds(std::uint64_t units) {
    return static_cast<std::int64_t>(Divide(units, 10000));
}

} // namespace

// ---- TProcessList ---------------------------------------------------------------------------------------

TProcessList::TProcessList() {
    // Without ntdll or the function, FQuery stays null and every Read fails, so CpuOf finds
    // nothing.
    if (HMODULE ntdll = GetModuleHandleA("ntdll.dll"))
        FQuery = reinterpret_cast<TQuery>(
            reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "NtQuerySystemInformation")));
}

// FLength is reset first so that after a failure CpuOf walks an empty list rather than an old one.
bool TProcessList::Read() {
    FLength = 0;
    if (FQuery == nullptr)
        return false;
    if (FBuffer.empty())
        FBuffer.resize(FirstListBytes);
    // The list may grow between two calls; older systems do not say how much they need.
    for (int tries = 0; tries < 4; ++tries) {
        ULONG needed = 0;
        const LONG status = FQuery(SystemProcessInformationClass, FBuffer.data(),
                                   static_cast<ULONG>(FBuffer.size()), &needed);
        if (status >= 0) {
            FLength = static_cast<ULONG>(FBuffer.size());
            return true;
        }
        if (status != StatusInfoLengthMismatch)
            return false;
        // Grows to the larger of the size asked for and twice the buffer, plus a quarter of the
        // first size: with 64 KB and needed 70,000 it becomes 131,072 + 16,384 = 147,456 bytes.
        FBuffer.resize(std::max<std::size_t>(needed, 2 * FBuffer.size()) + FirstListBytes / 4);
    }
    // After four size mismatches in a row Read gives up, leaving FLength 0.
    return false;
}

std::optional<std::int64_t> TProcessList::CpuOf(DWORD processId) const {
    // Records are chained by NextEntryOffset; each is copied out before it is read, and the walk
    // stops at a zero offset or when a whole record no longer fits in FLength.
    for (std::size_t at = 0; at + sizeof(TSystemProcessRecord) <= FLength;) {
        TSystemProcessRecord record;
        std::copy_n(FBuffer.data() + at, sizeof record, reinterpret_cast<unsigned char*>(&record));
        // The id is compared by its low 32 bits; the figure is user plus kernel time.
        if (static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(record.UniqueProcessId)) == processId)
            return Milliseconds(static_cast<std::uint64_t>(record.UserTime.QuadPart) +
                                static_cast<std::uint64_t>(record.KernelTime.QuadPart));
        if (record.NextEntryOffset == 0)
            break;
        at += record.NextEntryOffset;
    }
    return std::nullopt;
}

// ---- TMeasuring -----------------------------------------------------------------------------------------

TMeasuring::TMeasuring(HANDLE stop, std::int32_t seconds, bool ownThread)
    : TLookingThread(stop, MeasureLookMs, ownThread), FSpanMs(std::int64_t{seconds} * 1000) {
    // psapi.dll is not everywhere: loaded here rather than imported, so that Brantor starts without it.
    FPsapi = LoadLibraryA("psapi.dll");
    // Without psapi FGetMemoryInfo stays null and the memory figure is never read.
    if (FPsapi != nullptr)
        FGetMemoryInfo = reinterpret_cast<TGetMemoryInfo>(
            reinterpret_cast<void (*)()>(GetProcAddress(FPsapi, "GetProcessMemoryInfo")));
}

TMeasuring::~TMeasuring() {
    // Cancel ends the looks before the library they call is freed.
    Cancel();
    if (FPsapi != nullptr)
        FreeLibrary(FPsapi);
}

// The process handle is duplicated, so the entry owns a handle of its own; when that fails nothing
// is added. Span starts at the full FSpanMs, and Cut shortens it.
bool TMeasuring::Add(std::int32_t place, HANDLE process, DWORD processId, DWORD launchTick) {
    HANDLE own = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(), &own, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return false;
    // Without its creation time the tree holds the started process alone, which still times its windows.
    std::unique_ptr<TMeasured> measured(new TMeasured{place,
                                                      launchTick,
                                                      THandleGuard(own),
                                                      processId,
                                                      TProcessTree(processId, CreationTime(own).value_or(0)),
                                                      {}});
    measured->Figures.Span = FSpanMs;
    {
        TCriticalSectionLock lock(Lock);
        FMeasured.push_back(std::move(measured));
    }
    Given();
    return true;
}

// Each launch restarts settling and drops a settled moment already found, so the run settles only
// after its last launch.
void TMeasuring::Launched(DWORD launchTick) {
    {
        TCriticalSectionLock lock(Lock);
        // The first launch's sample opens the first stretch; later ones are closed by the looks around them,
        // of which only the part after the launch counts.
        if (!FLaunched)
            FHistory.Sample(launchTick);
        FHistory.Started(launchTick);
        FLastLaunch = launchTick;
        FLaunched = true;
        FSettling = true;
        FSettledAt.reset();
    }
    Given();
}

std::optional<DWORD> TMeasuring::SettledAt() {
    TCriticalSectionLock lock(Lock);
    return FSettledAt;
}

bool TMeasuring::AnySpanRuns() const {
    for (const auto& measured : FMeasured)
        if (!measured->Ended)
            return true;
    return false;
}

std::int32_t TMeasuring::Running() {
    TCriticalSectionLock lock(Lock);
    std::int32_t running = 0;
    for (const auto& measured : FMeasured)
        running += measured->Ended ? 0 : 1;
    return running;
}

// The longest time still left among running spans and settling, capped at FSpanMs: with a 30 s
// span and a launch 12 s ago, 18000. A launch later than now would give more than the span; the
// cap stops that.
DWORD TMeasuring::LeftMs(DWORD now) {
    TCriticalSectionLock lock(Lock);
    std::int64_t left = 0;
    for (const auto& measured : FMeasured)
        if (!measured->Ended)
            left = std::max<std::int64_t>(left, FSpanMs - static_cast<std::int32_t>(now - measured->Launch));
    if (FSettling)
        left = std::max<std::int64_t>(left, FSpanMs - static_cast<std::int32_t>(now - FLastLaunch));
    return static_cast<DWORD>(std::min<std::int64_t>(left, FSpanMs));
}

// Ends every running span at now: figures are read once more, and Span becomes the elapsed time
// clamped to 0..FSpanMs.
void TMeasuring::Cut(DWORD now) {
    TCriticalSectionLock lock(Lock);
    FSettling = false;
    if (AnySpanRuns())
        FList.Read();
    for (const auto& measured : FMeasured) {
        if (measured->Ended)
            continue;
        measured->Ended = true;
        ReadFigures(*measured, WaitForSingleObject(measured->Process.Get(), 0) == WAIT_OBJECT_0);
        TTaskFigures& figures = measured->Figures;
        figures.Span =
            std::clamp<std::int64_t>(static_cast<std::int32_t>(now - measured->Launch), 0, FSpanMs);
        // A window that came would have been seen; the rest could still have grown.
        if (figures.Window < 0) {
            // No window was seen by the cut, so the figure is marked partial.
            figures.Window = NoWindow;
            figures.Partial |= FigureWindow;
        }
        const struct {
            std::int64_t Value;
            TFigureBit Bit;
        } grown[] = {{figures.Cpu, FigureCpu}, {figures.Io, FigureIo}, {figures.Memory, FigureMemory}};
        // A figure of zero or more was read and could still have grown, so it is marked partial; a
        // negative one gets no bit.
        for (const auto& figure : grown)
            if (figure.Value >= 0)
                figures.Partial |= figure.Bit;
    }
}

std::optional<TTaskFigures> TMeasuring::FiguresOf(std::int32_t place) {
    TCriticalSectionLock lock(Lock);
    for (const auto& measured : FMeasured)
        if (measured->Place == place)
            return measured->Figures;
    return std::nullopt;
}

void TMeasuring::ReadFigures(TMeasured& measured, bool ended) {
    TTaskFigures& figures = measured.Figures;
    // Every figure only grows: one that cannot be read now keeps the last one seen.
    if (const std::optional<std::int64_t> cpu = FList.CpuOf(measured.ProcessId))
        figures.Cpu = std::max(figures.Cpu, *cpu);
    // GetProcessTimes also raises the processor figure for an ended program.
    if (ended) {
        // The list no longer holds an ended program; its own times are right once it has ended.
        FILETIME created, exited, kernel, user;
        if (GetProcessTimes(measured.Process.Get(), &created, &exited, &kernel, &user))
            figures.Cpu = std::max(figures.Cpu, Milliseconds(Value(kernel) + Value(user)));
    }
    IO_COUNTERS io = {};
    // Io is the bytes read plus the bytes written.
    if (GetProcessIoCounters(measured.Process.Get(), &io))
        figures.Io =
            std::max(figures.Io, static_cast<std::int64_t>(io.ReadTransferCount + io.WriteTransferCount));
    PROCESS_MEMORY_COUNTERS memory = {};
    memory.cb = sizeof memory;
    // Memory is the peak working set, which only grows.
    if (FGetMemoryInfo != nullptr && FGetMemoryInfo(measured.Process.Get(), &memory, sizeof memory))
        figures.Memory = std::max(figures.Memory, static_cast<std::int64_t>(memory.PeakWorkingSetSize));
}

// True while settling goes on. Settling ends without a moment once the last launch is older than
// the span. It ends with the moment now once the history has been below SettledPercent for
// IdleQuietMs.
bool TMeasuring::Settle(DWORD now) {
    if (!FSettling)
        return false;
    // Signed: a launch after now was read has not been sampled yet.
    const std::int32_t age = static_cast<std::int32_t>(now - FLastLaunch);
    if (age < 0)
        return true;
    if (age > FSpanMs) {
        FSettling = false;
        return false;
    }
    FHistory.Sample(now);
    if (FHistory.QuietFor(SettledPercent) >= IdleQuietMs) {
        FSettledAt = now;
        FSettling = false;
    }
    return FSettling;
}

// True while settling or any span still runs. Costs are read every MeasureCostMs and once more
// when a span ends, with the process list read at most once per look. The window list is also
// taken once, and Window becomes the age at the first look that finds a window of the task's tree.
bool TMeasuring::Look(DWORD now) {
    TCriticalSectionLock lock(Lock);
    bool running = Settle(now);
    if (!AnySpanRuns())
        return running;
    // The first look always reads costs.
    const bool costsDue = !FCostsReadAt || now - *FCostsReadAt >= MeasureCostMs;
    if (costsDue)
        FCostsReadAt = now;
    bool read = false;
    bool listed = false;
    std::vector<TProgramWindow> windows;
    TProcessesOnce processes;
    for (const auto& entry : FMeasured) {
        TMeasured& measured = *entry;
        if (measured.Ended)
            continue;
        // Signed: a program added after now was read has not been launched yet, rather than 49 days ago.
        const std::int32_t age = static_cast<std::int32_t>(now - measured.Launch);
        const bool ended = WaitForSingleObject(measured.Process.Get(), 0) == WAIT_OBJECT_0;
        // A span ends when the program ends or when its age reaches FSpanMs; ended spans are
        // skipped from then on.
        const bool over = ended || age >= FSpanMs;
        if (costsDue || over) {
            if (!read) {
                FList.Read();
                read = true;
            }
            ReadFigures(measured, ended);
        }
        TTaskFigures& figures = measured.Figures;
        if (figures.Window < 0 && age >= 0) {
            if (!listed) {
                windows = ProgramWindows();
                listed = true;
            }
            if (!measured.Tree.WindowsAmong(windows, &processes).empty())
                figures.Window = age;
        }
        if (over) {
            measured.Ended = true;
            if (figures.Window < 0)
                figures.Window = NoWindow;
            continue;
        }
        running = true;
    }
    return running;
}
