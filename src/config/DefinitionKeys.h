// Every key of a definition file in one table. The task list loads through it and BrantorCheck explains
// a file through it, so a key's name, section, kind, default and value map are written down once.
#pragma once

#include "config/StartupTasks.h"
#include "win32.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

inline constexpr std::string_view ConfigSection = "Config";
// Task sections are this prefix and the task number in decimal, without sign or leading zeros.
inline constexpr std::string_view TaskSectionPrefix = "App";
std::string TaskSectionName(std::int64_t number);

// The longest finite wait of the launcher, in milliseconds: waits count in 32 bits and INFINITE means no
// limit. Longer delays and waits are cut to it.
inline constexpr DWORD LongestFiniteWait = INFINITE - 1;
inline constexpr std::int64_t LongestFiniteWaitSeconds = LongestFiniteWait / 1000;
// HoldShowWindow holds a program's windows for at most this many seconds.
inline constexpr std::int32_t LongestHoldSeconds = 600;
// Measure measures a started program for at most this many seconds after its launch.
inline constexpr std::int32_t LongestMeasureSeconds = 3600;

enum class TKeySection { Config, Task };
// Text: the trimmed value. Number: the integer rule. Flag: the integer rule, then compared with 0.
enum class TKeyKind { Text, Number, Flag };

// The values a number is meant to take; Outside completes "<Key> <value> ..." for any other value.
struct TKeyRange {
    std::int32_t Min;
    std::int32_t Max;
    const char* Outside;
};

// One value of a number and what the launcher passes to Windows for it, with its Win32 name.
struct TKeyMapping {
    std::int32_t Value;
    DWORD Mapped;
    const char* Name;
};

struct TKeyMap {
    std::span<const TKeyMapping> Values;
    TKeyMapping Otherwise; // for every value that Values does not list
};

// The field a key fills: a member of the task list for a Config key; for a task key a member of the task,
// or of its options for a key that few tasks set. A number read into an 8-bit field keeps its low 8 bits.
// A field of a new type adds an alternative here.
using TKeyField =
    std::variant<std::int32_t TStartupTaskList::*, bool TStartupTaskList::*, std::int32_t TStartupTask::*,
                 std::uint8_t TStartupTask::*, bool TStartupTask::*, std::string TStartupTask::*,
                 std::int32_t TTaskOptions::*, bool TTaskOptions::*, std::string TTaskOptions::*,
                 TTaskNumber TTaskOptions::*>;

// True for a field of the task's options: the loader makes them only for a task that holds such a key.
constexpr bool InTaskOptions(const TKeyField& field) {
    return std::holds_alternative<std::int32_t TTaskOptions::*>(field) ||
           std::holds_alternative<bool TTaskOptions::*>(field) ||
           std::holds_alternative<std::string TTaskOptions::*>(field) ||
           std::holds_alternative<TTaskNumber TTaskOptions::*>(field);
}

struct TDefinitionKey {
    const char* Name;
    TKeySection Section;
    TKeyKind Kind;
    TKeyField Field;
    std::int32_t Default = 0; // Number; Flag: 1 for true, 0 for false; Text: the empty text
    const char* DefaultFrom =
        nullptr; // Text: an earlier key of the section whose value, as read, is the default
    const char* TextDefault = nullptr; // Text: the default when it is neither empty nor another key's
    std::optional<TKeyRange> Range = std::nullopt;
    const TKeyMap* Map = nullptr;
};

inline constexpr TKeyMapping ShowCommandValues[] = {
    {0, SW_HIDE, "SW_HIDE"},
    {1, SW_SHOWNORMAL, "SW_SHOWNORMAL"},
    {2, SW_SHOWMINIMIZED, "SW_SHOWMINIMIZED"},
    {3, SW_SHOWMAXIMIZED, "SW_SHOWMAXIMIZED"},
    {4, SW_SHOWNOACTIVATE, "SW_SHOWNOACTIVATE"},
    {5, SW_SHOW, "SW_SHOW"},
    {6, SW_MINIMIZE, "SW_MINIMIZE"},
    {7, SW_SHOWMINNOACTIVE, "SW_SHOWMINNOACTIVE"},
    {8, SW_SHOWNA, "SW_SHOWNA"},
    {9, SW_RESTORE, "SW_RESTORE"},
    {10, SW_SHOWDEFAULT, "SW_SHOWDEFAULT"},
};
inline constexpr TKeyMap ShowCommands = {ShowCommandValues, {1, SW_SHOWNORMAL, "SW_SHOWNORMAL"}};

