/*
 * Builds one JSON line for each launcher run from a TRunReport and appends it to a dated
 * ".runs.jsonl" file. Small tables map results and figure bits to their words, and the lookups use
 * them in both directions. RunReportJson writes the run's fields and then hands each task to
 * AppendTaskJson. Both functions append figures through tables of member pointers, so each figure
 * comes out as a number or as its missing word. AppendRunReport gets the file name from the log's
 * path rules and writes the line with its CRLF in a single WriteFile.
 */
#include "log/RunReport.h"

#include "Guards.h"
#include "config/Format.h"
#include "log/guLog.h"

namespace {

struct TResultName {
    TTaskResult Result;
    const char* Text;
};

// ResultText and ResultOfText both search this table from the start, so each text must appear only
// once for a word read back to give the same result.
constexpr TResultName ResultNames[] = {
    {TTaskResult::Started, "started"},
    {TTaskResult::Disabled, "disabled"},
    {TTaskResult::SkippedByMenu, "skipped by menu"},
    {TTaskResult::AlreadyRunning, "already running"},
    {TTaskResult::GateTimedOut, "gate timed out"},
    {TTaskResult::Failed, "failed"},
    {TTaskResult::EndedByExit, "ended by Exit"},
    {TTaskResult::NotStarted, "not started"},
};

// value in decimal with at least width digits, appended to text.
void AppendPadded(std::string& text, std::int64_t value, std::size_t width) {
    const std::size_t start = text.size();
    AppendInteger(text, value);
    // The digits are counted after appending, and the zeros go in front of them: value 7 with
    // width 3 appends "7", so digits is 1 and "00" is inserted at start, giving "007".
    const std::size_t digits = text.size() - start;
    if (digits < width)
        text.insert(start, width - digits, '0');
}

// Seconds with three decimals.
void AppendSeconds(std::string& json, double seconds) {
    // Rounded to whole milliseconds first: 1.2345 s becomes 1235 ms. Divide gives the whole
    // seconds and leaves 235 in rest, which prints as "1.235". 0.05 s prints as "0.050".
    const auto milliseconds = static_cast<std::int64_t>(seconds * 1000 + 0.5);
    std::uint64_t rest = 0;
    AppendInteger(json,
                  static_cast<std::int64_t>(Divide(static_cast<std::uint64_t>(milliseconds), 1000, &rest)));
    json += '.';
    AppendPadded(json, static_cast<std::int64_t>(rest), 3);
}

// "<name>" and then its value.
void AppendField(std::string& json, const char* name, std::string_view text) {
    // name carries its own leading brace or comma and the colon, so the caller picks the
    // separator; the value is written as JSON text by AppendJsonText.
    json += name;
    AppendJsonText(json, text);
}

struct TFigureName {
    TFigureBit Bit;
    const char* Name;
};

// The order here is the order of the "partial" list, and FigureOfName maps the same names back to
// their bits.
constexpr TFigureName FigureNames[] = {
    {FigureWindow, "window"}, {FigureCpu, "cpu"}, {FigureIo, "io"}, {FigureMemory, "memory"}};

// The figures in the report's order, each a whole number or, when negative, the word for a missing one.
template <typename T> struct TFigureField {
    const char* Name;
    std::int64_t T::*Field;
    // The word used when a figure is negative and is not NoWindow; a field may give its own word
    // instead.
    const char* Missing = "\"not measured\"";
};

constexpr TFigureField<TTaskFigures> TaskFigureFields[] = {{",\"launched\":", &TTaskFigures::Launched},
                                                           {",\"span\":", &TTaskFigures::Span},
                                                           {",\"window\":", &TTaskFigures::Window},
                                                           {",\"cpu\":", &TTaskFigures::Cpu},
                                                           {",\"io\":", &TTaskFigures::Io},
                                                           {",\"memory\":", &TTaskFigures::Memory}};

constexpr TFigureField<TRunFigures> RunFigureFields[] = {
    {",\"measure\":", &TRunFigures::Measure},
    {",\"sinceBoot\":", &TRunFigures::SinceBoot},
    {",\"lastStart\":", &TRunFigures::LastStart},
    {",\"settled\":", &TRunFigures::Settled, "\"not within Measure seconds\""}};

template <typename T, std::size_t N>
void AppendFigures(std::string& json, const T& figures, const TFigureField<T> (&fields)[N]) {
    for (const TFigureField<T>& field : fields) {
        json += field.Name;
        const std::int64_t value = figures.*field.Field;
        // NoWindow is checked for every field, not just "window": a figure equal to it prints
        // "none" instead of the field's missing word.
        if (value >= 0)
            AppendInteger(json, value);
        else
            json += value == NoWindow ? "\"none\"" : field.Missing;
    }
}

void AppendTaskFigures(std::string& json, const TTaskFigures& figures) {
    AppendFigures(json, figures, TaskFigureFields);
    AppendField(json, ",\"impact\":", ImpactText(ImpactOf(figures.Cpu, figures.Io)));
    const char* separator = ",\"partial\":[";
    // The first bit found opens the list with ",\"partial\":[", and later bits are only
    // comma-separated, so the key appears only when some bit in the table is set.
    for (const TFigureName& figure : FigureNames)
        if (figures.Partial & figure.Bit) {
            AppendField(json, separator, figure.Name);
            separator = ",";
        }
    if (figures.Partial != 0)
        json += ']';
}

void AppendTaskJson(std::string& json, const TReportTask& task) {
    AppendField(json, "{\"name\":", task.Name);
    AppendField(json, ",\"cmdline\":", task.CmdLine);
    json += ",\"waited\":[";
    for (std::size_t i = 0; i < task.Waits.size(); ++i) {
        AppendField(json, i == 0 ? "{\"for\":" : ",{\"for\":", task.Waits[i].For);
        json += ",\"seconds\":";
        AppendSeconds(json, task.Waits[i].Seconds);
        json += '}';
    }
    json += "],\"started\":";
    // A task that never started reports "started":null.
    if (task.StartedAt.empty())
        json += "null";
    else
        AppendJsonText(json, task.StartedAt);
    AppendField(json, ",\"result\":", ResultText(task.Result));
    // "code" and "error" are written only for a failed task.
    if (task.Result == TTaskResult::Failed) {
        json += ",\"code\":";
        AppendInteger(json, task.ErrorCode);
        AppendField(json, ",\"error\":", task.ErrorText);
    }
    json += ",\"pid\":";
    if (task.ProcessId)
        AppendInteger(json, *task.ProcessId);
    else
        json += "null";
    json += ",\"exit\":";
    // A known exit code wins; without one, "still running" while the process runs, otherwise null.
    if (task.ExitCode)
        AppendInteger(json, *task.ExitCode);
    else
        json += task.StillRunning ? "\"still running\"" : "null";
    json += ",\"retries\":";
    AppendInteger(json, task.Retries);
    if (task.Held) {
        json += ",\"held\":";
        AppendInteger(json, *task.Held);
    }
    // Watched tasks always get a "restarts" array, empty if none happened; other tasks get no key
    // at all.
    if (task.Watched) {
        json += ",\"restarts\":[";
        for (std::size_t i = 0; i < task.Restarts.size(); ++i) {
            AppendField(json, i == 0 ? "{\"at\":" : ",{\"at\":", task.Restarts[i].At);
            json += ",\"exit\":";
            if (task.Restarts[i].ExitCode)
                AppendInteger(json, *task.Restarts[i].ExitCode);
            else
                json += "null";
            json += '}';
        }
        json += ']';
    }
    if (task.Figures)
        AppendTaskFigures(json, *task.Figures);
    json += '}';
}

} // namespace

