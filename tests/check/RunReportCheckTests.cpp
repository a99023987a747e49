/*
 * Tests the run report: RunReportJson writes a TRunReport as one JSON line, ParseRunReport reads
 * such a line back or refuses it with a reason, and ReportTime formats a SYSTEMTIME.
 * FormatRunReport and RunCheck with "--report" show the last line of a report file, either as a
 * table or, with "--json", as the line itself. SampleReport builds a report with one task for each
 * kind of result, and MeasuredReport adds run and task figures to it. Round trips are checked
 * field by field with ExpectSameTask and ExpectSameFigures. The ReportFile fixture writes the
 * content of each case into a temporary file and passes its path to RunCheck.
 */
#include "check/DefinitionCheck.h"
#include "check/RunReportCheck.h"
#include "model.h"
#include "support/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace {

TRunReport SampleReport() {
    TRunReport report;
    report.File = "C:\\Users\\me\\Brantor.sdf";
    report.Began = "2024-01-31T08:00:00.000";
    report.Ended = "2024-01-31T08:01:05.250";
    TReportTask mail;
    mail.Name = "Mail \"client\"";
    mail.CmdLine = "C:\\Tools\\mail.exe\t/min";
    // Waits keep their order and are written with three decimals: 20 becomes 20.000 and 3.5
    // becomes 3.500. The table shows one decimal, so 40.125 becomes 40.1.
    mail.Waits = {{"InitialDelay", 20}, {"StartDelay", 40.125}, {"pause", 3.5}};
    mail.StartedAt = "2024-01-31T08:01:03.625";
    mail.Result = TTaskResult::Started;
    mail.ProcessId = 4242;
    mail.ExitCode = 3;
    TReportTask failing;
    failing.Name = "Backup";
    failing.CmdLine = "backup.exe";
    failing.Result = TTaskResult::Failed;
    failing.ErrorCode = 2;
    failing.ErrorText = "The system cannot find the file specified";
    failing.Retries = 2;
    // Waits may repeat a name; both RetryDelay entries must survive in order, next to Retries = 2.
    failing.Waits = {{"StartDelay", 1}, {"RetryDelay", 10}, {"RetryDelay", 10}};
    TReportTask running;
    running.Name = "Server";
    running.CmdLine = "server.exe\x01";
    running.Result = TTaskResult::Started;
    running.StartedAt = "2024-01-31T08:01:05.000";
    running.ProcessId = 17;
    // With StillRunning set, "exit" is written as "still running" instead of a number. Of the
    // expected tasks, only this one has Held set, and only this one has a "held" member.
    running.StillRunning = true;
    running.Held = 2;
    // The last three tasks leave CmdLine empty; each is written as "cmdline":"".
    TReportTask off;
    off.Name = "Old";
    off.Result = TTaskResult::Disabled;
    TReportTask skipped;
    skipped.Name = "Chat";
    skipped.Result = TTaskResult::SkippedByMenu;
    TReportTask stopped;
    stopped.Name = "Late";
    stopped.Result = TTaskResult::EndedByExit;
    report.Tasks = {mail, failing, running, off, skipped, stopped};
    return report;
}

// Compares every field that a plain line carries. The ASSERT on the size of Waits leaves this
// helper before Waits is indexed past its end.
void ExpectSameTask(const TReportTask& read, const TReportTask& written) {
    EXPECT_EQ(read.Name, written.Name);
    EXPECT_EQ(read.CmdLine, written.CmdLine);
    ASSERT_EQ(read.Waits.size(), written.Waits.size());
    for (std::size_t i = 0; i < read.Waits.size(); ++i) {
        EXPECT_EQ(read.Waits[i].For, written.Waits[i].For);
        // The seconds pass through text with three decimals. Every value used here has an exact
        // three-decimal form, so the doubles read back equal.
        EXPECT_DOUBLE_EQ(read.Waits[i].Seconds, written.Waits[i].Seconds);
    }
    EXPECT_EQ(read.StartedAt, written.StartedAt);
    EXPECT_EQ(read.Result, written.Result);
    EXPECT_EQ(read.ErrorCode, written.ErrorCode);
    EXPECT_EQ(read.ErrorText, written.ErrorText);
    EXPECT_EQ(read.ProcessId, written.ProcessId);
    EXPECT_EQ(read.ExitCode, written.ExitCode);
    EXPECT_EQ(read.StillRunning, written.StillRunning);
    EXPECT_EQ(read.Retries, written.Retries);
    EXPECT_EQ(read.Held, written.Held);
}

