/*
 * Implements each readiness check a task can wait on, plus the per-task set that runs them
 * together. Most checks are stateless Win32 queries. The port gate keeps Winsock started and waits
 * on a non-blocking connect through the launcher's own wait. TProcessorHistory is shared by every
 * task's gates and is sampled at each idle check. Started and Paused bump its marks counter, and a
 * free-core gate watches that counter to restart its measurement. TTaskGates maps each gate kind
 * to its check, asks every gate at each CheckAll, and records which are open, closed or broken.
 */
#include "launcher/ReadinessGates.h"

#include "Guards.h"
#include "config/Format.h"
#include "config/GateValues.h"
#include "launcher/ProcessWindows.h"
#include "log/guLog.h"
#include "ui/TrayIconTools.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// Joins the high and low 32-bit halves into one 64-bit count of 100-ns units.
std::uint64_t Value(const FILETIME& time) {
    return (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

// GetAdaptersInfo writes "0.0.0.0" or nothing where an adapter has no address.
bool HasAddress(const IP_ADDR_STRING& list) {
    // The first entry is embedded in the adapter record; the rest follow through Next.
    for (const IP_ADDR_STRING* entry = &list; entry != nullptr; entry = entry->Next)
        if (entry->IpAddress.String[0] != '\0' && std::strcmp(entry->IpAddress.String, "0.0.0.0") != 0)
            return true;
    return false;
}

// The address of a dotted number or a name, in network byte order.
bool Resolve(const std::string& host, ULONG& address) {
    // A dotted address is taken as it is; anything that inet_addr rejects goes to a name lookup.
    address = inet_addr(host.c_str());
    if (address != INADDR_NONE)
        return true;
    const hostent* found = gethostbyname(host.c_str());
    // Only a four-byte IPv4 answer is used, and only its first address.
    if (found == nullptr || found->h_addrtype != AF_INET || found->h_length != 4 ||
        found->h_addr_list[0] == nullptr)
        return false;
    std::memcpy(&address, found->h_addr_list[0], sizeof address);
    return true;
}

} // namespace

TGateState CheckWindow(const std::string& text) {
    return NamedWindowExists(text) ? TGateState::Open : TGateState::Closed;
}

std::optional<bool> ProgramRuns(const std::string& fileName, std::string& why) {
    // The guard closes the snapshot on every return below.
    THandleGuard snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.Valid()) {
        why = Joined({"the process list cannot be read (error ", GetLastError(), ")"});
        return std::nullopt;
    }
    PROCESSENTRY32 entry = {};
    // Process32First fails unless dwSize holds the structure's size.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot.Get(), &entry); more;
         more = Process32Next(snapshot.Get(), &entry))
        if (SameProgram(fileName, entry.szExeFile))
            return true;
    return false;
}

TGateState CheckProcess(const std::string& fileName, std::string& why) {
    const std::optional<bool> runs = ProgramRuns(fileName, why);
    // No answer is Broken, true is Open and false is Closed.
    return !runs ? TGateState::Broken : *runs ? TGateState::Open : TGateState::Closed;
}

TGateState CheckPath(const std::string& path) {
    // Any failure to read the attributes, not only a missing path, counts as closed.
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES ? TGateState::Open
                                                                       : TGateState::Closed;
}

TGateState CheckNetwork(std::string& why) {
    ULONG size = 0;
    std::unique_ptr<IP_ADAPTER_INFO[]> adapters;
    DWORD result = ERROR_BUFFER_OVERFLOW;
    // The list may grow between asking for its size and reading it.
    for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        // The first pass has size 0 and no buffer, so it only learns the size; one record more
        // than size / record size makes sure the buffer covers size bytes, e.g. 2.5 records' worth
        // gets 3.
        if (size > 0)
            adapters.reset(new IP_ADAPTER_INFO[size / sizeof(IP_ADAPTER_INFO) + 1]);
        result = GetAdaptersInfo(adapters.get(), &size);
    }
    // No adapters at all is a plain closed gate, not a broken one.
    if (result == ERROR_NO_DATA)
        return TGateState::Closed;
    // Three overflows in a row also end here, as Broken.
    if (result != ERROR_SUCCESS) {
        why = Joined({"the adapters cannot be read (error ", result, ")"});
        return TGateState::Broken;
    }
    // The adapter must have both an address and a gateway.
    for (const IP_ADAPTER_INFO* adapter = adapters.get(); adapter != nullptr; adapter = adapter->Next)
        if (adapter->Type != MIB_IF_TYPE_LOOPBACK && HasAddress(adapter->IpAddressList) &&
            HasAddress(adapter->GatewayList))
            return TGateState::Open;
    return TGateState::Closed;
}