// HoldShowWindow: the show command that holds a ShowWindow value, or nothing for a value that starts a
// window as a plain start does. 0 hides; 2, 6 and 7 minimize without taking the focus; 3 maximizes.
constexpr std::optional<int> HoldCommandOf(std::int32_t showWindow) {
    switch (showWindow) {
    case 0:
        return SW_HIDE;
    case 2:
    case 6:
    case 7:
        return SW_SHOWMINNOACTIVE;
    case 3:
        return SW_SHOWMAXIMIZED;
    default:
        return std::nullopt;
    }
}

inline constexpr TKeyMapping PriorityClassValues[] = {
    {1, NORMAL_PRIORITY_CLASS, "NORMAL_PRIORITY_CLASS"},
    {2, IDLE_PRIORITY_CLASS, "IDLE_PRIORITY_CLASS"},
    {3, HIGH_PRIORITY_CLASS, "HIGH_PRIORITY_CLASS"},
    {4, REALTIME_PRIORITY_CLASS, "REALTIME_PRIORITY_CLASS"},
    {5, BELOW_NORMAL_PRIORITY_CLASS, "BELOW_NORMAL_PRIORITY_CLASS"},
    {6, ABOVE_NORMAL_PRIORITY_CLASS, "ABOVE_NORMAL_PRIORITY_CLASS"},
};
// No class flag: the system chooses.
inline constexpr TKeyMap PriorityClasses = {PriorityClassValues, {0, 0, "none"}};