// SampleReport as a run with Measure: each kind of figure, and one that Exit cut short.
TRunReport MeasuredReport() {
    // The run figures are Measure 60, since-boot 41250 ms, last start 65000 ms and not settled.
    // The table shows them as "up 41.3 s since boot, last start at 65.0 s".
    TRunReport report = SampleReport();
    report.Figures = TRunFigures{60, 41250, 65000, NotSettled};
    // Mail: launched at 63625 ms, shown as 63.6 s. Its io of 4 MiB is written as 4194304 and shown
    // as "4.0 MB", and its memory of 80 MiB as 83886080 and "80.0 MB". A Partial of 0 writes no
    // "partial" member.
    report.Tasks[0].Figures = TTaskFigures{63625, 60000, 2000, 1500, 4 * 1024 * 1024, 80 * 1024 * 1024, 0};
    // Server: NoWindow is written as "none" and NotMeasured as "not measured". The three flags
    // become "partial":["window","cpu","io"], and each of those columns carries a "*" in the
    // table.
    report.Tasks[2].Figures =
        TTaskFigures{65000, 250, NoWindow, 120, 2048, NotMeasured, FigureWindow | FigureCpu | FigureIo};
    return report;
}

// Passes when neither side has figures. The ASSERT returns before either side is dereferenced when
// only one of them has a value.
void ExpectSameFigures(const std::optional<TTaskFigures>& read, const std::optional<TTaskFigures>& written) {
    ASSERT_EQ(read.has_value(), written.has_value());
    if (!read)
        return;
    EXPECT_EQ(read->Launched, written->Launched);
    EXPECT_EQ(read->Span, written->Span);
    EXPECT_EQ(read->Window, written->Window);
    EXPECT_EQ(read->Cpu, written->Cpu);
    EXPECT_EQ(read->Io, written->Io);
    EXPECT_EQ(read->Memory, written->Memory);
    EXPECT_EQ(read->Partial, written->Partial);
}

// A line the reader must refuse, and the words its reason must hold.
struct TBrokenLine {
    // Label for SCOPED_TRACE, so a failure names the case.
    const char* Name;
    std::string Line;
    // Words that must appear somewhere in the reason the reader gives; the rest of the reason is
    // free.
    std::string Error;
};

// Each line is parsed into a fresh report. A case passes only when the parse returns false and the
// reason holds the expected words; on a mismatch the whole reason is printed.
void ExpectRefusedWithTheirReason(const std::vector<TBrokenLine>& lines) {
    for (const TBrokenLine& line : lines) {
        SCOPED_TRACE(line.Name);
        TRunReport report;
        std::string error;
        EXPECT_FALSE(ParseRunReport(line.Line, report, error));
        EXPECT_NE(error.find(line.Error), std::string::npos) << error;
    }
}

class ReportFile : public ::testing::Test {
protected:
    // Each call overwrites the same runs.jsonl. Binary mode keeps the "\r\n" endings byte for
    // byte, so the reader sees the CR bytes.
    std::string Write(const std::string& content) {
        const auto path = Folder / "runs.jsonl";
        std::ofstream(path, std::ios::binary) << content;
        return model::WindowsPath(path.string());
    }
    TempFolder Root;
    // Members are initialised in declaration order, so Root already exists when Folder reads its
    // HostRoot.
    const std::filesystem::path Folder{Root.HostRoot};
};

} // namespace

