// The report of one run: what each task waited for, when it started or why not, and how it ended.
// Written as one JSON object on one line, appended to "Logs\<exe name>-YYYY.MM.DD.runs.jsonl" beside
// the day's log, and read back by BrantorCheck.
#pragma once

#include "win32.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class TTaskResult {
    Started,
    Disabled,
    SkippedByMenu,
    AlreadyRunning,
    GateTimedOut,
    Failed,
    EndedByExit,
    NotStarted, // dropped by a wait that failed, without Exit
};

// The report's word for a result ("started", "skipped by menu", ...), and back; false for another word.
const char* ResultText(TTaskResult result);
bool ResultOfText(std::string_view text, TTaskResult& result);

struct TReportWait {
    std::string For; // "InitialDelay", "StartDelay", "pause", "RetryDelay", or what a gate waits for
    double Seconds = 0;
};

struct TReportTask {
    std::string Name;
    std::string CmdLine;
    std::vector<TReportWait> Waits; // in the order they happened
    std::string StartedAt;          // local time of the start that succeeded; empty without one
    TTaskResult Result = TTaskResult::NotStarted;
    std::uint32_t ErrorCode = 0; // Failed: the last try's error code or shell result
    std::string ErrorText;       // Failed: the system's text for it
    std::optional<std::uint32_t> ProcessId;
    std::optional<std::uint32_t> ExitCode; // the waited program ended within its wait with this code
    bool StillRunning = false;             // the waited program still ran when the wait ended
    std::int32_t Retries = 0;              // further tries after the first
    std::optional<std::int32_t> Held;      // HoldShowWindow: the windows put into the task's state
};

struct TRunReport {
    std::string File; // the definition file
    std::string Began;
    std::string Ended;
    std::vector<TReportTask> Tasks; // every task of the definition, in its order
};

// "2024-01-31T12:00:05.123": local time as the report writes it.
std::string ReportTime(const SYSTEMTIME& time);
// The report as one line of JSON, without a line end.
std::string RunReportJson(const TRunReport& report);

// The report file's name pattern for the running executable, as the process log's: the date outside
// the quotes is formatted at each write.
std::string RunReportPattern(const std::string& exePath);
// Appends line and CR LF in one write to the file that pattern names today, creating its folder as
// needed; the file is shared for reading only while it is written. False when anything fails.
bool AppendRunReport(const std::string& pattern, const std::string& line);