// In the order the loader reads them: a key's DefaultFrom is read before it.
inline constexpr TDefinitionKey DefinitionKeys[] = {
    {.Name = "InitialDelay",
     .Section = TKeySection::Config,
     .Kind = TKeyKind::Number,
     .Field = &TStartupTaskList::InitialDelay,
     .Default = 0},
    {.Name = "Protocol",
     .Section = TKeySection::Config,
     .Kind = TKeyKind::Flag,
     .Field = &TStartupTaskList::Protocol,
     .Default = 0},
    {.Name = "PausedOnStart",
     .Section = TKeySection::Config,
     .Kind = TKeyKind::Flag,
     .Field = &TStartupTaskList::PausedOnStart,
     .Default = 0},
    {.Name = "NotifyFailures",
     .Section = TKeySection::Config,
     .Kind = TKeyKind::Flag,
     .Field = &TStartupTaskList::NotifyFailures,
     .Default = 0},
    {.Name = "RunReport",
     .Section = TKeySection::Config,
     .Kind = TKeyKind::Flag,
     .Field = &TStartupTaskList::RunReport,
     .Default = 0},
    {.Name = "WaitForFreeCore",
     .Section = TKeySection::Config,
     .Kind = TKeyKind::Number,
     .Field = &TStartupTaskList::WaitForFreeCore,
     .Default = 0,
     .Range = TKeyRange{0, 2147483647, "is below 0: no task waits for a free core unless it says so"}},
    // What each started program costs and when its window came, measured for this many seconds.
    {.Name = "Measure",
     .Section = TKeySection::Config,
     .Kind = TKeyKind::Number,
     .Field = &TStartupTaskList::Measure,
     .Default = 0,
     .Range = TKeyRange{0, LongestMeasureSeconds,
                        "lies outside 0..3600: below 0 nothing is measured, above 3600 the programs are "
                        "measured for 3600 s"}},

    {.Name = "Enabled",
     .Section = TKeySection::Task,
     .Kind = TKeyKind::Flag,
     .Field = &TStartupTask::Enabled,
     .Default = 1},
    {.Name = "CmdLine",
     .Section = TKeySection::Task,
     .Kind = TKeyKind::Text,
     .Field = &TStartupTask::CmdLine},
    {.Name = "WorkingDir",
     .Section = TKeySection::Task,
     .Kind = TKeyKind::Text,
     .Field = &TStartupTask::WorkingDir},
    {.Name = "DisplayName",
     .Section = TKeySection::Task,
     .Kind = TKeyKind::Text,
     .Field = &TStartupTask::Name,
     .DefaultFrom = "CmdLine"},
    {.Name = "StartDelay",
     .Section = TKeySection::Task,
     .Kind = TKeyKind::Number,
     .Field = &TStartupTask::StartDelay,
     .Default = 60},
    {.Name = "ShowWindow",
     .Section = TKeySection::Task,
     .Kind = TKeyKind::Number,
     .Field = &TStartupTask::ShowWindow,
     .Default = 1,
     .Range = TKeyRange{0, 10, "is no show state from 0 to 10: SW_SHOWNORMAL is used"},
     .Map = &ShowCommands},
    {.Name = "WaitTimeout",
     .Section = TKeySection::Task,
     .Kind = TKeyKind::Number,
     .Field = &TStartupTask::WaitTimeout,
     .Default = 0},
    {.Name = "UseShellExec",
     .Section = TKeySection::Task,
     .Kind = TKeyKind::Flag,
     .Field = &TStartupTask::UseShellExec,
     .Default = 0},
    {.Name = "Priority",
     .Section = TKeySection::Task,
     .Kind = TKeyKind::Number,
     .Field = &TStartupTask::Priority,
     .Default = 0,
     .Range = TKeyRange{0, 6, "selects no priority class (1 to 6): the system chooses"},
     .Map = &PriorityClasses},

    // What holds a task after its start delay until it is ready (empty or 0: no such gate), for how long,
    // and whether it starts when it already runs.
    {.Name = "WaitForWindow",
     .Section = TKeySection::Task,
     .Kind = TKeyKind::Text,
     .Field = &TTaskOptions::WaitForWindow},
    {.Name = "WaitForProcess",
     .Section = TKeySection::Task,
     .Kind = TKeyKind::Text,
     .Field = &TTaskOptions::WaitForProcess},
    {.Name = "WaitForPath",
     .Section = TKeySection::Task,
     .Kind = TKeyKind::Text,
     .Field = &TTaskOptions::WaitForPath},
    {.Name = "WaitForPort",
     .Section = TKeySection::Task,
     .Kind = TKeyKind::Text,
     .Field = &TTaskOptions::WaitForPort},
    {.Name = "WaitForNetwork",
     .Section = TKeySection::Task,
     .Kind = TKeyKind::Flag,
     .Field = &TTaskOptions::WaitForNetwork,
     .Default = 0},
    {.Name = "WaitForIdle",
     .Section = TKeySection::Task,
     .Kind = TKeyKind::Number,
     .Field = &TTaskOptions::WaitForIdle,
     .Default = 0,
     .Range = TKeyRange{0, 99, "is no percent from 1 to 99: the gate counts as open"}},
    {.Name = "WaitForTray",
     .Section = TKeySection::Task,
     .Kind = TKeyKind::Flag,
     .Field = &TTaskOptions::WaitForTray,
     .Default = 0},
    {.Name = "WaitForFreeCore",
     .Section = TKeySection::Task,
     .Kind = TKeyKind::Number,
     .Field = &TTaskOptions::WaitForFreeCore,
     .Default = 0,
     .Range = TKeyRange{0, 2147483647, "is below 0: the task does not wait for a free core"}},
    {.Name = "GateTimeout",
     .Section = TKeySection::Task,
     .Kind = TKeyKind::Number,
     .Field = &TTaskOptions::GateTimeout,
     .Default = 120},
    {.Name = "OnGateTimeout",
     .Section = TKeySection::Task,
     .Kind = TKeyKind::Number,
     .Field = &TTaskOptions::OnGateTimeout,
     .Default = 0,
     .Range = TKeyRange{0, 1, "is neither 0 nor 1: the task starts at the limit"}},
    {.Name = "SkipIfRunning",
     .Section = TKeySection::Task,
     .Kind = TKeyKind::Text,
     .Field = &TTaskOptions::SkipIfRunning},
    {.Name = "Retries",
     .Section = TKeySection::Task,
     .Kind = TKeyKind::Number,
     .Field = &TTaskOptions::Retries,
     .Default = 0,
     .Range = TKeyRange{0, 2147483647, "is below 0: a failed start is not tried again"}},
    {.Name = "RetryDelay",
     .Section = TKeySection::Task,
     .Kind = TKeyKind::Number,
     .Field = &TTaskOptions::RetryDelay,
     .Default = 10,
     .Range = TKeyRange{0, 2147483647, "is below 0: a failed start is tried again at once"}},
    // The windows of the started program are held to its ShowWindow state for this many seconds.
    {.Name = "HoldShowWindow",
     .Section = TKeySection::Task,
     .Kind = TKeyKind::Number,
     .Field = &TTaskOptions::HoldShowWindow,
     .Default = 0,
     .Range = TKeyRange{0, LongestHoldSeconds,
                        "lies outside 0..600: below 0 nothing is held, above 600 the windows are held for "
                        "600 s"}},

    // Watching a started program after its start, and starting it again when it ends.
    {.Name = "Restart",
     .Section = TKeySection::Task,
     .Kind = TKeyKind::Text,
     .Field = &TTaskOptions::Restart,
     .TextDefault = "no"},
    {.Name = "RestartDelay",
     .Section = TKeySection::Task,
     .Kind = TKeyKind::Number,
     .Field = &TTaskOptions::RestartDelay,
     .Default = 5,
     .Range = TKeyRange{0, 2147483647, "is below 0: a restart comes at once"}},
    {.Name = "RestartLimit",
     .Section = TKeySection::Task,
     .Kind = TKeyKind::Number,
     .Field = &TTaskOptions::RestartLimit,
     .Default = 5},
    {.Name = "AdoptedFrom",
     .Section = TKeySection::Task,
     .Kind = TKeyKind::Text,
     .Field = &TTaskOptions::AdoptedFrom},
};