TEST(RunReport, LineAndTimesAreWrittenExactly) {
    // Other programs read these lines: the text stays what it is, byte for byte.
    EXPECT_EQ(
        RunReportJson(SampleReport()),
        R"({"file":"C:\\Users\\me\\Brantor.sdf","began":"2024-01-31T08:00:00.000","ended":"2024-01-31T08:01:05.250","tasks":[{"name":"Mail \"client\"","cmdline":"C:\\Tools\\mail.exe\t/min","waited":[{"for":"InitialDelay","seconds":20.000},{"for":"StartDelay","seconds":40.125},{"for":"pause","seconds":3.500}],"started":"2024-01-31T08:01:03.625","result":"started","pid":4242,"exit":3,"retries":0},)"
        R"({"name":"Backup","cmdline":"backup.exe","waited":[{"for":"StartDelay","seconds":1.000},{"for":"RetryDelay","seconds":10.000},{"for":"RetryDelay","seconds":10.000}],"started":null,"result":"failed","code":2,"error":"The system cannot find the file specified","pid":null,"exit":null,"retries":2},)"
        R"({"name":"Server","cmdline":"server.exe\u0001","waited":[],"started":"2024-01-31T08:01:05.000","result":"started","pid":17,"exit":"still running","retries":0,"held":2},)"
        R"({"name":"Old","cmdline":"","waited":[],"started":null,"result":"disabled","pid":null,"exit":null,"retries":0},)"
        R"({"name":"Chat","cmdline":"","waited":[],"started":null,"result":"skipped by menu","pid":null,"exit":null,"retries":0},)"
        R"({"name":"Late","cmdline":"","waited":[],"started":null,"result":"ended by Exit","pid":null,"exit":null,"retries":0}]})");
    // ReportTime pads the year to four digits and the milliseconds to three: year 987 gives "0987"
    // and 7 ms gives ".007".
    SYSTEMTIME time = {};
    time.wYear = 987;
    time.wMonth = 1;
    time.wDay = 31;
    time.wHour = 8;
    time.wMinute = 5;
    time.wSecond = 9;
    time.wMilliseconds = 7;
    EXPECT_EQ(ReportTime(time), "0987-01-31T08:05:09.007");
    // SYSTEMTIME's aggregate order is year, month, day of week, day, hour, minute, second,
    // milliseconds. The 0 is the day of week, which does not appear in the text.
    time = {2024, 12, 0, 31, 23, 59, 59, 999};
    EXPECT_EQ(ReportTime(time), "2024-12-31T23:59:59.999");
}

TEST(RunReport, EveryFieldReadsBackAsWritten) {
    const TRunReport written = SampleReport();
    const std::string line = RunReportJson(written);
    // A report file holds one run per line, so a newline inside the JSON would split a run in two.
    EXPECT_EQ(line.find('\n'), std::string::npos) << "one line";
    TRunReport read;
    std::string error;
    ASSERT_TRUE(ParseRunReport(line, read, error)) << error;
    EXPECT_EQ(read.File, written.File);
    EXPECT_EQ(read.Began, written.Began);
    EXPECT_EQ(read.Ended, written.Ended);
    ASSERT_EQ(read.Tasks.size(), written.Tasks.size());
    for (std::size_t i = 0; i < read.Tasks.size(); ++i) {
        SCOPED_TRACE(written.Tasks[i].Name);
        ExpectSameTask(read.Tasks[i], written.Tasks[i]);
    }
}

