/*
 * Checks a definition file the way the launcher will read it and reports the outcome as text or
 * JSON. CheckDefinitionFile reads the file with TDefinitionReader and builds the same
 * TStartupTaskList the launcher builds. A TChecker then compares the two, adding a TCheckWarning
 * for the raw bytes, the [Config] settings, every section and each task in turn. PlaceInTime works
 * out each enabled task's earliest and latest start from its delays, gates and waits, and the
 * warnings are sorted by line. FormatReport and FormatReportJson render the report, ExitCodeOf
 * turns it into 0, 1 or 2, and RunCheck reads the command line and hands the other modes to the
 * startup, run-report and timeline checks.
 */
#include "check/DefinitionCheck.h"

#include "ProgramSearch.h"
#include "check/RunReportCheck.h"
#include "check/StartupCheck.h"
#include "check/Timeline.h"
#include "config/BrantorTypes.h"
#include "config/DefinitionKeys.h"
#include "config/DefinitionReader.h"
#include "config/Format.h"
#include "config/GateValues.h"
#include "config/RestartRule.h"
#include "startup/StartupSources.h"
#include "win32.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

// A delay's timer loses to its fallback wait after the longest finite wait, and a task's wait is cut to it.
constexpr std::int64_t LongestDelay = LongestFiniteWaitSeconds;
constexpr std::int64_t LongestWait = LongestFiniteWaitSeconds;

// No escaping is done: this is for message text, while JSON strings go through JsonText.
std::string Quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// The task number of a section name as the launcher forms them: "App", then a number without sign or
// leading zeros.
std::optional<std::int64_t> TaskNumberOf(std::string_view upperName) {
    static const std::string prefix = UpperCased(TaskSectionPrefix);
    // The name must be the prefix followed by 1 to 18 digits, the first not 0, so the number
    // always fits in 64 bits: "APP12" gives 12, while "APP", "APP012" and "APP1X" give none.
    if (upperName.size() <= prefix.size() || upperName.size() > prefix.size() + 18 ||
        upperName.substr(0, prefix.size()) != prefix || upperName[prefix.size()] == '0')
        return std::nullopt;
    std::int64_t number = 0;
    for (char c : upperName.substr(prefix.size())) {
        if (c < '0' || c > '9')
            return std::nullopt;
        number = number * 10 + (c - '0');
    }
    return number;
}

// Levenshtein distance kept in a single row: before step i, row[j] is the distance between the
// first i - 1 characters of a and the first j of b, and diagonal carries the old row[j - 1].
// "CONFG" and "CONFIG" are 1 apart.
std::size_t EditDistance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            // The three choices are a deletion, an insertion, or a substitution that costs nothing
            // on equal characters.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Only a path from a root that exists here can be judged: "X:\..." with an existing drive, or "\...".
// Relative names depend on the launcher's current folder and the program search, network names may hang.
bool CanTell(const std::string& path) {
    if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
        (path[2] == '\\' || path[2] == '/'))
        return GetFileAttributesA(path.substr(0, 3).c_str()) != INVALID_FILE_ATTRIBUTES;
    // One leading slash is the root of the current drive; two begin a network name, which is not
    // judged.
    return !path.empty() && (path[0] == '\\' || path[0] == '/') &&
           !(path.size() > 1 && (path[1] == '\\' || path[1] == '/'));
}

bool PathExists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The program of a command line, where process creation looks for it (platform/ProgramSearch.h); only a
// path from a root that exists here is judged. Empty when it is found or cannot be told.
std::optional<std::string> MissingProgram(const std::string& cmdLine) {
    const std::vector<std::string> names = ProgramNames(cmdLine);
    // A name that cannot be told ends the check before any search, so neither a relative nor a
    // network path is looked up.
    if (names.empty() || !CanTell(names.front()) || SearchProgram(cmdLine, {}, PathExists, true))
        return std::nullopt;
    return names.front();
}

} // namespace

std::optional<std::string> AmbiguityWarning(const std::string& cmdLine) {
    // Only paths from a root that exists here are looked at, as for a missing program.
    const auto exists = [](const std::string& path) { return CanTell(path) && PathExists(path); };
    const std::optional<TAmbiguousProgram> ambiguous = AmbiguousProgram(cmdLine, exists);
    if (!ambiguous)
        return std::nullopt;
    std::string tried;
    // Earlier holds the names tried before Program; the first of them that exists here gives the
    // stronger warning at once, otherwise every one is listed.
    for (const std::string& earlier : ambiguous->Earlier) {
        if (exists(earlier))
            return "LOOK OUT: " + Quoted(earlier) + " exists, and Windows starts it instead of " +
                   Quoted(ambiguous->Program) + ": the program's path has blanks and no quotes; quote it";
        tried += (tried.empty() ? "" : ", ") + Quoted(earlier);
    }
    return "the program's path " + Quoted(ambiguous->Program) + " has blanks and no quotes: Windows tries " +
           tried + " first, and a file planted there would run instead; quote it";
}

