// Reading back the run reports that the launcher appends, one JSON object a line.
#pragma once

#include "log/RunReport.h"

#include <string>
#include <string_view>

// Parses one report line as the launcher writes it. False, with the reason in error, when the line is not
// one whole report.
bool ParseRunReport(std::string_view line, TRunReport& report, std::string& error);

// The report as a table for people: name, what it waited, when it started, the result.
std::string FormatRunReport(const TRunReport& report);

// BrantorCheck --report: the last run of a report file, as a table or (json) as its JSON line. 0 on
// success; 2, with the reason in errors, when the file cannot be read or its last line is not a whole
// report (a partly written line is reported as such, never guessed at).
int CheckRunReport(const std::string& fileName, bool json, std::string& output, std::string& errors);