// Twelve member names are looked for in the plain line, and none of them may appear there.
TEST(RunReport, FiguresAreWrittenAfterTheFieldsOfTodayAndOnlyForAMeasuredRun) {
    // A run without Measure writes none of them: its line is the one LineAndTimesAreWrittenExactly holds.
    const std::string plain = RunReportJson(SampleReport());
    for (const char* name : {"launched", "span", "window", "cpu", "io", "memory", "impact", "partial",
                             "measure", "sinceBoot", "lastStart", "settled"})
        EXPECT_EQ(plain.find(std::string("\"") + name + "\""), std::string::npos) << name;

    // The launcher writes exactly these shapes, and the README shows them.
    const std::string line = RunReportJson(MeasuredReport());
    // Task figures follow "retries", or "held" where it is present, and close the task object. A
    // Partial of 0 writes no "partial" member.
    EXPECT_NE(line.find(R"("pid":4242,"exit":3,"retries":0,"launched":63625,"span":60000,"window":2000,)"
                        R"("cpu":1500,"io":4194304,"memory":83886080,"impact":"High"})"),
              std::string::npos)
        << line;
    EXPECT_NE(
        line.find(R"("retries":0,"held":2,"launched":65000,"span":250,"window":"none","cpu":120,"io":2048,)"
                  R"("memory":"not measured","impact":"Low","partial":["window","cpu","io"]})"),
        std::string::npos)
        << line;
    // Run figures come after the "tasks" array. With NotSettled, "settled" is written as the word
    // "not within Measure seconds".
    EXPECT_NE(line.find(R"("retries":0}],"measure":60,"sinceBoot":41250,"lastStart":65000,)"
                        R"("settled":"not within Measure seconds"})"),
              std::string::npos)
        << line;
    TRunReport settled = MeasuredReport();
    // A settled time replaces the word with a number. rfind finds the last occurrence, which is
    // the final member of the object.
    settled.Figures->Settled = 71500;
    const std::string settledLine = RunReportJson(settled);
    EXPECT_EQ(settledLine.substr(settledLine.rfind(",\"settled\"")), R"(,"settled":71500})");
}

TEST(RunReport, FiguresReadBackAsWrittenAndOlderLinesHaveNone) {
    TRunReport settled = MeasuredReport();
    settled.Figures->Settled = 71500;
    // Covers the three forms: a run that did not settle, one that settled at 71500 ms, and a line
    // without figures, which must read back with Figures empty.
    for (const TRunReport& written : {MeasuredReport(), settled, SampleReport()}) {
        TRunReport read;
        std::string error;
        ASSERT_TRUE(ParseRunReport(RunReportJson(written), read, error)) << error;
        ASSERT_EQ(read.Figures.has_value(), written.Figures.has_value());
        if (read.Figures) {
            EXPECT_EQ(read.Figures->Measure, written.Figures->Measure);
            EXPECT_EQ(read.Figures->SinceBoot, written.Figures->SinceBoot);
            EXPECT_EQ(read.Figures->LastStart, written.Figures->LastStart);
            EXPECT_EQ(read.Figures->Settled, written.Figures->Settled);
        }
        ASSERT_EQ(read.Tasks.size(), written.Tasks.size());
        for (std::size_t i = 0; i < read.Tasks.size(); ++i) {
            SCOPED_TRACE(written.Tasks[i].Name);
            ExpectSameTask(read.Tasks[i], written.Tasks[i]);
            ExpectSameFigures(read.Tasks[i].Figures, written.Tasks[i].Figures);
        }
    }
}

TEST(RunReport, BrokenFiguresAreRefusedWithTheirReason) {
    const std::string good = RunReportJson(MeasuredReport());
    // Replaces the first occurrence only. from must appear in good; otherwise find returns npos
    // and replace throws.
    const auto with = [&](const std::string& from, const std::string& to) {
        std::string line = good;
        line.replace(line.find(from), from.size(), to);
        return line;
    };
    // Only "none" is accepted as a word for "window", and only "not measured" for "memory". A
    // launch time needs its span, and figures must not be negative. The reason numbers tasks from
    // 1, so Server, the third task, is "task 3".
    ExpectRefusedWithTheirReason({
        {"a word for a window that is no figure's", with(R"("window":"none")", R"("window":"later")"),
         "\"window\" has the wrong kind"},
        {"none for a figure other than the window", with(R"("memory":"not measured")", R"("memory":"none")"),
         "\"memory\" has the wrong kind"},
        {"a launch without its span", with(R"("span":60000,)", ""), "\"span\" is missing"},
        {"a negative figure", with(R"("cpu":1500)", R"("cpu":-3)"), "\"cpu\" is no whole number"},
        {"an unknown partial figure", with(R"(["window","cpu","io"])", R"(["disk"])"),
         "task 3: an unknown figure in \"partial\""},
        {"a settled word of its own", with(R"("not within Measure seconds")", R"("never")"),
         "\"settled\" has the wrong kind"},
        {"a measured run without its last start", with(R"("lastStart":65000,)", ""),
         "\"lastStart\" is missing"},
    });
}

