// What holds a task after its start delay until what it needs is ready: one check per key, and the set
// of one task's gates that the launcher thread checks about every half second.
#pragma once

#include "config/BrantorTypes.h"
#include "config/Format.h"
#include "config/GateValues.h"
#include "launcher/WaitEnd.h"
#include "win32.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

enum class TGateState {
    Closed,
    Open,
    Broken, // the check cannot work (why says so); it counts as open, so a typo never holds the logon
};

// WaitForWindow: a top-level window whose class name or whose title is text.
TGateState CheckWindow(const std::string& text);
// WaitForProcess: a process of this file name runs. Broken when the process list cannot be read.
TGateState CheckProcess(const std::string& fileName, std::string& why);
// WaitForPath: the file, folder, drive or share exists.
TGateState CheckPath(const std::string& path);
// WaitForNetwork: an adapter other than loopback has an IPv4 address and a default gateway. Broken when
// the adapter list cannot be read.
TGateState CheckNetwork(std::string& why);
// WaitForTray: Brantor's own icon is in the notification area.
TGateState CheckTray();

// Whether a process of the file name runs; none when the process list cannot be read.
std::optional<bool> ProgramRuns(const std::string& fileName, std::string& why);

// WaitForPort: a TCP connection to host:port succeeds within PortConnectMs and is closed at once.
// Winsock starts at the first check and is cleaned up with the object. Broken for a value that is no
// host:port or when Winsock cannot start; a name that does not resolve yet is closed.
class TPortGate {
public:
    // wait is the launcher's own, so that Exit and the menu cut a check short.
    TPortGate(const std::string& value, TGateWait wait);
    ~TPortGate();
    TPortGate(const TPortGate&) = delete;
    TPortGate& operator=(const TPortGate&) = delete;
    // waitEnd: how the wait for the connection ended when the stop or the menu cut it short (the gate
    // is then closed); left as it is otherwise.
    TGateState Check(std::string& why, TWaitEnd& waitEnd);

private:
    std::string FHost;
    std::uint16_t FPort = 0;
    std::string FBroken; // why the value cannot be used; empty when it can
    TGateWait FWait;
    bool FStarted = false;
};

// The machine's processor counters at one moment: a tick of GetTickCount, and the idle and the whole
// (kernel + user) time of all processors, 100-ns units.
struct TProcessorMark {
    DWORD Tick;
    std::uint64_t Idle;
    std::uint64_t Total;
};

// The machine's processor use between checks, kept for a whole run: the idle gates of every task read
// it, so a machine that has been quiet for a while lets the next idle-gated task start at once. It also
// keeps the counters at the launcher's last start, from which a free-core gate measures.
// GetSystemTimes is looked up at run time: Windows XP before its first service pack lacks it.
class TProcessorHistory {
public:
    TProcessorHistory();
    bool Available() const { return FGetSystemTimes != nullptr; }
    std::uint32_t Processors() const { return FProcessors; }
    // The counters now; none without GetSystemTimes or when it fails.
    std::optional<TProcessorMark> Mark(DWORD now) const;
    // Takes a sample at now (a millisecond clock, GetTickCount) when the counters have moved.
    void Sample(DWORD now);
    // The launcher started a program at now: quiet before it says nothing of that program's load, and
    // until a sample IdleSettleMs later no stretch counts as quiet, so idle-gated tasks do not all start
    // on the same quiet. Free-core gates measure from here.
    void Started(DWORD now);
    // Launching was paused: a free-core gate after it measures from its own start, not from a start
    // whose time since then holds the pause.
    void Paused();
    // The counters at the last start, unless a pause came after it.
    const std::optional<TProcessorMark>& LastStart() const { return FLastStart; }
    // Counts starts and pauses: a free-core gate that sees it change measures from the new beginning, so
    // that a restart while it waits is not measured over.
    std::uint32_t Marks() const { return FMarks; }
    // Milliseconds that processor use has stayed below percent, up to the last sample, counting only
    // time after the last start.
    std::uint64_t QuietFor(std::int32_t percent) const;

private:
    using TGetSystemTimes = BOOL(WINAPI*)(LPFILETIME, LPFILETIME, LPFILETIME);
    struct TInterval {
        DWORD Length;       // milliseconds
        DWORD End;          // tick of the sample that closed it
        std::uint64_t Busy; // use in percent times 100
    };
    TGetSystemTimes FGetSystemTimes = nullptr;
    std::uint32_t FProcessors = 1;
    bool FSampled = false;
    std::uint64_t FTotal = 0; // kernel + user time at the last sample, 100-ns units
    std::uint64_t FIdle = 0;
    DWORD FSampledAt = 0;
    DWORD FStartedAt = 0;
    bool FHasStarted = false;
    bool FSettled = true;              // a sample has been taken IdleSettleMs after the last start
    std::vector<TInterval> FIntervals; // oldest first, only as many as a quiet run needs
    std::optional<TProcessorMark> FLastStart;
    std::uint32_t FMarks = 0;
};

