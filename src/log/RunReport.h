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

// What the launcher measured of a task it started, with [Config] Measure on. Times in milliseconds, sizes
// in bytes; NotMeasured where the system gave no figure (a shell start without a process, no psapi).
constexpr std::int64_t NotMeasured = -1;
constexpr std::int64_t NoWindow = -2; // no visible window within the measuring span

// The figures that Partial names, one bit each.
enum TFigureBit : std::uint8_t { FigureWindow = 1, FigureCpu = 2, FigureIo = 4, FigureMemory = 8 };

struct TTaskFigures {
    std::int64_t Launched = 0;         // from the run's start to the start call's return
    std::int64_t Span = 0;             // measured after the launch: Measure seconds, or less when cut short
    std::int64_t Window = NotMeasured; // from the launch to its first visible top-level window, or NoWindow
    std::int64_t Cpu = NotMeasured;    // user and kernel time within the span
    std::int64_t Io = NotMeasured;     // bytes read and written within the span
    std::int64_t Memory = NotMeasured; // peak working set
    std::uint8_t Partial = 0;          // TFigureBit of the figures whose span Exit, Skip or session end cut
};

enum class TImpact { NotMeasured, Low, Medium, High };

// Task Manager's published rule: High above 1 s of processor time or 3 MB of I/O, Low below 300 ms and
// 300 KB, Medium between. One figure over a High bound is enough; Low and Medium need both.
TImpact ImpactOf(std::int64_t cpuMilliseconds, std::int64_t ioBytes);
// "High", "Medium", "Low" or "not measured".
const char* ImpactText(TImpact impact);
// The bit of a figure's name in the report's "partial" list ("window", "cpu", "io", "memory").
bool FigureOfName(std::string_view name, std::uint8_t& bit);

// A watched program started again: when, and how the run before it ended (none after a start that
// failed).
struct TReportRestart {
    std::string At;
    std::optional<std::uint32_t> ExitCode;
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
    std::optional<TTaskFigures> Figures;   // only for a task measured in a run with Measure
    bool Watched = false;                  // Restart watched the program: the report lists its restarts
    std::vector<TReportRestart> Restarts;
};

constexpr std::int64_t NotSettled = -1;

struct TRunFigures {
    std::int64_t Measure = 0;   // the [Config] Measure seconds
    std::int64_t SinceBoot = 0; // how long the system had been up when the run began
    std::int64_t LastStart = 0; // from the run's start to the last launch
    std::int64_t Settled =
        NotSettled; // from the run's start until the machine was quiet after the last launch
};

struct TRunReport {
    std::string File; // the definition file
    std::string Began;
    std::string Ended;
    std::vector<TReportTask> Tasks;     // every task of the definition, in its order
    std::optional<TRunFigures> Figures; // only for a run with Measure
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