TEST(RunReport, TextsAbove127ReadBackAsWritten) {
    TRunReport written = SampleReport();
    written.Tasks[1].Name = "Sauvegarde \xe9t\xe9 \x80\xff";
    const std::string line = RunReportJson(written);
    EXPECT_NE(line.find("\"name\":\"Sauvegarde \xe9t\xe9 \x80\xff\""), std::string::npos) << line;
    TRunReport read;
    std::string error;
    ASSERT_TRUE(ParseRunReport(line, read, error)) << error;
    ASSERT_EQ(read.Tasks.size(), written.Tasks.size());
    EXPECT_EQ(read.Tasks[1].Name, written.Tasks[1].Name);
}

// A failed task carries "code" and "error" between "result" and "pid"; the other tasks omit both.
TEST(RunReport, TheWrittenFormIsPlainJson) {
    TRunReport report;
    report.File = "a.sdf";
    report.Began = "b";
    report.Ended = "e";
    TReportTask task;
    task.Name = "n";
    task.CmdLine = "c";
    task.Result = TTaskResult::Failed;
    task.ErrorCode = 5;
    task.ErrorText = "Access is denied";
    task.Waits = {{"StartDelay", 1.5}};
    report.Tasks = {task};
    EXPECT_EQ(
        RunReportJson(report),
        "{\"file\":\"a.sdf\",\"began\":\"b\",\"ended\":\"e\",\"tasks\":[{\"name\":\"n\",\"cmdline\":\"c\","
        "\"waited\":[{\"for\":\"StartDelay\",\"seconds\":1.500}],\"started\":null,\"result\":\"failed\","
        "\"code\":5,\"error\":\"Access is denied\",\"pid\":null,\"exit\":null,\"retries\":0}]}");
}

TEST(RunReport, BrokenLinesAreRefusedWithTheirReason) {
    const std::string good = RunReportJson(SampleReport());
    // Half a line fails with a reason that gives the byte where it stopped. A lone ']' or 'x'
    // after the closing brace is refused as unexpected text.
    ExpectRefusedWithTheirReason({
        {"cut short", good.substr(0, good.size() / 2), "at byte"},
        {"no object", "[1,2]", "the line is no JSON object"},
        {"a member missing", "{\"file\":\"f\",\"began\":\"b\",\"tasks\":[]}", "\"ended\" is missing"},
        {"an unknown result",
         "{\"file\":\"f\",\"began\":\"b\",\"ended\":\"e\",\"tasks\":[{\"name\":\"n\",\"cmdline\":\"c\","
         "\"waited\":[],\"started\":null,\"result\":\"maybe\",\"pid\":null,\"exit\":null,\"retries\":0}]}",
         "task 1: unknown result \"maybe\""},
        {"text after the object", good + "x", "unexpected text"},
    });
}

