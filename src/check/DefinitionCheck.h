// The definition checker: reads a definition file with the launcher's own reader and task list and
// explains what the launcher will do with it, and where the file probably says something else than meant.
#pragma once

#include "config/BrantorTypes.h"
#include "config/DefinitionKeys.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Something in the file that the launcher reads differently from how it looks.
struct TCheckWarning {
    std::int32_t Line = 0; // 1-based; 0 for the file as a whole
    std::string Section;   // as written in the file; empty outside a section
    std::string Key;       // as written where the file holds it, else its own name; empty for no key
    std::string Message;
};

// Every key of one section of the key table, in the table's order, with the value the launcher uses.
using TKeyValues = std::vector<std::pair<const char*, TKeyValue>>;

// One task as the launcher will use it, with its place in the file and in time.
struct TCheckedTask {
    std::string Section; // as written
    std::int32_t Line = 0;
    TStartupTask Task{nullptr}; // as the launcher loads it, in no list
    std::string ShowCommand;    // SW_... name of the show command passed at the start
    std::string PriorityClass;  // ..._PRIORITY_CLASS name, or "none"
    // Seconds after launching begins (pauses not counted). EarliestStart is empty for a task that is
    // skipped or never reached; LatestStart is empty when no bound exists.
    std::optional<std::int64_t> EarliestStart;
    std::optional<std::int64_t> LatestStart;
    std::string WaitsFor; // the WaitFor keys in words; empty without them
};

struct TCheckReport {
    std::string FileName; // as given
    std::string Error;    // set when the file cannot be read; nothing else is filled then
    std::int32_t InitialDelay = 0;
    bool Protocol = false;
    bool PausedOnStart = false;
    TKeyValues Settings;
    std::vector<TCheckedTask> Tasks;
    std::vector<TCheckWarning> Warnings; // in line order
};

// Reads and explains one definition file. Never throws for a file that cannot be read: Error says why.
TCheckReport CheckDefinitionFile(const std::string& fileName);

// The report as text for people, and as one JSON document for tools.
std::string FormatReport(const TCheckReport& report);
std::string FormatReportJson(const TCheckReport& report);
// JSON of the parts, as FormatReportJson writes them.
std::string TasksJson(const TCheckReport& report);
std::string WarningsJson(const TCheckReport& report);

// The JSON string of a text, as AppendJsonText writes it.
std::string JsonText(std::string_view text);
// The warning for a command line whose unquoted program path holds blanks, naming what Windows tries
// first, and loud when one of those exists; nothing for a line that is not ambiguous so.
std::optional<std::string> AmbiguityWarning(const std::string& cmdLine);

// 0 without warnings, 1 with warnings, 2 when the file cannot be read or does not exist.
int ExitCodeOf(const TCheckReport& report);

// The whole program: arguments without the program name ("--json" and one file name); returns the exit
// code and fills what goes to standard output and standard error.
int RunCheck(const std::vector<std::string>& arguments, std::string& output, std::string& errors);