// The table as loading reads it, row for row, made when compiling: without the texts that only the
// checker shows (range messages, value names), which so stay out of the program.
inline constexpr auto LoadKeys = [] {
    std::array<TDefinitionKey, std::size(DefinitionKeys)> keys{};
    for (std::size_t row = 0; row < keys.size(); ++row) {
        keys[row] = DefinitionKeys[row];
        if (keys[row].Range)
            keys[row].Range->Outside = nullptr;
        keys[row].Map = nullptr;
    }
    return keys;
}();

// What the launcher passes to Windows for a value of the map, from a copy of its values made when
// compiling: the map's names stay out of the program.
template <const TKeyMap& Map> DWORD MappedValue(std::int32_t value) {
    static constexpr auto values = [] {
        std::array<std::pair<std::int32_t, DWORD>, Map.Values.size()> pairs{};
        for (std::size_t at = 0; at < pairs.size(); ++at)
            pairs[at] = {Map.Values[at].Value, Map.Values[at].Mapped};
        return pairs;
    }();
    for (const auto& [from, to] : values)
        if (from == value)
            return to;
    return Map.Otherwise.Mapped;
}

// The name of the key that fills field, found when compiling: code that names a key in a text takes it
// from here, so that the table alone spells it. A field that no key fills does not compile.
consteval const char* KeyName(TKeyField field) {
    for (const TDefinitionKey& key : DefinitionKeys)
        if (key.Field == field)
            return key.Name;
    throw "no key fills this field";
}

// The row of this name (any case) in the section, or nullptr.
const TDefinitionKey* FindDefinitionKey(TKeySection section, std::string_view name);
// What the launcher uses for this value: the map's row for it, or its Otherwise.
const TKeyMapping& MapValue(const TKeyMap& map, std::int32_t value);
// The default as the checker and the README tell it: "true"/"false", a number, or the text's source.
std::string DefaultText(const TDefinitionKey& key);

// The number a Number or Flag key yields for this value: the integer rule, else the key's Default.
std::int32_t ReadKeyNumber(const TDefinitionKey& key, std::optional<std::string_view> value);
// The number as its field keeps it: the low 8 bits, unsigned, in an 8-bit field; else unchanged.
std::int32_t StoredNumber(const TDefinitionKey& key, std::int32_t number);
// A key's value as the launcher uses it, read back from its field.
using TKeyValue = std::variant<std::int32_t, bool, std::string>;
// The owner of the key's section must be given: list for a Config key, task for a task key.
TKeyValue KeyValue(const TDefinitionKey& key, const TStartupTaskList* list, const TStartupTask* task);
// Fills the key's field from its value (none: the key is absent): in list for a Config key, in task
// for a task key. A DefaultFrom text is taken from the field that key has filled already, a TextDefault
// as it stands. A key of the
// options makes the task's options when present; absent, it stores nothing: options start at the defaults.
// A field of a type it cannot store is refused when compiling.
void StoreKey(const TDefinitionKey& key, std::optional<std::string_view> value, TStartupTaskList& list,
              TStartupTask* task);