// The three runs differ only in File, so a heading that names Brantor.sdf shows that the last line
// was read.
TEST_F(ReportFile, TheLastRunIsShownAsATableOrAsJson) {
    // Three runs: the line after the first break and the last line are different ones.
    TRunReport first = SampleReport();
    first.File = "first.sdf";
    TRunReport second = SampleReport();
    second.File = "second.sdf";
    const std::string last = RunReportJson(SampleReport());
    const std::string file =
        Write(RunReportJson(first) + "\r\n" + RunReportJson(second) + "\r\n" + last + "\r\n");
    std::string output, errors;
    ASSERT_EQ(RunCheck({"--report", file}, output, errors), 0) << errors;
    EXPECT_EQ(errors, "");
    // The first line of output is "Run of " followed by the report's file.
    EXPECT_EQ(output.substr(0, output.find('\n')), "Run of C:\\Users\\me\\Brantor.sdf");
    EXPECT_NE(output.find("Name  "), std::string::npos);
    EXPECT_NE(output.find("InitialDelay 20.0 s, StartDelay 40.1 s, pause 3.5 s"), std::string::npos)
        << output;
    EXPECT_NE(output.find("started, process 4242, exit code 3"), std::string::npos) << output;
    // A failed task shows its code and text in parentheses, followed by its retry count.
    EXPECT_NE(output.find("failed (2: The system cannot find the file specified), 2 retries"),
              std::string::npos);
    EXPECT_NE(output.find("started, process 17, still running, 2 windows held"), std::string::npos) << output;
    EXPECT_NE(output.find("skipped by menu"), std::string::npos);
    EXPECT_NE(output.find("ended by Exit"), std::string::npos);
    output.clear();
    // "--json" prints the last line itself, ended with "\n" instead of the "\r\n" of the file.
    ASSERT_EQ(RunCheck({"--report", "--json", file}, output, errors), 0);
    EXPECT_EQ(output, last + "\n");
}

TEST_F(ReportFile, AMeasuredRunShowsItsFiguresAsColumnsAndAnOlderOneNone) {
    std::string output, errors;
    ASSERT_EQ(RunCheck({"--report", Write(RunReportJson(MeasuredReport()) + "\r\n")}, output, errors), 0)
        << errors;
    EXPECT_NE(output.find("measured for 60 s: up 41.3 s since boot, last start at 65.0 s"), std::string::npos)
        << output;
    const std::string head =
        output.substr(output.find("Name"), output.find('\n', output.find("Name")) - output.find("Name"));
    // "Result" must be the last column heading: it begins 6 characters, its own length, before the
    // end of the heading line.
    EXPECT_EQ(head.find("Result"), head.size() - 6) << head;
    for (const char* column : {"Launched", "Window", "CPU", "I/O", "Memory", "Impact"})
        EXPECT_NE(head.find(column), std::string::npos) << column;
    // Returns the row that begins with the name and a space, or an empty string when there is
    // none, so that ContainsRegex fails instead of substr throwing.
    const auto row = [&](const std::string& name) {
        const std::size_t at = output.find("\n" + name + " ");
        return at == std::string::npos ? std::string()
                                       : output.substr(at + 1, output.find('\n', at + 1) - at - 1);
    };
    EXPECT_THAT(row("Mail \"client\""),
                testing::ContainsRegex("63.6 s +2.0 s +1.5 s +4.0 MB +80.0 MB +High +started, process 4242"));
    EXPECT_THAT(row("Server"), testing::ContainsRegex("65.0 s +none \\* +120 ms \\* +2 KB \\* +not measured "
                                                      "+Low +started, process 17"));
    // A task without figures in a measured run shows eight dashes before its result.
    EXPECT_THAT(row("Old"), testing::ContainsRegex("- +- +- +- +- +- +- +- +disabled"));
    EXPECT_NE(output.find("* partial: the measuring ended early"), std::string::npos);

    // This second Write replaces runs.jsonl with a line that has no figures.
    ASSERT_EQ(RunCheck({"--report", Write(RunReportJson(SampleReport()) + "\r\n")}, output, errors), 0);
    for (const char* word : {"measured", "Launched", "Impact", "partial"})
        EXPECT_EQ(output.find(word), std::string::npos) << word;
    // Without figures, the "began, ended" line is followed by a blank line and then the table
    // heading.
    EXPECT_NE(output.find("began 2024-01-31T08:00:00.000, ended 2024-01-31T08:01:05.250\n\nName"),
              std::string::npos);
}

