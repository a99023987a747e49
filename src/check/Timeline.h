// BrantorCheck --timeline: the measured runs of a report file as a text timeline and as one
// self-contained HTML page (inline SVG and CSS) with a Gantt row per task and the trend of the last runs.
#pragma once

#include "log/RunReport.h"

#include <cstddef>
#include <string>
#include <vector>

// The runs a timeline shows: those of the file that the newest line names.
struct TTimelineRuns {
    std::vector<TRunReport> Runs; // oldest first; the last is the run the Gantt rows show
    std::size_t OtherFiles = 0;   // runs of other definition files, left out
    std::size_t Unreadable = 0;   // lines before the last that are no whole report, left out
};

// The last `count` runs of the file named by the content's last line. False, with the reason in error,
// when the last line is no whole report: the newest run is never guessed at.
bool ReadTimelineRuns(const std::string& content, std::size_t count, TTimelineRuns& runs, std::string& error);

// Whether a task of the last run is new: no run before it (of those shown) holds a task of its name.
bool IsNewTask(const TTimelineRuns& runs, const std::string& name);

// The last run, one row per task: wait, launch, window, cpu, io, impact and a bar of characters.
std::string TimelineText(const TTimelineRuns& runs);
// The whole page.
std::string TimelineHtml(const TTimelineRuns& runs);

// Writes content to a temporary file beside fileName and moves it over fileName: a reader never sees
// half a page, and a failed write leaves what was there. False, with the system's reason, on failure.
bool WriteWholeFile(const std::string& fileName, const std::string& content, std::string& error);

struct TTimelineOptions {
    std::string ReportFile;
    std::string HtmlFile; // empty: the text only
    std::size_t Runs = 10;
};

// 0 on success; 2, with the reason in errors and nothing written, for a report that cannot be read or
// a page that cannot be written.
int CheckTimeline(const TTimelineOptions& options, std::string& output, std::string& errors);
