// Reading back the run reports that the launcher appends, one JSON object a line.
#pragma once

#include "log/RunReport.h"

#include <string>
#include <string_view>
#include <vector>

// Parses one report line as the launcher writes it. False, with the reason in error, when the line is not
// one whole report.
bool ParseRunReport(std::string_view line, TRunReport& report, std::string& error);

// The report as a table for people: name, what it waited, when it started, the result.
std::string FormatRunReport(const TRunReport& report);

// The figures as the tables show them: "40 ms", "2.5 s"; "512 B", "300 KB", "3.5 MB".
std::string DurationText(std::int64_t milliseconds);
std::string BytesText(std::int64_t bytes);
// "2.5 s", or "not within Measure seconds".
std::string SettledText(const TRunFigures& figures);
// The run's own figures in one line with its end, empty for a run without them.
std::string RunFiguresLine(const TRunReport& report);
// Launched, Window, CPU, I/O, Memory and Impact of a task as table cells ("-" for a task without them).
std::vector<std::string> FigureCells(const TReportTask& task);
// Rows as columns padded to their widest cell, two spaces apart.
std::string TableText(const std::vector<std::vector<std::string>>& rows);

// The whole report file into content. False, with the reason in errors, when it cannot be read, is
// empty or its last line has no line end (partly written).
bool ReadReportFile(const std::string& fileName, std::string& content, std::string& errors);

// BrantorCheck --report: the last run of a report file, as a table or (json) as its JSON line. 0 on
// success; 2, with the reason in errors, when the file cannot be read or its last line is not a whole
// report (a partly written line is reported as such, never guessed at).
int CheckRunReport(const std::string& fileName, bool json, std::string& output, std::string& errors);