TEST_F(ReportFile, AnUnreadableOrPartlyWrittenLastLineIsReportedNotGuessed) {
    const std::string whole = RunReportJson(SampleReport()) + "\r\n";
    struct Row {
        const char* Name;
        std::string Content;
        std::string Error;
    };
    // Each row is a separate case: a last line without its line end, a cut line that has one, and
    // an empty file.
    const Row rows[] = {
        {"no line end after the last", whole + whole.substr(0, 40), "the last line is partly written"},
        {"a cut line with its end", whole + whole.substr(0, 40) + "\r\n", "the last line is no whole report"},
        {"empty", "", "the report holds no run"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        std::string output, errors;
        // Each case exits with 2, prints nothing to the output and gives its reason in errors.
        EXPECT_EQ(RunCheck({"--report", Write(row.Content)}, output, errors), 2);
        EXPECT_EQ(output, "");
        EXPECT_NE(errors.find(row.Error), std::string::npos) << errors;
    }
    std::string output, errors;
    // A file that does not exist also exits with 2, with a reason of its own.
    EXPECT_EQ(RunCheck({"--report", model::WindowsPath((Folder / "missing.jsonl").string())}, output, errors),
              2);
    EXPECT_NE(errors.find("the report cannot be read"), std::string::npos);
}

// Only a watched task carries "restarts": each restart's time and how the run before it ended.
TEST(RunReport, RestartsOfAWatchedTaskAreWrittenReadBackAndShown) {
    // "restarts" is written after "retries" and carries each restart's time and the exit code of
    // the run before it.
    TRunReport report;
    report.File = "a.sdf";
    report.Began = "b";
    report.Ended = "e";
    TReportTask task;
    task.Name = "tool";
    task.CmdLine = "tool.exe";
    task.Result = TTaskResult::Started;
    task.ProcessId = 12;
    task.StillRunning = true;
    task.Watched = true;
    // The first exit code is above the signed 32-bit range and must be written without a sign. The
    // second restart has no exit code and is written as null.
    task.Restarts = {{"2024-01-31T08:00:05.000", 3221225477u}, {"2024-01-31T08:00:15.000", std::nullopt}};
    report.Tasks = {task};
    const std::string line = RunReportJson(report);
    EXPECT_EQ(line,
              "{\"file\":\"a.sdf\",\"began\":\"b\",\"ended\":\"e\",\"tasks\":[{\"name\":\"tool\","
              "\"cmdline\":\"tool.exe\",\"waited\":[],\"started\":null,\"result\":\"started\",\"pid\":12,"
              "\"exit\":\"still running\",\"retries\":0,\"restarts\":[{\"at\":\"2024-01-31T08:00:05.000\","
              "\"exit\":3221225477},{\"at\":\"2024-01-31T08:00:15.000\",\"exit\":null}]}]}");
    TRunReport read;
    std::string error;
    ASSERT_TRUE(ParseRunReport(line, read, error)) << error;
    ASSERT_EQ(read.Tasks.size(), 1u);
    ExpectSameTask(read.Tasks[0], task);
    EXPECT_TRUE(read.Tasks[0].Watched);
    ASSERT_EQ(read.Tasks[0].Restarts.size(), 2u);
    EXPECT_EQ(read.Tasks[0].Restarts[0].At, "2024-01-31T08:00:05.000");
    EXPECT_EQ(read.Tasks[0].Restarts[0].ExitCode, 3221225477u);
    EXPECT_EQ(read.Tasks[0].Restarts[1].ExitCode, std::nullopt);
    // The table counts restart entries: two give "2 restarts".
    EXPECT_NE(FormatRunReport(read).find("started, process 12, still running, 2 restarts"), std::string::npos)
        << FormatRunReport(read);

    std::string broken = line;
    // Replacing the opening brace of the first restart with a bracket makes the entry no object,
    // so the line is refused; any reason will do.
    broken.replace(broken.find("{\"at\""), 1, "[");
    EXPECT_FALSE(ParseRunReport(broken, read, error));
    EXPECT_FALSE(error.empty());
    std::string noTime = line;
    // Renaming "at" to "when" must be refused with a reason that names the task and "at".
    noTime.replace(noTime.find("\"at\""), 4, "\"when\"");
    EXPECT_FALSE(ParseRunReport(noTime, read, error));
    EXPECT_NE(error.find("task 1 restart: \"at\" is missing"), std::string::npos) << error;
}