TImpact ImpactOf(std::int64_t cpuMilliseconds, std::int64_t ioBytes) {
    // High is tested before the missing check, so one figure over its limit is enough: cpu 1500 ms
    // with io -1 gives High. Otherwise any negative gives NotMeasured, and cpu 200 with io 100 KiB
    // gives Low, while cpu 500 gives Medium.
    if (cpuMilliseconds > 1000 || ioBytes > 3 * 1024 * 1024)
        return TImpact::High;
    if (cpuMilliseconds < 0 || ioBytes < 0)
        return TImpact::NotMeasured;
    return cpuMilliseconds < 300 && ioBytes < 300 * 1024 ? TImpact::Low : TImpact::Medium;
}

const char* ImpactText(TImpact impact) {
    constexpr const char* words[] = {"not measured", "Low", "Medium", "High"};
    // The words are indexed by the enum's number, so their order must follow TImpact's order.
    return words[static_cast<int>(impact)];
}

bool FigureOfName(std::string_view name, std::uint8_t& bit) {
    for (const TFigureName& figure : FigureNames)
        if (name == figure.Name) {
            bit = figure.Bit;
            return true;
        }
    return false;
}

const char* ResultText(TTaskResult result) {
    for (const TResultName& name : ResultNames)
        if (name.Result == result)
            return name.Text;
    // The fallback for a result not in the table.
    return "not started";
}

