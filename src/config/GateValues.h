// The forms of the values that hold a task until what it needs is ready: shared by the launcher, which
// acts on them, and the checker, which explains them.
#pragma once

#include "config/BrantorTypes.h"
#include "config/DefinitionKeys.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::int32_t LowestIdlePercent = 1;
inline constexpr std::int32_t HighestIdlePercent = 99;
// How long processor use must stay below the percent before the idle gate opens.
inline constexpr std::uint32_t IdleQuietMs = 3000;
// How long after a start of the launcher's the processor history must have looked again before an idle
// gate trusts it: the program just started has not shown its load yet.
inline constexpr std::uint32_t IdleSettleMs = 500;
// How long a port may take to accept a connection.
inline constexpr std::uint32_t PortConnectMs = 1000;
// The pause between two checks of a task's gates.
inline constexpr std::uint32_t GateCheckIntervalMs = 500;
// The free-core gate judges at least this much time since the previous program's start, then looks again
// this often: a start costs no more than a tenth of a second of waiting beyond what the load asks.
inline constexpr std::uint32_t FreeCoreLeastMs = 450;
inline constexpr std::uint32_t FreeCoreCheckIntervalMs = 100;

// The WaitForFreeCore a task waits for, in percent of one core: its own value, else its list's [Config]
// default; 0 (no wait) for 0 or less.
std::int32_t FreeCorePercent(const TStartupTask& task);
// The most a free-core gate waits for on a machine of this many processors: all cores but a quarter of
// one, for the launcher itself and the system are never quite idle.
std::int32_t FreeCoreCap(std::uint32_t processors);

// "<host>:<port>", split at the last colon: a host that is not empty and a port of decimal digits from 1
// to 65535. False with the reason in why otherwise.
bool ParseHostPort(std::string_view text, std::string& host, std::uint16_t& port, std::string& why);

// The program file a command line starts: the text in the leading quotes, or up to the first blank; only
// its file name, without the folder.
std::string ProgramFileOf(std::string_view cmdLine);

// Whether a running process of the file name running is the program wanted: file names compare without
// regard to case, and a wanted name without extension also names the ".exe" that process creation adds.
bool SameProgram(std::string_view wanted, std::string_view running);

// The kinds of gate. The launcher checks each kind in one case of its own (ReadinessGates).
enum class TGateKind { Window, Process, Path, Port, Network, Idle, Tray, FreeCore };

// One kind of gate: the key that sets it, the field of the task's options it reads (a text, a number or a
// flag; a number or flag of 0 sets no gate), and its words: Before, the value of a text or number, After.
struct TGateKindRow {
    using TTextField = decltype(TTaskOptions::WaitForWindow) TTaskOptions::*;
    consteval TGateKindRow(TGateKind kind, TTextField field, const char* before)
        : Kind(kind), Key(KeyName(field)), Text(field), Before(before) {}
    consteval TGateKindRow(TGateKind kind, std::int32_t TTaskOptions::*field, const char* before,
                           const char* after)
        : Kind(kind), Key(KeyName(field)), Number(field), Before(before), After(after) {}
    consteval TGateKindRow(TGateKind kind, bool TTaskOptions::*field, const char* words)
        : Kind(kind), Key(KeyName(field)), Flag(field), Before(words) {}
    // A number that the list's fallback stands in for while the task does not set it; its words hold no
    // value.
    consteval TGateKindRow(TGateKind kind, TTaskNumber TTaskOptions::*field,
                           std::int32_t TStartupTaskList::*fallback, const char* words)
        : Kind(kind), Key(KeyName(field)), Inherited(field), Fallback(fallback), Before(words) {}

    TGateKind Kind;
    const char* Key;
    TTextField Text = nullptr;
    std::int32_t TTaskOptions::*Number = nullptr;
    bool TTaskOptions::*Flag = nullptr;
    TTaskNumber TTaskOptions::*Inherited = nullptr;
    std::int32_t TStartupTaskList::*Fallback = nullptr;
    const char* Before;
    const char* After = "";
};

// Every kind of gate, in the order a task's gates are logged, checked and put in words. A new gate is a
// row here, a key in the key table and its check in the launcher.
inline constexpr TGateKindRow GateKinds[] = {
    {TGateKind::Window, &TTaskOptions::WaitForWindow, "the window "},
    {TGateKind::Process, &TTaskOptions::WaitForProcess, "the process "},
    {TGateKind::Path, &TTaskOptions::WaitForPath, "the path "},
    {TGateKind::Port, &TTaskOptions::WaitForPort, "the port "},
    {TGateKind::Network, &TTaskOptions::WaitForNetwork, "the network"},
    {TGateKind::Idle, &TTaskOptions::WaitForIdle, "an idle processor (below ", " %)"},
    {TGateKind::Tray, &TTaskOptions::WaitForTray, "the notification area"},
    {TGateKind::FreeCore, &TTaskOptions::WaitForFreeCore, &TStartupTaskList::WaitForFreeCore, "a free core"},
};

// A gate that a task sets.
struct TTaskGate {
    const TGateKindRow* Row;
    std::string Value; // as the log shows it behind "<key>=": the text, the number, 1 for a flag
    std::string Words; // "the window Shell_TrayWnd"
};

// The gates the task's WaitFor keys set, in the order of GateKinds.
std::vector<TTaskGate> GatesOfTask(const TStartupTask& task);
// What the task's WaitFor keys wait for, in words ("the window Shell_TrayWnd and the network"); empty for
// a task without them.
std::string GatesOf(const TStartupTask& task);
// Words joined as a sentence lists them: "a, b and c".
std::string ListedWords(const std::vector<std::string>& words);