TGateState CheckTray() {
    return IsTrayIconAdded() ? TGateState::Open : TGateState::Closed;
}

// ---- TPortGate -----------------------------------------------------------------------------------------

TPortGate::TPortGate(const std::string& value, TGateWait wait) : FWait(wait) {
    // ParseHostPort leaves FBroken non-empty for a value that cannot be used.
    ParseHostPort(value, FHost, FPort, FBroken);
}

TPortGate::~TPortGate() {
    // Cleanup pairs only with a WSAStartup that succeeded.
    if (FStarted)
        WSACleanup();
}

TGateState TPortGate::Check(std::string& why, TWaitEnd& waitEnd) {
    if (!FBroken.empty()) {
        why = FBroken;
        return TGateState::Broken;
    }
    // Winsock starts once per object, at its first check, and stays started until the destructor.
    if (!FStarted) {
        WSADATA data;
        const int error = WSAStartup(MAKEWORD(2, 2), &data);
        if (error != 0) {
            why = Joined({"Winsock cannot start (error ", error, ")"});
            return TGateState::Broken;
        }
        FStarted = true;
    }
    ULONG address = 0;
    if (!Resolve(FHost, address))
        return TGateState::Closed; // the name may become known once the network is up
    // Both guards close the socket and the event on every return.
    TSocketGuard connection(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    THandleGuard event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    // WSAEventSelect also makes the socket non-blocking, so connect returns at once and completion
    // signals the event.
    if (!connection.Valid() || !event.Valid() ||
        WSAEventSelect(connection.Get(), event.Get(), FD_CONNECT) != 0)
        return TGateState::Closed;
    sockaddr_in target = {};
    target.sin_family = AF_INET;
    target.sin_port = htons(FPort);
    target.sin_addr.s_addr = address;
    if (connect(connection.Get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0)
        return TGateState::Open;
    // WSAEWOULDBLOCK means the connection is still under way; any other error is a closed port.
    if (WSAGetLastError() != WSAEWOULDBLOCK)
        return TGateState::Closed;
    // Exit and the menu cut this wait short like every other wait of the launcher thread.
    if (const TWaitEnd end = FWait(event.Get(), PortConnectMs); end != TWaitEnd::Done) {
        // A timeout is simply closed; only an end that comes from the stop or the menu reaches the
        // caller.
        if (end != TWaitEnd::TimedOut)
            waitEnd = end;
        return TGateState::Closed;
    }
    WSANETWORKEVENTS events = {};
    // A refused connection also signals FD_CONNECT, so the error code decides between open and
    // closed.
    if (WSAEnumNetworkEvents(connection.Get(), event.Get(), &events) != 0 ||
        !(events.lNetworkEvents & FD_CONNECT))
        return TGateState::Closed;
    return events.iErrorCode[FD_CONNECT_BIT] == 0 ? TGateState::Open : TGateState::Closed;
}

// ---- processor use ------------------------------------------------------------------------------------

TProcessorHistory::TProcessorHistory() {
    // Without the export, FGetSystemTimes stays null and Available reports false.
    if (HMODULE kernel = GetModuleHandleA("kernel32.dll"))
        FGetSystemTimes = reinterpret_cast<TGetSystemTimes>(
            reinterpret_cast<void (*)()>(GetProcAddress(kernel, "GetSystemTimes")));
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    // The count never drops below 1.
    FProcessors = info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

std::optional<TProcessorMark> TProcessorHistory::Mark(DWORD now) const {
    FILETIME idle, kernel, user;
    if (FGetSystemTimes == nullptr || !FGetSystemTimes(&idle, &kernel, &user))
        return std::nullopt;
    // Kernel time holds the idle time.
    return TProcessorMark{now, Value(idle), Value(kernel) + Value(user)};
}

void TProcessorHistory::Sample(DWORD now) {
    const std::optional<TProcessorMark> mark = Mark(now);
    if (!mark)
        return;
    // Equal counters would make spent zero.
    if (FSampled && mark->Total <= FTotal)
        return; // the counters have not moved yet: the next check measures a longer stretch
    if (FSampled) {
        const std::uint64_t spent = mark->Total - FTotal;
        // The idle delta is capped at spent, so busy time never underflows.
        const std::uint64_t idleSpent = std::min(mark->Idle - FIdle, spent);
        // Busy is in hundredths of a percent: spent 1000 with 250 idle gives 750 × 10000 / 1000 =
        // 7500, that is 75.00%.
        FIntervals.push_back({now - FSampledAt, now, Divide((spent - idleSpent) * 10000, spent)});
        // A quiet run never needs more than the stretches of the last IdleQuietMs and one more.
        std::uint64_t kept = 0;
        std::size_t first = FIntervals.size();
        // Walks back from the newest stretch, adding lengths until they reach IdleQuietMs, and
        // erases every older stretch.
        while (first > 0 && kept < IdleQuietMs)
            kept += FIntervals[--first].Length;
        FIntervals.erase(FIntervals.begin(), FIntervals.begin() + static_cast<std::ptrdiff_t>(first));
    }
    // Settling needs a sample taken at least IdleSettleMs after the start; unsigned tick
    // subtraction survives the tick wrap.
    if (!FSettled && now - FStartedAt >= IdleSettleMs)
        FSettled = true;
    FSampled = true;
    FTotal = mark->Total;
    FIdle = mark->Idle;
    FSampledAt = now;
}

void TProcessorHistory::Started(DWORD now) {
    FStartedAt = now;
    FHasStarted = true;
    FSettled = false;
    // Stays empty when the counters cannot be read.
    FLastStart = Mark(now);
    // The changed count tells each free-core gate to take a new beginning.
    ++FMarks;
}

void TProcessorHistory::Paused() {
    FLastStart.reset();
    ++FMarks;
}

std::uint64_t TProcessorHistory::QuietFor(std::int32_t percent) const {
    // Until settled, no quiet counts, so idle-gated tasks do not all start on the same quiet
    // stretch.
    if (!FSettled)
        return 0;
    // Ages are counted back from the last sample, so that the tick's wrap does not matter.
    const DWORD sinceStart = FSampledAt - FStartedAt;
    std::uint64_t quiet = 0;
    for (auto interval = FIntervals.rbegin(); interval != FIntervals.rend(); ++interval) {
        // percent is compared in the same hundredths: 10 becomes 1000, so a stretch with Busy 999
        // is quiet and one with 1000 ends the run.
        if (interval->Busy >= static_cast<std::uint64_t>(percent) * 100)
            break;
        const DWORD age = FSampledAt - interval->End;
        // Example: 4000 ms since the start, and a stretch that ended 3700 ms ago and lasted 500
        // ms. Since 3700 + 500 > 4000, only 300 ms count, and the walk stops.
        if (FHasStarted && age + interval->Length > sinceStart) {
            // Only the part after the start counts: a start cannot ride on quiet measured before it.
            if (sinceStart > age)
                quiet += sinceStart - age;
            break;
        }
        quiet += interval->Length;
    }
    return quiet;
}

TGateState CheckIdle(TProcessorHistory& history, std::int32_t percent, DWORD now, std::string& why) {
    if (percent < LowestIdlePercent || percent > HighestIdlePercent) {
        why =
            Joined({"the percent ", percent, " lies outside ", LowestIdlePercent, "..", HighestIdlePercent});
        return TGateState::Broken;
    }
    if (!history.Available()) {
        why = "this Windows has no GetSystemTimes";
        return TGateState::Broken;
    }
    // The sample is taken here, so the history only advances while some task checks an idle gate.
    history.Sample(now);
    return history.QuietFor(percent) >= IdleQuietMs ? TGateState::Open : TGateState::Closed;
}

// ---- free cores ---------------------------------------------------------------------------------------

TFreeCoreGate::TFreeCoreGate(TProcessorHistory& history, std::int32_t percent)
    : FHistory(history), FPercent(std::min(percent, FreeCoreCap(history.Processors()))) {}

TGateState TFreeCoreGate::Check(DWORD now, std::string& why) {
    if (!FHistory.Available()) {
        why = "this Windows has no GetSystemTimes";
        return TGateState::Broken;
    }
    // A new beginning is taken at the first check and whenever a start or a pause has changed the
    // history's marks.
    if (!FFrom || FMarks != FHistory.Marks()) {
        FMarks = FHistory.Marks();
        FFrom = FHistory.LastStart();
        if (!FFrom)
            FFrom = FHistory.Mark(now); // a first task, or one after a pause
        if (!FFrom)
            return TGateState::Closed;
        FNext = *FFrom;
    }
    const std::optional<TProcessorMark> mark = FHistory.Mark(now);
    if (!mark)
        return TGateState::Closed;
    // Once the next beginning is old enough, the stretch moves on to it: it stays between FreeCoreLeastMs
    // and twice that long (and a check more).
    if (now - FNext.Tick >= FreeCoreLeastMs) {
        FFrom = FNext;
        FNext = *mark;
    }
    // The stretch must be at least FreeCoreLeastMs long and the counters must have moved.
    if (now - FFrom->Tick < FreeCoreLeastMs || mark->Total <= FFrom->Total)
        return TGateState::Closed;
    const std::uint64_t total = mark->Total - FFrom->Total;
    const std::uint64_t idle = std::min(mark->Idle - FFrom->Idle, total);
    // Free cores in percent of one: the processors times the idle share of all their time.
    return idle * FHistory.Processors() * 100 >= static_cast<std::uint64_t>(FPercent) * total
               ? TGateState::Open
               : TGateState::Closed;
}

DWORD TFreeCoreGate::NextCheckMs(DWORD now) const {
    // Before the first check, it waits a plain interval.
    const DWORD measured = FFrom ? now - FFrom->Tick : FreeCoreLeastMs;
    // Example: 300 ms measured of the least stretch waits the rest of the stretch, or the interval
    // if that is shorter.
    return measured < FreeCoreLeastMs ? std::min<DWORD>(FreeCoreLeastMs - measured, FreeCoreCheckIntervalMs)
                                      : FreeCoreCheckIntervalMs;
}

// ---- TTaskGates ----------------------------------------------------------------------------------------

TTaskGates::TTaskGates(const TStartupTask& task, TProcessorHistory& history, TGateWait wait)
    : FHistory(&history), FIdlePercent(task.Options().WaitForIdle) {
    for (TTaskGate& gate : GatesOfTask(task)) {
        // The port gate is built from gate.Value before the value is moved into FGates below.
        if (gate.Row->Kind == TGateKind::Port)
            FPort = std::make_unique<TPortGate>(gate.Value, wait);
        if (gate.Row->Kind == TGateKind::FreeCore)
            FFreeCore = std::make_unique<TFreeCoreGate>(history, FreeCorePercent(task));
        FGates.push_back({gate.Row->Key, std::move(gate.Value), std::move(gate.Words), gate.Row->Kind});
    }
}

TGateState TTaskGates::Check(const TGate& gate, DWORD now, std::string& why, TWaitEnd& waitEnd) {
    // Tray, and any value outside the listed kinds, falls through to the tray check after the
    // switch.
    switch (gate.Kind) {
    case TGateKind::Window:
        return CheckWindow(gate.Value);
    case TGateKind::Process:
        return CheckProcess(gate.Value, why);
    case TGateKind::Path:
        return CheckPath(gate.Value);
    case TGateKind::Port:
        // The constructor made FPort for every Port row, as it made FFreeCore for every FreeCore
        // row.
        return FPort->Check(why, waitEnd);
    case TGateKind::Network:
        return CheckNetwork(why);
    case TGateKind::Idle:
        return CheckIdle(*FHistory, FIdlePercent, now, why);
    case TGateKind::FreeCore:
        return FFreeCore->Check(now, why);
    case TGateKind::Tray:
        break;
    }
    return CheckTray();
}

DWORD TTaskGates::NextCheckMs(DWORD now) const {
    // A free-core gate sets the pace; otherwise checks come every GateCheckIntervalMs.
    return FFreeCore ? FFreeCore->NextCheckMs(now) : GateCheckIntervalMs;
}

std::vector<std::string> TTaskGates::Settings() const {
    std::vector<std::string> settings;
    for (const TGate& gate : FGates)
        settings.push_back(Joined({gate.Key, "=", gate.Value}));
    return settings;
}

TGatesCheck TTaskGates::CheckAll(DWORD now) {
    TGatesCheck check;
    bool all = true;
    // Every gate is asked at every check, also after one is found closed: the idle gate needs its samples.
    for (TGate& gate : FGates) {
        // Checked is set even for a broken gate, so Awaited judges every gate by Open after the
        // first check.
        gate.Checked = true;
        if (gate.Broken)
            continue;
        std::string why;
        const TGateState state = Check(gate, now, why, check.CutShort);
        if (state == TGateState::Broken) {
            // A broken gate is never checked again, and being Open it neither holds Ready nor
            // shows in Awaited.
            gate.Broken = gate.Open = true;
            WriteLog({"Launcher: Task->", gate.Key, "->", why, ", counted as open"});
            continue;
        }
        gate.Open = state == TGateState::Open;
        all = all && gate.Open;
    }
    check.Ready = all;
    return check;
}

std::string TTaskGates::Awaited() const {
    std::vector<std::string> words;
    // Before the first check every gate is listed.
    for (const TGate& gate : FGates)
        if (!gate.Checked || !gate.Open)
            words.push_back(gate.Words);
    return ListedWords(words);
}