bool ResultOfText(std::string_view text, TTaskResult& result) {
    for (const TResultName& name : ResultNames)
        if (text == name.Text) {
            result = name.Result;
            return true;
        }
    return false;
}

std::string ReportTime(const SYSTEMTIME& time) {
    // Parts are zero-padded to their width and followed by their separator, giving the form
    // YYYY-MM-DDTHH:MM:SS.mmm; an hour of 9 becomes "09".
    const struct {
        WORD Value;
        std::size_t Width;
        char After; // none after the last
    } parts[] = {{time.wYear, 4, '-'},      {time.wMonth, 2, '-'},  {time.wDay, 2, 'T'},
                 {time.wHour, 2, ':'},      {time.wMinute, 2, ':'}, {time.wSecond, 2, '.'},
                 {time.wMilliseconds, 3, 0}};
    std::string text;
    for (const auto& part : parts) {
        AppendPadded(text, part.Value, part.Width);
        if (part.After != 0)
            text += part.After;
    }
    return text;
}

std::string RunReportJson(const TRunReport& report) {
    std::string json;
    AppendField(json, "{\"file\":", report.File);
    AppendField(json, ",\"began\":", report.Began);
    AppendField(json, ",\"ended\":", report.Ended);
    json += ",\"tasks\":[";
    for (std::size_t i = 0; i < report.Tasks.size(); ++i) {
        if (i > 0)
            json += ',';
        AppendTaskJson(json, report.Tasks[i]);
    }
    json += ']';
    // The run's own figures follow the tasks, and only when they were measured.
    if (report.Figures)
        AppendFigures(json, *report.Figures, RunFigureFields);
    json += '}';
    return json;
}

std::string RunReportPattern(const std::string& exePath) {
    return DatedFilePattern(exePath, ".runs.jsonl");
}

bool AppendRunReport(const std::string& pattern, const std::string& line) {
    // The log's own path rules (folder made on demand, a too long name cut), but one write of any
    // length: a report line cut like a long log line would no longer be JSON.
    tTimeSeparatedFileLog paths(pattern);
    const std::string name = paths.GetFileName();
    // An empty name means the path rules gave no file: nothing is written.
    if (name.empty())
        return false;
    const THandleGuard file = OpenForAppending(name);
    if (!file.Valid())
        return false;
    const std::string whole = line + "\r\n";
    DWORD written = 0;
    // True only when the whole line and its CRLF went out in the one call.
    return WriteFile(file.Get(), whole.data(), static_cast<DWORD>(whole.size()), &written, nullptr) !=
               FALSE &&
           written == whole.size();
}