// WaitForIdle: processor use has stayed below the percent for IdleQuietMs in a row. Broken where there is
// no GetSystemTimes or the percent lies outside LowestIdlePercent..HighestIdlePercent.
TGateState CheckIdle(TProcessorHistory& history, std::int32_t percent, DWORD now, std::string& why);

// WaitForFreeCore: over the latest stretch of FreeCoreLeastMs to twice that, never before the previous
// program's start (for a first task and after a pause, the gate's own first check), the idle time of all
// processors adds up to at least percent of one core. Only the latest stretch counts, so the gate opens
// soon after a heavy program ends rather than once the average since its start has recovered.
// A percent above what the machine has is cut to FreeCoreCap. Broken where there is no GetSystemTimes.
class TFreeCoreGate {
public:
    TFreeCoreGate(TProcessorHistory& history, std::int32_t percent);
    std::int32_t Percent() const { return FPercent; }
    TGateState Check(DWORD now, std::string& why);
    // How long the next check should wait: until FreeCoreLeastMs are measured, then
    // FreeCoreCheckIntervalMs.
    DWORD NextCheckMs(DWORD now) const;

private:
    TProcessorHistory& FHistory;
    std::int32_t FPercent;
    std::optional<TProcessorMark> FFrom; // what the free time counts from; none before the first check
    TProcessorMark FNext{};              // where the stretch begins once it is old enough
    std::uint32_t FMarks = 0;            // the history's marks when FFrom was taken
};

// What one check of a task's gates found.
struct TGatesCheck {
    bool Ready = false; // every gate open at this one check
    // Ended, StartNow or Skip when the stop or the menu cut a gate's own wait short (the port's): the
    // check then says nothing about that gate. Done otherwise.
    TWaitEnd CutShort = TWaitEnd::Done;
};

// The gates of one task, in the order of their keys.
class TTaskGates {
public:
    // history serves the idle gate and must outlive the object; wait is how a check waits (the port's).
    TTaskGates(const TStartupTask& task, TProcessorHistory& history, TGateWait wait);
    TTaskGates(const TTaskGates&) = delete;
    TTaskGates& operator=(const TTaskGates&) = delete;

    bool Empty() const { return FGates.empty(); }
    // "WaitForWindow=Shell_TrayWnd" and so on, one per gate, as the task gives them.
    std::vector<std::string> Settings() const;
    // How long to wait before the next check: about every half second, or as a free-core gate asks.
    DWORD NextCheckMs(DWORD now) const;
    // Checks every gate now, also those after a check cut short. A broken gate writes its log line once
    // ("Launcher: Task-><key>-><why>, counted as open") and counts as open from then on.
    TGatesCheck CheckAll(DWORD now);
    // The gates that were closed at the last check, in words: "the network and the port db:5432"; every
    // gate before the first check; empty when none.
    std::string Awaited() const;

private:
    struct TGate {
        const char* Key;
        std::string Value; // the task's value, which the check of a window, process, path or port uses
        std::string Words;
        TGateKind Kind;
        bool Checked = false;
        bool Open = false;
        bool Broken = false;
    };
    TGateState Check(const TGate& gate, DWORD now, std::string& why, TWaitEnd& waitEnd);

    std::vector<TGate> FGates;
    TProcessorHistory* FHistory;
    std::int32_t FIdlePercent;
    std::unique_ptr<TPortGate> FPort;         // a task has at most one port gate
    std::unique_ptr<TFreeCoreGate> FFreeCore; // and one free-core gate
};
