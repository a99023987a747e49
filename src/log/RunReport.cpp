#include "log/RunReport.h"

#include "Guards.h"
#include "config/Format.h"
#include "log/guLog.h"

namespace {

struct TResultName {
    TTaskResult Result;
    const char* Text;
};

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

std::string Number(std::uint32_t value) {
    return FormatInteger(value);
}

// value in decimal with at least width digits.
std::string Padded(std::int64_t value, std::size_t width) {
    std::string digits = FormatInteger(value);
    return std::string(digits.size() < width ? width - digits.size() : 0, '0') + digits;
}

// Seconds with three decimals.
std::string SecondsText(double seconds) {
    const auto milliseconds = static_cast<std::int64_t>(seconds * 1000 + 0.5);
    std::uint64_t rest = 0;
    const std::uint64_t whole = Divide(static_cast<std::uint64_t>(milliseconds), 1000, &rest);
    return FormatInteger(static_cast<std::int64_t>(whole)) + "." + Padded(static_cast<std::int64_t>(rest), 3);
}

std::string TaskJson(const TReportTask& task) {
    std::string json = "{\"name\":" + JsonString(task.Name) + ",\"cmdline\":" + JsonString(task.CmdLine);
    json += ",\"waited\":[";
    for (std::size_t i = 0; i < task.Waits.size(); ++i) {
        json += i == 0 ? "{" : ",{";
        json +=
            "\"for\":" + JsonString(task.Waits[i].For) + ",\"seconds\":" + SecondsText(task.Waits[i].Seconds);
        json += "}";
    }
    json += "],\"started\":";
    json += task.StartedAt.empty() ? "null" : JsonString(task.StartedAt);
    json += ",\"result\":" + JsonString(ResultText(task.Result));
    if (task.Result == TTaskResult::Failed)
        json += ",\"code\":" + Number(task.ErrorCode) + ",\"error\":" + JsonString(task.ErrorText);
    json += ",\"pid\":";
    json += task.ProcessId ? Number(*task.ProcessId) : "null";
    json += ",\"exit\":";
    json += task.ExitCode ? Number(*task.ExitCode) : task.StillRunning ? "\"still running\"" : "null";
    json += ",\"retries\":" + FormatInteger(task.Retries) + "}";
    return json;
}

} // namespace

const char* ResultText(TTaskResult result) {
    for (const TResultName& name : ResultNames)
        if (name.Result == result)
            return name.Text;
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
    return Padded(time.wYear, 4) + "-" + Padded(time.wMonth, 2) + "-" + Padded(time.wDay, 2) + "T" +
           Padded(time.wHour, 2) + ":" + Padded(time.wMinute, 2) + ":" + Padded(time.wSecond, 2) + "." +
           Padded(time.wMilliseconds, 3);
}

std::string JsonString(std::string_view text) {
    std::string json = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            json += "\\\"";
            break;
        case '\\':
            json += "\\\\";
            break;
        case '\n':
            json += "\\n";
            break;
        case '\r':
            json += "\\r";
            break;
        case '\t':
            json += "\\t";
            break;
        default:
            if (byte < 0x20) {
                const char* const hex = "0123456789abcdef";
                json += "\\u00";
                json += hex[byte >> 4];
                json += hex[byte & 15];
            } else {
                json += c;
            }
        }
    }
    return json + "\"";
}

std::string RunReportJson(const TRunReport& report) {
    std::string json = "{\"file\":" + JsonString(report.File) + ",\"began\":" + JsonString(report.Began) +
                       ",\"ended\":" + JsonString(report.Ended) + ",\"tasks\":[";
    for (std::size_t i = 0; i < report.Tasks.size(); ++i) {
        if (i > 0)
            json += ",";
        json += TaskJson(report.Tasks[i]);
    }
    return json + "]}";
}

std::string RunReportPattern(const std::string& exePath) {
    return DatedFilePattern(exePath, ".runs.jsonl");
}

bool AppendRunReport(const std::string& pattern, const std::string& line) {
    // The log's own path rules (folder made on demand, a too long name cut), but one write of any
    // length: a report line cut like a long log line would no longer be JSON.
    tTimeSeparatedFileLog paths(pattern);
    const std::string name = paths.GetFileName();
    if (name.empty())
        return false;
    const THandleGuard file = OpenForAppending(name);
    if (!file.Valid())
        return false;
    const std::string whole = line + "\r\n";
    DWORD written = 0;
    return WriteFile(file.Get(), whole.data(), static_cast<DWORD>(whole.size()), &written, nullptr) !=
               FALSE &&
           written == whole.size();
}