namespace {

// Text saved as UTF-16 has a byte-order mark, or a 0 byte in every other place of its first line (the
// high half of each ASCII character). Any other 0 byte is just a 0 byte.
bool LooksLikeUtf16(std::string_view bytes) {
    if (bytes.size() >= 2 &&
        ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF')))
        return true;
    // Only the first line is looked at, or the whole text when it has no break.
    const std::string_view first = bytes.substr(0, bytes.find_first_of("\r\n"));
    if (first.size() < 2)
        return false;
    // zeroAt 0 expects the zero byte first in each pair and 1 expects it second: "[C" saved with
    // the zero second is '[', 0, 'C', 0, which passes for zeroAt 1.
    for (std::size_t zeroAt : {0u, 1u}) {
        bool every = true;
        bool other = false;
        for (std::size_t at = 0; at < first.size(); ++at)
            if (at % 2 == zeroAt)
                every = every && first[at] == '\0';
            else
                other = other || first[at] != '\0';
        // other demands a non-zero byte, so a first line made only of 0 bytes is not taken for
        // UTF-16.
        if (every && other)
            return true;
    }
    return false;
}

// Digits with an optional sign: a number by its form, which the integer rule refuses only for its size.
bool IsDecimalForm(std::string_view value) {
    // A sign alone is not a number: "+" leaves nothing behind and gives false.
    if (!value.empty() && (value[0] == '+' || value[0] == '-'))
        value.remove_prefix(1);
    return !value.empty() &&
           std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The part of a text value from a ";" that starts it or follows a blank: meant as a comment, read as value.
std::optional<std::string_view> TrailingComment(std::string_view value) {
    // "x.exe ;run" gives ";run", and so does ";run" on its own, while "a;b" gives none because its
    // ";" follows a letter.
    for (std::size_t at = 0; at < value.size(); ++at)
        if (value[at] == ';' && (at == 0 || value[at - 1] == ' ' || value[at - 1] == '\t'))
            return value.substr(at);
    return std::nullopt;
}

// The section a misspelt name probably means: [Config], or [App<n>] for a name that ends in a number.
std::optional<std::string> MeantSection(std::string_view upperName) {
    // The trailing digits are cut off and taken as a task number when the rest is within one edit
    // of the task prefix: "APLP3" and "APP03" both point to TaskSectionName(3). A number made only
    // of zeros, or with more than 9 significant digits, is no task. The whole name is then tried
    // against [Config] within two edits, as "CONFG" is.
    std::size_t digits = upperName.size();
    while (digits > 0 && upperName[digits - 1] >= '0' && upperName[digits - 1] <= '9')
        --digits;
    const std::string_view number = upperName.substr(digits);
    const std::size_t significant = number.find_first_not_of('0');
    if (!number.empty() && significant != std::string_view::npos && number.size() - significant <= 9 &&
        EditDistance(upperName.substr(0, digits), UpperCased(TaskSectionPrefix)) <= 1)
        return TaskSectionName(std::stoll(std::string(number.substr(significant))));
    if (upperName.size() >= 3 && EditDistance(upperName, UpperCased(ConfigSection)) <= 2)
        return std::string(ConfigSection);
    return std::nullopt;
}

// The line of the zero byte at offset, counting breaks as the reader cuts lines.
std::int32_t LineAt(std::string_view bytes, std::size_t offset) {
    std::int32_t line = 1;
    for (std::size_t at = 0; at < offset; ++at) {
        if (bytes[at] == '\r') {
            ++line;
            if (at + 1 < offset && bytes[at + 1] == '\n')
                ++at;
        } else if (bytes[at] == '\n') {
            ++line;
        }
    }
    return line;
}

// Adds warnings to the caller's vector, reading the file through Reader and through its own copy
// of the entry list, which the sections index by FirstEntry. CheckDefinitionFile runs CheckText
// and CheckTaskCount, then CheckSettings and CheckSections, then CheckTask once for each task the
// list reads.
class TChecker {
public:
    TChecker(const TDefinitionReader& reader, std::int32_t taskCount, std::vector<TCheckWarning>& warnings)
        : Reader(reader), TaskCount(taskCount), Entries(reader.Entries()), Warnings(warnings) {}

    // False for a file in UTF-16, which the launcher cannot read at all: nothing else is worth telling then.
    bool CheckText() {
        const std::string_view bytes = Reader.Bytes();
        const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
        if (LooksLikeUtf16(bytes)) {
            Warn(1, {}, {},
                 "the file is saved as UTF-16: the launcher reads no section from it; save it as ANSI text");
            return false;
        }
        bool byteOrderMark = bytes.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF;
        if (byteOrderMark)
            Warn(1, {}, {},
                 "the file begins with a UTF-8 byte-order mark, which the launcher reads as the first "
                 "characters of line 1: that line is no section header; save the file as ANSI text");
        // Only the first 0 byte is told; a file full of them already returned at the UTF-16 test
        // above.
        if (const void* zero = std::memchr(bytes.data(), 0, bytes.size())) {
            const std::int32_t line = LineAt(bytes, static_cast<const char*>(zero) - bytes.data());
            Warn(line, {}, {},
                 "a 0 byte ends the text at line " + std::to_string(line) +
                     ": the launcher reads nothing from there on");
        }
        for (const TDefinitionLine& line : Reader.LinesBeforeFirstHeader()) {
            // That line was already told about through the byte-order mark, so it gets no second
            // warning.
            if (byteOrderMark && line.Line == 1)
                continue;
            // A line starting with "[" is taken for a header that failed, so the warning can say
            // why it is not one.
            if (line.Text.front() == '[')
                Warn(line.Line, {}, {},
                     Quoted(line.Text) +
                         " is no section header because it does not end with \"]\"; it lies before the first "
                         "header and is not read");
            else
                Warn(line.Line, {}, {}, "this line lies before the first section header and is not read");
        }
        return true;
    }

    void CheckTaskCount() {
        if (TaskCount == 0)
            Warn(0, {}, {}, "the file holds no task: the launcher starts nothing");
    }

    void CheckSections() {
        const std::vector<TDefinitionSection>& sections = Reader.Sections();
        for (const TDefinitionSection& section : sections) {
            for (std::int32_t index = 0; index < section.EntryCount; ++index) {
                const TDefinitionEntry& entry = Entries[section.FirstEntry + index];
                // Such lines are told about only here; CheckEntries skips them.
                if (entry.Text.front() == '[')
                    Warn(entry.Line, section.Name, {},
                         Quoted(entry.Text) + " is no section header because it does not end with \"]\"; " +
                             "it is a line of [" + std::string(section.Name) + "]");
            }
            // FindSection gives the last section of the name, so every earlier one is hidden; an
            // empty earlier one hides nothing worth telling and is passed over without a warning.
            const TDefinitionSection* last = Reader.FindSection(section.Name);
            if (last != &section) {
                if (section.EntryCount > 0)
                    Warn(section.Line, section.Name, {},
                         "section [" + std::string(section.Name) + "] is hidden by the later [" +
                             std::string(last->Name) + "] at line " + std::to_string(last->Line) +
                             (last->EntryCount == 0 ? ", which is empty" : "") +
                             ": only the last section of a name is read");
                continue;
            }
            // UpperName is compared with the upper-cased name, so section names match whatever
            // their case.
            if (section.UpperName == UpperCased(ConfigSection)) {
                CheckEntries(section, TKeySection::Config);
                continue;
            }
            const std::optional<std::int64_t> number = TaskNumberOf(section.UpperName);
            // Only numbers up to TaskCount are tasks. Example: [App1], [App2] and [App4] with
            // TaskCount 2 have the first two checked, and [App4] is never read because [App3] does
            // not exist.
            if (number && *number <= TaskCount) {
                CheckEntries(section, TKeySection::Task);
            } else if (number && section.EntryCount == 0) {
                // A number one past TaskCount is the very section where the tasks stop, which the
                // message adds.
                Warn(section.Line, section.Name, {},
                     "section [" + std::string(section.Name) + "] is empty, so it does not exist" +
                         (*number == TaskCount + 1 ? " and the tasks end before it" : ""));
            } else if (number) {
                // The cause names the section just past the last task: either absent, or present
                // but empty.
                const std::string next = TaskSectionName(TaskCount + 1);
                const std::string cause =
                    "[" + next + "] " + (Reader.FindSection(next) ? "is empty" : "does not exist");
                Warn(section.Line, section.Name, {},
                     "section [" + std::string(section.Name) + "] is never read: " +
                         (TaskCount == 0
                              ? "no task is read because " + cause
                              : "the tasks end at [App" + std::to_string(TaskCount) + "] because " + cause));
            } else if (section.EntryCount > 0) {
                const std::optional<std::string> meant = MeantSection(section.UpperName);
                Warn(section.Line, section.Name, {},
                     "section [" + std::string(section.Name) +
                         "] is not read: the launcher reads [Config] and the tasks [App1], [App2], ..." +
                         (meant ? "; did you mean [" + *meant + "]?" : ""));
            }
        }
    }

    // The delay warnings are given for every task, the rest only for enabled ones. lineOf points
    // at the key's own line, else at the section header, else 0 when the task has no section.
    void CheckTask(const TStartupTask& task, std::int32_t number) {
        const std::string name = TaskSectionName(number);
        const TDefinitionSection* section = Reader.FindSection(name);
        const auto lineOf = [&](const char* key) {
            const std::optional<TDefinitionEntry> entry = Reader.FindEntry(name, key);
            return entry ? entry->Line : section ? section->Line : 0;
        };
        // Every warning of the task carries the section's name as written, or the launcher's name
        // when no section exists.
        const auto warn = [&](const char* key, std::string message) {
            Warn(lineOf(key), section ? std::string_view(section->Name) : std::string_view(name), key,
                 std::move(message));
        };
        constexpr const char* startDelay = KeyName(&TStartupTask::StartDelay);
        constexpr const char* waitTimeout = KeyName(&TStartupTask::WaitTimeout);
        constexpr const char* cmdLine = KeyName(&TStartupTask::CmdLine);
        constexpr const char* useShellExec = KeyName(&TStartupTask::UseShellExec);
        constexpr const char* showWindow = KeyName(&TStartupTask::ShowWindow);
        constexpr const char* holdShowWindow = KeyName(&TTaskOptions::HoldShowWindow);
        constexpr const char* restart = KeyName(&TTaskOptions::Restart);
        // A delay beyond LongestDelay is not waited out: its fallback wait ends first and the task
        // is dropped, which PlaceInTime counts the same way.
        if (task.StartDelay > LongestDelay)
            warn(startDelay, std::string(startDelay) + " " + std::to_string(task.StartDelay) +
                                 " s is too long for the launcher's wait (at most " +
                                 std::to_string(LongestDelay) +
                                 " s): the wait gives up early and the task is dropped");
        // A longer WaitTimeout is cut to the longest wait rather than dropped, unlike a start
        // delay.
        if (task.WaitTimeout > LongestWait)
            warn(waitTimeout, std::string(waitTimeout) + " " + std::to_string(task.WaitTimeout) +
                                  " s is too long for the launcher's wait (at most " +
                                  std::to_string(LongestWait) + " s): it waits " +
                                  std::to_string(LongestFiniteWait) + " ms, about 49.7 days");
        if (!task.Enabled)
            return;
        std::string host, why;
        std::uint16_t port = 0;
        const TTaskOptions& options = task.Options();
        // ParseHostPort fills why with the reason the value is refused.
        if (!options.WaitForPort.empty() && !ParseHostPort(options.WaitForPort, host, port, why))
            warn(KeyName(&TTaskOptions::WaitForPort), std::string(KeyName(&TTaskOptions::WaitForPort)) +
                                                          " has " + why + ": the gate counts as open");
        // SkipIfRunning is compared as text, so only exactly "1" counts here.
        if (options.SkipIfRunning == "1" && task.UseShellExec)
            warn(KeyName(&TTaskOptions::SkipIfRunning),
                 std::string(KeyName(&TTaskOptions::SkipIfRunning)) + "=1 means the program of " + cmdLine +
                     ", which the shell chooses for a " + useShellExec +
                     " task: name the program's file instead");
        // A GateTimeout of 0 matters only when GatesOf finds a gate on the task.
        if (options.GateTimeout == 0 && !GatesOf(task).empty())
            warn(KeyName(&TTaskOptions::GateTimeout),
                 std::string(KeyName(&TTaskOptions::GateTimeout)) +
                     " 0 lets the WaitFor keys check only once: the task does not wait");
        if (options.HoldShowWindow > 0 && !HoldCommandOf(task.ShowWindow))
            warn(holdShowWindow, std::string(holdShowWindow) + " with " + showWindow + "=" +
                                     std::to_string(task.ShowWindow) + " has nothing to hold: only " +
                                     showWindow + " 0, 2, 3, 6 and 7 differ from a plain start");
        if (options.HoldShowWindow > 0 && task.ShowWindow == 0)
            warn(holdShowWindow, std::string(holdShowWindow) + " with " + showWindow +
                                     "=0 hides the program's windows: a program without its own tray icon "
                                     "can then only be ended from Task Manager");
        // The free-core warning is given only when the task sets WaitForFreeCore itself.
        if (options.WaitForFreeCore.Set)
            if (std::optional<std::string> capped = FreeCoreCapped(options.WaitForFreeCore.Value))
                warn(KeyName(&TTaskOptions::WaitForFreeCore), *capped);
        if (task.UseShellExec && task.WaitTimeout < 0)
            warn(waitTimeout, std::string("with ") + useShellExec + " a negative " + waitTimeout +
                                  " waits until Exit: no later task starts");
        // The three Restart warnings exclude one another: an unknown rule is told first, then a
        // shell start, then a WaitTimeout. Example: Restart=always with UseShellExec=1 and
        // WaitTimeout 5 gives only the shell warning.
        if (const std::optional<TRestartRule> rule = RestartRuleOf(options.Restart); !rule)
            warn(restart, std::string(restart) + " " + Quoted(options.Restart) +
                              " names no rule (no, on-failure, always): the program is not watched");
        else if (*rule != TRestartRule::No && task.UseShellExec)
            warn(restart, std::string(restart) + " needs a program Brantor starts itself: with " +
                              useShellExec + "=1 it does nothing");
        else if (*rule != TRestartRule::No && task.WaitTimeout != 0)
            warn(waitTimeout, std::string(waitTimeout) + " does nothing with " + restart +
                                  ": the watch waits for the program's end");
        // A shell start checks the whole CmdLine as a path; a created process checks the program
        // that process creation's search would find, and the case of unquoted blanks.
        if (task.CmdLine.empty()) {
            warn(cmdLine, std::string(cmdLine) + " is empty: starting this task fails");
        } else if (task.UseShellExec) {
            if (CanTell(task.CmdLine) && !PathExists(task.CmdLine))
                warn(cmdLine, Quoted(task.CmdLine) + " does not exist");
        } else {
            // Both checks can warn for the same CmdLine: once for a missing program and once for
            // unquoted blanks.
            if (std::optional<std::string> missing = MissingProgram(task.CmdLine))
                warn(cmdLine, "the program " + Quoted(*missing) + " does not exist");
            if (std::optional<std::string> ambiguous = AmbiguityWarning(task.CmdLine))
                warn(cmdLine, *ambiguous);
        }
        TStartupSource source;
        std::string item;
        if (!options.AdoptedFrom.empty() && !ParseAdoptedFrom(options.AdoptedFrom, source, item))
            warn(KeyName(&TTaskOptions::AdoptedFrom),
                 std::string(KeyName(&TTaskOptions::AdoptedFrom)) + " " + Quoted(options.AdoptedFrom) +
                     " names no startup item (HKCU\\Run\\<name>, HKLM\\Run\\<name>, "
                     "HKLM\\Run32\\<name>, Startup\\<file>, CommonStartup\\<file>): runs "
                     "do not watch it");
        // A working folder is judged only from a root that exists here; a file of that name counts
        // as missing, since it is no folder.
        if (!task.WorkingDir.empty() && CanTell(task.WorkingDir)) {
            const DWORD attributes = GetFileAttributesA(task.WorkingDir.c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
                warn(KeyName(&TStartupTask::WorkingDir),
                     "the working folder " + Quoted(task.WorkingDir) + " does not exist");
        }
    }

    // Each settings warning points at its [Config] entry, and a value that comes with no entry
    // gives no warning. FindSection cannot return null here, because FindEntry found an entry in
    // that section.
    void CheckSettings(const TStartupTaskList& list) {
        if (std::optional<std::string> capped = FreeCoreCapped(list.WaitForFreeCore)) {
            const std::optional<TDefinitionEntry> entry =
                Reader.FindEntry(ConfigSection, KeyName(&TStartupTaskList::WaitForFreeCore));
            if (entry)
                Warn(entry->Line, Reader.FindSection(ConfigSection)->Name, entry->Name, *capped);
        }
        if (list.Measure > 0 && !list.RunReport) {
            const std::optional<TDefinitionEntry> entry =
                Reader.FindEntry(ConfigSection, KeyName(&TStartupTaskList::Measure));
            if (entry)
                Warn(
                    entry->Line, Reader.FindSection(ConfigSection)->Name, entry->Name,
                    "the figures go into the run report, which RunReport=1 writes: without it they are lost");
        }
        const std::int32_t initialDelay = list.InitialDelay;
        // A delay up to LongestDelay is waited out; beyond it no task starts, as PlaceInTime also
        // counts.
        if (initialDelay <= LongestDelay)
            return;
        constexpr const char* key = KeyName(&TStartupTaskList::InitialDelay);
        const std::optional<TDefinitionEntry> entry = Reader.FindEntry(ConfigSection, key);
        if (!entry)
            return; // read by the loader from a section the checker does not find: nothing to point at
        Warn(entry->Line, Reader.FindSection(ConfigSection)->Name, entry->Name,
             std::string(key) + " " + std::to_string(initialDelay) +
                 " s is too long for the launcher's wait (at most " + std::to_string(LongestDelay) +
                 " s): the wait gives up early and no task starts");
    }

    // What the launcher makes of a free-core percent above what this machine has; none for one it takes.
    static std::optional<std::string> FreeCoreCapped(std::int32_t percent) {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        // The cap comes from this machine's processor count, so the same file can warn here and
        // not on another machine.
        const std::int32_t cap = FreeCoreCap(info.dwNumberOfProcessors);
        if (percent <= cap)
            return std::nullopt;
        return KeyName(&TStartupTaskList::WaitForFreeCore) + (" " + std::to_string(percent)) +
               " is more than this machine's " + std::to_string(info.dwNumberOfProcessors) +
               (info.dwNumberOfProcessors == 1 ? " core" : " cores") + " can free: the gate waits for " +
               std::to_string(cap) + ", the cores less a quarter of one";
    }

    // An empty section or key is left out of the line in the text report.
    void Warn(std::int32_t line, std::string_view section, std::string_view key, std::string message) {
        Warnings.push_back({line, std::string(section), std::string(key), std::move(message)});
    }

private:
    // Each entry gets at most one of the first five warnings below, in this order: bare line,
    // unknown key, repeated key, text value, unreadable number. A number may then draw both the
    // narrowing warning and the range warning.
    void CheckEntries(const TDefinitionSection& section, TKeySection kind) {
        for (std::int32_t index = 0; index < section.EntryCount; ++index) {
            const TDefinitionEntry& entry = Entries[section.FirstEntry + index];
            if (entry.Text.front() == '[')
                continue; // told already: a header with text behind it
            if (entry.Bare) {
                Warn(entry.Line, section.Name, {}, "this line holds no \"=\" and is not read");
                continue;
            }
            const TDefinitionKey* known = FindDefinitionKey(kind, entry.UpperName);
            if (!known) {
                Warn(entry.Line, section.Name, entry.Name, UnknownKey(entry, section, kind));
                continue;
            }
            // The entry itself lies in this section, so FindEntry finds at least it; a different
            // line means a later entry of the same name wins.
            const std::optional<TDefinitionEntry> last = Reader.FindEntry(section.Name, entry.Name);
            if (last->Line != entry.Line) {
                Warn(entry.Line, section.Name, entry.Name,
                     std::string(known->Name) + " is set again at line " + std::to_string(last->Line) +
                         ": only the last value is read");
                continue;
            }
            // A text key takes any value, so only a tail that looks like a comment is told about.
            if (known->Kind == TKeyKind::Text) {
                if (const std::optional<std::string_view> comment = TrailingComment(entry.Value))
                    Warn(entry.Line, section.Name, entry.Name,
                         std::string(known->Name) + " " + Quoted(entry.Value) + " keeps " + Quoted(*comment) +
                             " as part of its value: comments stand on lines of their own");
                continue;
            }
            std::int32_t read = 0;
            if (!TDefinitionReader::ParseNumber(entry.Value, read)) {
                // The reason, for values ParseNumber refuses: "" is empty, "99999999999" is
                // outside the 32-bit range, and "5s" is no whole number.
                std::string why = " is no whole number";
                if (entry.Value.empty())
                    why = " is empty";
                else if (IsDecimalForm(entry.Value))
                    why = " is outside -2147483648..2147483647";
                Warn(entry.Line, section.Name, entry.Name,
                     std::string(known->Name) + (entry.Value.empty() ? "" : " " + Quoted(entry.Value)) + why +
                         ": the default, " + DefaultText(*known) + ", applies" +
                         (known->Kind == TKeyKind::Flag ? " (write 1 for true, 0 for false)" : "") +
                         (entry.Value.find(';') != std::string_view::npos
                              ? "; comments stand on lines of their own"
                              : ""));
                continue;
            }
            // StoredNumber gives the value as the launcher keeps it. A difference from the read
            // value is told, and the range check below uses the kept value.
            const std::int32_t stored = StoredNumber(*known, read);
            if (stored != read)
                Warn(entry.Line, section.Name, entry.Name,
                     std::string(known->Name) + " " + std::to_string(read) + " counts as " +
                         std::to_string(stored) + ": only its low 8 bits are used");
            if (known->Range && (stored < known->Range->Min || stored > known->Range->Max))
                Warn(entry.Line, section.Name, entry.Name,
                     std::string(known->Name) + " " + std::to_string(stored) + " " + known->Range->Outside);
        }
    }

    // A key of the other section says where it belongs; one that is close to a key of this one asks.
    static std::string UnknownKey(const TDefinitionEntry& entry, const TDefinitionSection& section,
                                  TKeySection kind) {
        std::string message =
            "the key " + Quoted(entry.Name) + " is not read in [" + std::string(section.Name) + "]";
        // A key of the other section is answered first. Only after that are keys of this section
        // tried, within two edits and for names of three characters or more, with the first match
        // in DefinitionKeys order winning.
        const TKeySection other = kind == TKeySection::Config ? TKeySection::Task : TKeySection::Config;
        if (const TDefinitionKey* elsewhere = FindDefinitionKey(other, entry.UpperName))
            return message + "; " + elsewhere->Name + " belongs in " +
                   (other == TKeySection::Config
                        ? "[" + std::string(ConfigSection) + "]"
                        : "a task's section [" + TaskSectionName(1) + "], [" + TaskSectionName(2) + "], ...");
        if (entry.UpperName.size() >= 3)
            for (const TDefinitionKey& key : DefinitionKeys)
                if (key.Section == kind && EditDistance(UpperCased(key.Name), entry.UpperName) <= 2)
                    return message + "; did you mean " + key.Name + "?";
        return message;
    }

    const TDefinitionReader& Reader;
    const std::int32_t TaskCount;
    // A copy of the entry list. Reader is held by reference and must outlive the checker, as it
    // does in CheckDefinitionFile.
    const std::vector<TDefinitionEntry> Entries;
    std::vector<TCheckWarning>& Warnings;
};

// When each task starts, counted from the start of launching: delays add up, a shell start waits its
// WaitTimeout in full, a created process may end at once or use its whole WaitTimeout. An initial delay
// too long for the launcher's wait ends the run there; a start delay too long drops its task after the
// longest wait; a longer WaitTimeout is cut to the longest wait.
void PlaceInTime(TCheckReport& report) {
    // A negative initial delay counts as none. latest stays empty from the point where a start can
    // no longer be bounded. reached turns false once no later task can start, and those tasks are
    // left with no times.
    std::int64_t earliest = std::max(report.InitialDelay, 0);
    std::optional<std::int64_t> latest = earliest;
    bool reached = report.InitialDelay <= LongestDelay;
    for (TCheckedTask& checked : report.Tasks) {
        const TStartupTask& task = checked.Task;
        // Disabled tasks get no times and add nothing to the clock.
        if (!task.Enabled || !reached)
            continue;
        if (task.StartDelay > LongestDelay) {
            // The delay's fallback wait ends first: the task is dropped and the next one follows.
            earliest += LongestDelay;
            if (latest)
                *latest += LongestDelay;
            continue;
        }
        // A watched program is not waited for: the launcher goes on with the next task at once.
        const std::optional<TRestartRule> rule = RestartRuleOf(task.Options().Restart);
        const bool watched = rule && *rule != TRestartRule::No && !task.UseShellExec;
        // A negative WaitTimeout stays negative through the min and is handled separately below.
        const std::int64_t wait = watched ? 0 : std::min<std::int64_t>(task.WaitTimeout, LongestWait);
        earliest += std::max(task.StartDelay, 0);
        if (latest)
            *latest += std::max(task.StartDelay, 0);
        // The gates may hold the task from not at all up to their limit.
        if (!checked.WaitsFor.empty() && task.Options().GateTimeout < 0)
            latest.reset();
        else if (!checked.WaitsFor.empty() && latest)
            *latest += task.Options().GateTimeout;
        // Example: InitialDelay 10, then a created process with StartDelay 5 and WaitTimeout 30,
        // then one with StartDelay 0. The first starts at +15, and the second at +15 to +45.
        checked.EarliestStart = earliest;
        checked.LatestStart = latest;
        // A shell start with a negative WaitTimeout waits until Exit, so no later task gets a
        // time.
        if (task.UseShellExec && task.WaitTimeout < 0) {
            reached = false;
        } else if (task.UseShellExec) {
            // A shell start always waits its full time, so both bounds move.
            earliest += wait;
            if (latest)
                *latest += wait;
        } else if (task.WaitTimeout < 0 && !watched) {
            latest.reset();
        } else if (latest) {
            *latest += wait;
        }
    }
}

} // namespace

std::string JsonText(std::string_view text) {
    std::string json;
    AppendJsonText(json, text);
    return json;
}

namespace {

std::string JsonFlag(bool value) {
    return value ? "true" : "false";
}

// An empty value is written as null.
std::string JsonNumber(std::optional<std::int64_t> value) {
    return value ? std::to_string(*value) : "null";
}

// Every key of the section with the value the launcher uses; list or task as KeyValue takes them.
TKeyValues KeyValuesOf(TKeySection section, const TStartupTaskList* list, const TStartupTask* task) {
    // Keys come in DefinitionKeys order, which both report forms keep.
    TKeyValues values;
    for (const TDefinitionKey& key : DefinitionKeys)
        if (key.Section == section)
            values.emplace_back(key.Name, KeyValue(key, list, task));
    return values;
}

// "Key":value pairs, each behind a comma.
std::string KeysJson(const TKeyValues& keys) {
    std::string json;
    for (const auto& [name, value] : keys) {
        json += ",\"" + std::string(name) + "\":";
        if (const auto* number = std::get_if<std::int32_t>(&value))
            json += std::to_string(*number);
        else if (const auto* flag = std::get_if<bool>(&value))
            json += JsonFlag(*flag);
        else
            json += JsonText(std::get<std::string>(value));
    }
    return json;
}

// Every key of the table by its name, then what the checker makes of them.
std::string TaskJson(const TCheckedTask& task) {
    return "{\"section\":" + JsonText(task.Section) + ",\"line\":" + std::to_string(task.Line) +
           KeysJson(KeyValuesOf(TKeySection::Task, nullptr, &task.Task)) +
           ",\"Name\":" + JsonText(task.Task.Name) + ",\"ShowCommand\":" + JsonText(task.ShowCommand) +
           ",\"PriorityClass\":" + JsonText(task.PriorityClass) + ",\"waitsFor\":" + JsonText(task.WaitsFor) +
           ",\"earliestStart\":" + JsonNumber(task.EarliestStart) +
           ",\"latestStart\":" + JsonNumber(task.LatestStart) + "}";
}

std::string WarningJson(const TCheckWarning& warning) {
    return "{\"line\":" + std::to_string(warning.Line) + ",\"section\":" + JsonText(warning.Section) +
           ",\"key\":" + JsonText(warning.Key) + ",\"message\":" + JsonText(warning.Message) + "}";
}

// A one-line array with between after every element but the last.
template <typename T, typename F>
std::string JsonArray(const std::vector<T>& items, F format, const char* between) {
    std::string json = "[";
    for (std::size_t index = 0; index < items.size(); ++index) {
        if (index)
            json += between;
        json += format(items[index]);
    }
    return json + "]";
}

// An array with one element a line, for the document that people may read as well.
template <typename T, typename F> std::string ListedJson(const std::vector<T>& items, F format) {
    if (items.empty())
        return "[]";
    std::string json = "[";
    for (const T& item : items) {
        json += json.size() > 1 ? ",\n    " : "\n    ";
        json += format(item);
    }
    return json + "\n  ]";
}

std::string Seconds(std::int64_t seconds) {
    return std::to_string(seconds) + " s";
}

// A setting's value in the text report. The numbers of [Config] are delays but for the free-core
// default, a percent of one core.
std::string SettingText(std::string_view name, const TKeyValue& value) {
    if (const auto* number = std::get_if<std::int32_t>(&value)) {
        if (name == KeyName(&TStartupTaskList::WaitForFreeCore))
            return std::to_string(*number) + (*number <= 0 ? " (no wait)" : " % of one core");
        if (name == KeyName(&TStartupTaskList::Measure))
            return *number <= 0 ? std::string("0 (not measured)") : Seconds(*number);
        return Seconds(*number) + (*number <= 0 ? " (no wait)" : "");
    }
    if (const auto* flag = std::get_if<bool>(&value))
        return *flag ? "on" : "off";
    return std::get<std::string>(value);
}

// Longer text is kept whole, never cut.
std::string Padded(std::string text, std::size_t width) {
    if (text.size() < width)
        text.append(width - text.size(), ' ');
    return text;
}

} // namespace

TCheckReport CheckDefinitionFile(const std::string& fileName) {
    TCheckReport report;
    report.FileName = fileName;
    // The launcher is not started for a name without a file; here that is the open failure it would be.
    if (!FileExists(fileName)) {
        // This is the same text the launcher gives for a missing file, through FileOpenError.
        report.Error = FileOpenError(fileName, ERROR_FILE_NOT_FOUND).what();
        return report;
    }
    // The reader is built inside try, so its EBrantorError becomes the report's error instead of
    // escaping.
    std::unique_ptr<TDefinitionReader> reader;
    try {
        reader = std::make_unique<TDefinitionReader>(fileName);
    } catch (const EBrantorError& error) {
        report.Error = error.what();
        return report;
    }
    // This is the same list the launcher builds; the settings and tasks the report shows come from
    // it, not from the raw entries.
    const TStartupTaskList list(fileName, *reader);
    report.InitialDelay = list.InitialDelay;
    report.Protocol = list.Protocol;
    report.PausedOnStart = list.PausedOnStart;
    report.Settings = KeyValuesOf(TKeySection::Config, &list, nullptr);

    TChecker checker(*reader, list.TaskCount(), report.Warnings);
    // CheckTaskCount is skipped for a UTF-16 file, whose single warning already says that nothing
    // is read.
    if (checker.CheckText())
        checker.CheckTaskCount();
    checker.CheckSettings(list);
    checker.CheckSections();
    for (std::int32_t index = 0; index < list.TaskCount(); ++index) {
        const TStartupTask& task = *list.Tasks(index);
        // The loader and the checker each have their rule for a task's section; where they ever
        // disagree the task is still shown, under the name the launcher gives it, never a missing section.
        const std::string name = TaskSectionName(index + 1);
        const TDefinitionSection* section = reader->FindSection(name);
        // The start times stay empty until PlaceInTime fills them.
        report.Tasks.push_back({section ? std::string(section->Name) : name, section ? section->Line : 0,
                                task, MapValue(ShowCommands, task.ShowWindow).Name,
                                MapValue(PriorityClasses, task.Priority).Name, std::nullopt, std::nullopt,
                                GatesOf(task)});
        report.Tasks.back().Task.Owner = nullptr;
        checker.CheckTask(task, index + 1);
    }
    // PlaceInTime walks report.Tasks in order, so it runs after the loop has filled them.
    PlaceInTime(report);
    std::stable_sort(report.Warnings.begin(), report.Warnings.end(),
                     [](const TCheckWarning& a, const TCheckWarning& b) { return a.Line < b.Line; });
    return report;
}

std::string TasksJson(const TCheckReport& report) {
    return JsonArray(report.Tasks, TaskJson, ",");
}

std::string WarningsJson(const TCheckReport& report) {
    return JsonArray(report.Warnings, WarningJson, ",");
}

std::string FormatReportJson(const TCheckReport& report) {
    // An error report holds only the file and the error.
    if (!report.Error.empty())
        return "{\n  \"file\": " + JsonText(report.FileName) + ",\n  \"error\": " + JsonText(report.Error) +
               "\n}\n";
    std::string settings = KeysJson(report.Settings);
    settings.erase(0, std::min<std::size_t>(settings.size(), 1)); // the comma before the first
    return "{\n  \"file\": " + JsonText(report.FileName) + ",\n  \"settings\": {" + settings +
           "},\n  \"tasks\": " + ListedJson(report.Tasks, TaskJson) +
           ",\n  \"warnings\": " + ListedJson(report.Warnings, WarningJson) + "\n}\n";
}

std::string FormatReport(const TCheckReport& report) {
    if (!report.Error.empty())
        return report.Error + "\n";
    // Settings, tasks, timeline and warnings follow in that order.
    std::string text = "Definition file: " + report.FileName + "\n\nSettings\n";
    std::size_t width = 0;
    for (const auto& setting : report.Settings)
        width = std::max(width, std::strlen(setting.first) + 1);
    for (const auto& [name, value] : report.Settings)
        text += "  " + Padded(name, width) + SettingText(name, value) + "\n";

    text += "\nTasks: " + std::to_string(report.Tasks.size()) + "\n";
    for (std::size_t index = 0; index < report.Tasks.size(); ++index) {
        const TCheckedTask& checked = report.Tasks[index];
        const TStartupTask& task = checked.Task;
        text += "  " + std::to_string(index + 1) + ". [" + checked.Section + "] at line " +
                std::to_string(checked.Line) + "\n";
        text += "     Name          " + task.Name + "\n";
        text += "     CmdLine       " + task.CmdLine + "\n";
        text += "     WorkingDir    " + task.WorkingDir + "\n";
        text += "     Enabled       " + std::string(task.Enabled ? "yes" : "no: skipped") + "\n";
        text += "     StartDelay    " + Seconds(task.StartDelay) +
                (task.StartDelay <= 0 ? " (no wait)" : "") + "\n";
        text += "     ShowWindow    " + std::to_string(task.ShowWindow) + " (" + checked.ShowCommand + ")\n";
        text += "     WaitTimeout   " + Seconds(task.WaitTimeout) +
                (task.WaitTimeout < 0    ? " (no limit)"
                 : task.WaitTimeout == 0 ? " (no wait)"
                                         : "") +
                "\n";
        text += "     UseShellExec  " + std::string(task.UseShellExec ? "yes" : "no") + "\n";
        text += "     Priority      " + std::to_string(task.Priority) + " (" + checked.PriorityClass + ")\n";
    }

    text += "\nTimeline (seconds after launching begins, pauses not counted)\n";
    for (const TCheckedTask& task : report.Tasks) {
        std::string when;
        // The cases run: skipped, never reached, unbounded, one moment, a range. A task with gates
        // is then shown by its earliest start alone, whatever this branch chose.
        if (!task.Task.Enabled)
            when = "skipped";
        else if (!task.EarliestStart)
            when = "never";
        else if (!task.LatestStart)
            when = "+" + std::to_string(*task.EarliestStart) + " or later";
        else if (*task.LatestStart == *task.EarliestStart)
            when = "+" + std::to_string(*task.EarliestStart);
        else
            when = "+" + std::to_string(*task.EarliestStart) + " to +" + std::to_string(*task.LatestStart);
        if (task.Task.Enabled && task.EarliestStart && !task.WaitsFor.empty())
            when = "+" + std::to_string(*task.EarliestStart) + " at the earliest";
        std::string gates;
        if (task.Task.Enabled && task.EarliestStart && !task.WaitsFor.empty())
            gates = " - waits for " + task.WaitsFor +
                    (task.Task.Options().GateTimeout < 0
                         ? ", without limit"
                         : ", at most " + Seconds(task.Task.Options().GateTimeout));
        // The start column is 20 wide; longer texts push the rest of the line to the right.
        text += "  " + Padded(when, 20) + " [" + task.Section + "] " + task.Task.Name + gates + "\n";
    }

    text += "\nWarnings: " + std::to_string(report.Warnings.size()) + "\n";
    for (const TCheckWarning& warning : report.Warnings) {
        text += warning.Line == 0 ? "  file      " : "  line " + Padded(std::to_string(warning.Line), 5);
        if (!warning.Section.empty())
            text += " [" + warning.Section + "]";
        if (!warning.Key.empty())
            text += " " + warning.Key;
        text += ": " + warning.Message + "\n";
    }
    return text;
}

// Returns 2 for a file that could not be read, 1 for any warning, and 0 for none.
int ExitCodeOf(const TCheckReport& report) {
    if (!report.Error.empty())
        return 2;
    return report.Warnings.empty() ? 0 : 1;
}

int RunCheck(const std::vector<std::string>& arguments, std::string& output, std::string& errors) {
    // With no mode flag a definition file is checked; --report, --timeline and --startup choose
    // the other checks.
    bool json = false;
    bool runReport = false;
    bool timeline = false;
    bool startup = false;
    bool wrong = false;
    TTimelineOptions timelineOptions;
    std::vector<std::string> files;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // --html or --runs given as the last argument has no value, so it falls to the dash test
        // below and makes the call wrong.
        const bool hasValue = i + 1 < arguments.size();
        if (argument == "--json")
            json = true;
        else if (argument == "--report")
            runReport = true;
        else if (argument == "--timeline")
            timeline = true;
        else if (argument == "--html" && hasValue)
            timelineOptions.HtmlFile = arguments[++i];
        else if (argument == "--runs" && hasValue) {
            std::int32_t runs = 0;
            // A value that is no number, or is below 1, makes the call wrong, and Runs is kept at
            // 1 or more.
            wrong = wrong || !TDefinitionReader::ParseNumber(arguments[++i], runs) || runs < 1;
            timelineOptions.Runs = static_cast<std::size_t>(runs < 1 ? 1 : runs);
        } else if (argument == "--startup")
            startup = true;
        else if (argument.size() > 1 && argument[0] == '-')
            wrong = true;
        else
            files.push_back(argument);
    }
    // --html and --runs belong to the timeline, which has no JSON form.
    const bool timelineOnly = !timelineOptions.HtmlFile.empty() ||
                              std::find(arguments.begin(), arguments.end(), "--runs") != arguments.end();
    // A definition, report or timeline check needs exactly one file, while --startup takes none or
    // one. --report, --timeline and --startup exclude one another, --timeline has no JSON form,
    // and --html or --runs need --timeline.
    if (wrong || files.size() > 1 || (files.empty() && !startup) || (runReport && timeline) ||
        (timeline && json) || (timelineOnly && !timeline) || (startup && (runReport || timeline))) {
        errors = "usage: BrantorCheck [--json] <definition file>\n"
                 "       BrantorCheck --report [--json] <report file>\n"
                 "       BrantorCheck --timeline <report file> [--html <out.html>] [--runs N]\n"
                 "       BrantorCheck --startup [--json] [<definition file>]\n";
        return 2;
    }
    // When no file is given, --startup is passed an empty name.
    if (startup)
        return CheckStartup(files.empty() ? std::string() : files.front(), json, output, errors);
    if (timeline) {
        timelineOptions.ReportFile = files.front();
        return CheckTimeline(timelineOptions, output, errors);
    }
    if (runReport)
        return CheckRunReport(files.front(), json, output, errors);
    const TCheckReport report = CheckDefinitionFile(files.front());
    // JSON always goes to output, an error included; the text form goes to errors only when the
    // file could not be read.
    if (json)
        output = FormatReportJson(report);
    else if (report.Error.empty())
        output = FormatReport(report);
    else
        errors = FormatReport(report);
    return ExitCodeOf(report);
}
