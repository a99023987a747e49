// Failed starts: tries again, balloons for the person at the desktop, and the report of the run.
#include "LauncherFixture.h"
#include "check/RunReportCheck.h"
#include "model_shell.h"
#include "ui/MainWindow.h"
#include "ui/TrayIconTools.h"

#include <chrono>

namespace {

// Not found on the path, so each start of it fails with error 2, the code MissingError's log line
// carries.
const char* const Missing = "brantor-no-such-program";
const std::string MissingError =
    "Launcher: Task->Execute->Error 2: The system cannot find the file specified";

} // namespace

// Retries=2 gives three starts with two waits of RetryDelay=1 between them, so about 2 s must
// pass, checked against 1.8 s. The second task starts only after the first task's last try.
TEST_F(LauncherRun, AFailedStartIsTriedAgainAfterItsDelay) {
    Start(std::string("[Config]\nProtocol=1\n[App1]\nDisplayName=one\nCmdLine=") + Missing +
          "\nStartDelay=0\nRetries=2\nRetryDelay=1\n[App2]\nCmdLine=true\nStartDelay=0\n");
    const auto start = Clock::now();
    SignalReady();
    ASSERT_TRUE(WaitForEnd());
    EXPECT_GE(SecondsSince(start), 1.8);
    EXPECT_EQ(CreateCalls(), std::string(Missing) + "|" + Missing + "|" + Missing + "|true|");
    const Lines lines = LogLines();
    const Lines expected = {"Launcher: Task->StartDelay=0",
                            MissingError,
                            "Launcher: Task->Retry 1 of 2 in 1 s",
                            MissingError,
                            "Launcher: Task->Retry 2 of 2 in 1 s",
                            MissingError,
                            ""};
    auto at = std::find(lines.begin(), lines.end(), "Launcher: Task->StartDelay=0");
    ASSERT_NE(at, lines.end());
    // The comparison starts at the task's StartDelay line, and the min keeps the range inside the
    // log when it holds fewer lines than expected, so a short log fails the check instead of
    // reading past its end.
    EXPECT_EQ(Lines(at, at + std::min<std::ptrdiff_t>(expected.size(), lines.end() - at)), expected);
}

TEST_F(LauncherRun, AShellStartThatFailsIsTriedAgainToo) {
    // ShellExecute reports failure with a value of 32 or less, so 31 makes each shell start fail,
    // and Retries=1 gives two calls.
    model::SetShellExecuteResult(31);
    Start("[Config]\nProtocol=1\n[App1]\nCmdLine=a.xyz\nUseShellExec=1\nStartDelay=0\nRetries=1\nRetryDelay="
          "0\n");
    SignalReady();
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(model::CallsOf("ShellExecuteA").size(), 2u);
    EXPECT_TRUE(LogHas("Launcher: Task->Retry 1 of 1 in 0 s"));
}

// A shell start that asks for its process must still fail without a box: the shell's box waits for
// someone to answer it, and at logon nobody does, so the launcher would stop there.
TEST_F(LauncherRun, AShellStartThatAsksForItsProcessFailsWithoutABox) {
    // In every row the start goes through ShellExecuteExA. Each of its two calls must ask for the
    // process and forbid the shell's own error box. The failure is logged as UseShellExec->2 each
    // time, and the next task still starts.
    const struct {
        const char* Case;
        const char* Config;
        const char* Task;
    } rows[] = {
        {"held", "", "ShowWindow=7\nHoldShowWindow=30\n"},
        {"measured", "Measure=1\n", ""},
        {"held in a measured run", "Measure=1\n", "ShowWindow=2\nHoldShowWindow=5\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Case);
        TearDown();
        SetUp();
        model::SetShellExecuteResult(2); // the file is not there
        Start(Joined({"[Config]\nProtocol=1\n", row.Config,
                      "[App1]\nCmdLine=missing.txt\nUseShellExec=1\nStartDelay=0\nRetries=1\nRetryDelay=0\n",
                      row.Task, "[App2]\nCmdLine=true\nStartDelay=0\n"}));
        SignalReady();
        ASSERT_TRUE(WaitForEnd());
        const std::vector<model::Call> calls = model::CallsOf("ShellExecuteExA");
        ASSERT_EQ(calls.size(), 2u);
        for (const model::Call& call : calls)
            EXPECT_EQ(call.Args.at(2), SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI);
        EXPECT_TRUE(model::CallsOf("ShellErrorBox").empty());
        const Lines lines = LogLines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "Launcher: Task->UseShellExec->2"), 2);
        EXPECT_EQ(CreateCalls(), "true|");
    }
}

TEST_F(LauncherRun, PauseAndExitActOnTheRetryWait) {
    Start(std::string("[Config]\nProtocol=1\n[App1]\nCmdLine=") + Missing +
          "\nStartDelay=0\nRetries=3\nRetryDelay=1\n[App2]\nCmdLine=true\nStartDelay=0\n");
    SignalReady();
    ASSERT_TRUE(WaitForLogLine("Launcher: Task->Retry 1 of 3 in 1 s"));
    ResetEvent(RunEvent); // Pause: the retry waits at the pause gate after its delay
    // 1.6 s is past the 1 s retry delay, so a second start would have shown by now if the pause
    // gate did not hold it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    EXPECT_EQ(CreateCalls(), std::string(Missing) + "|");
    const auto stopped = Clock::now();
    SetEvent(StopEvent); // Exit
    ASSERT_TRUE(WaitForEnd());
    // Exit must not wait for the pause to lift: the run ends within 3 s, no further start happens
    // and the log closes with the abort line.
    EXPECT_LT(SecondsSince(stopped), 3.0);
    EXPECT_EQ(CreateCalls(), std::string(Missing) + "|");
    const Lines lines = LogLines();
    EXPECT_EQ(Lines(lines.end() - 3, lines.end()),
              (Lines{"Launcher: Task->Retry 1 of 3 in 1 s", "Launcher: processing aborted!",
                     "Launcher: finalized"}));
}

// Backup fails to start, and Sync exits with 3 while WaitTimeout=10 lets the launcher see that
// code. Fine succeeds, so the summary counts 2 of 3.
TEST_F(LauncherRun, FailuresShowErrorBalloonsAndASummary) {
    Start(std::string("[Config]\nProtocol=1\nNotifyFailures=1\n") +
          "[App1]\nDisplayName=Backup\nCmdLine=" + Missing + "\nStartDelay=0\n" +
          "[App2]\nDisplayName=Sync\nCmdLine=sh -c \"exit 3\"\nStartDelay=0\nWaitTimeout=10\n"
          "[App3]\nDisplayName=Fine\nCmdLine=true\nStartDelay=0\nWaitTimeout=10\n");
    UserInterface ui;
    model::ClearCalls();
    SignalReady();
    const std::string summary = "2 of 3 tasks failed - see the log";
    PumpUntilEnd(summary);
    ASSERT_TRUE(WaitForEnd());
    const std::vector<Balloon> balloons = Balloons();
    // One balloon per failure in task order, then the summary last.
    ASSERT_EQ(balloons.size(), 3u);
    EXPECT_EQ(balloons[0].Text, "Backup: The system cannot find the file specified");
    EXPECT_EQ(balloons[1].Text, "Sync: ended with exit code 3");
    EXPECT_EQ(balloons[2].Text, summary);
    for (const Balloon& balloon : balloons) {
        SCOPED_TRACE(balloon.Text);
        EXPECT_EQ(balloon.Title, "Brantor");
        EXPECT_EQ(balloon.Icon, static_cast<DWORD>(NIIF_ERROR));
    }
}

TEST_F(LauncherRun, WithoutTheKeyOnAnOldShellOrWithoutFailuresNoBalloonShowsAndTheRunEndsAtOnce) {
    struct Row {
        const char* Name;
        const char* Notify;
        DWORD ShellMinor;
        DWORD ShellMajor;
        std::string CmdLine;
    };
    // Each row keeps the balloons away in its own way: NotifyFailures=0, a shell of version 4.71
    // handed to UserInterface, or a run with no failure. The 5 s limit shows the end is not held
    // for a balloon.
    const Row rows[] = {
        {"key off", "0", 0, 6, Missing},
        {"shell 4.71", "1", 71, 4, Missing},
        // A summary of no failures would hold the end for its balloon.
        {"a clean run", "1", 0, 6, "true"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        TearDown();
        SetUp();
        Start(std::string("[Config]\nProtocol=1\nNotifyFailures=") + row.Notify +
              "\n[App1]\nCmdLine=" + row.CmdLine + "\nStartDelay=0\n");
        UserInterface ui(row.ShellMajor, row.ShellMinor);
        model::ClearCalls();
        const auto start = Clock::now();
        SignalReady();
        PumpUntilEnd("");
        ASSERT_TRUE(WaitForEnd());
        EXPECT_LT(SecondsSince(start), 5.0);
        EXPECT_TRUE(Balloons().empty());
        // The run ends on its own, not along the abort path.
        EXPECT_FALSE(LogHas("Launcher: processing aborted!"));
    }
}

// Each of the two keys does its own work: the log without the report, the report without the log.
TEST_F(LauncherRun, TheRunReportFollowsRunReportAloneAndTheLogProtocolAlone) {
    struct Row {
        const char* Config;
        bool Log;
        bool Report;
    };
    const Row rows[] = {{"RunReport=1\n", false, true}, {"Protocol=1\n", true, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Config);
        TearDown();
        SetUp();
        Start(std::string("[Config]\n") + row.Config + "[App1]\nCmdLine=true\nStartDelay=0\n");
        SignalReady();
        ASSERT_EQ(WaitForSingleObject(StopEvent, 10000), WAIT_OBJECT_0);
        StopLauncher();
        const auto logs = Folder / "Logs";
        // Both names are built from the executable's name and the same day, so only the extension
        // tells the log from the report.
        EXPECT_EQ(std::filesystem::exists(logs / "Brantor.exe-2024.01.31.log"), row.Log);
        EXPECT_EQ(std::filesystem::exists(logs / "Brantor.exe-2024.01.31.runs.jsonl"), row.Report);
    }
}

// Each task ends in a different result: Enabled=0, a start that fails after one retry, an exit
// code waited for after a 1 s StartDelay, a process that outlives WaitTimeout=1, and a 60 s delay
// cut short by StopEvent once its wait is logged.
TEST_F(LauncherRun, TheRunReportTellsWhatBecameOfEachTask) {
    Start(std::string("[Config]\nProtocol=1\nRunReport=1\n") +
          "[App1]\nDisplayName=off\nCmdLine=true\nEnabled=0\n" +
          "[App2]\nDisplayName=broken\nCmdLine=" + Missing + "\nStartDelay=0\nRetries=1\nRetryDelay=0\n" +
          "[App3]\nDisplayName=exits\nCmdLine=sh -c \"exit 4\"\nStartDelay=1\nWaitTimeout=10\n" +
          "[App4]\nDisplayName=lasts\nCmdLine=sleep 5\nStartDelay=0\nWaitTimeout=1\n" +
          "[App5]\nDisplayName=never\nCmdLine=true\nStartDelay=60\n");
    SignalReady();
    ASSERT_TRUE(WaitForLogLine("Launcher: Task->StartDelay=60", 10000));
    SetEvent(StopEvent);
    ASSERT_TRUE(WaitForEnd());

    std::ifstream file(Folder / "Logs" / "Brantor.exe-2024.01.31.runs.jsonl", std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    const std::string text = content.str();
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    // The report is a single line: the first CRLF found is the last two characters.
    EXPECT_EQ(text.find("\r\n"), text.size() - 2) << "one line";
    TRunReport report;
    std::string error;
    ASSERT_TRUE(ParseRunReport(text.substr(0, text.size() - 2), report, error)) << error;
    EXPECT_EQ(report.File, model::WindowsPath((Folder / "tasks.sdf").string()));
    // Began, Ended and StartedAt are all the same instant although the run takes seconds, so the
    // time the launcher reads does not move in this fixture.
    EXPECT_EQ(report.Began, "2024-01-31T12:00:00.000");
    EXPECT_EQ(report.Ended, "2024-01-31T12:00:00.000");
    ASSERT_EQ(report.Tasks.size(), 5u);
    const TReportTask& off = report.Tasks[0];
    EXPECT_EQ(off.Name, "off");
    EXPECT_EQ(off.Result, TTaskResult::Disabled);
    EXPECT_TRUE(off.Waits.empty());
    const TReportTask& broken = report.Tasks[1];
    EXPECT_EQ(broken.CmdLine, Missing);
    EXPECT_EQ(broken.Result, TTaskResult::Failed);
    EXPECT_EQ(broken.ErrorCode, 2u);
    EXPECT_EQ(broken.ErrorText, "The system cannot find the file specified");
    EXPECT_EQ(broken.Retries, 1);
    // There is no process id and no start time, because the task never got past its failed starts.
    EXPECT_FALSE(broken.ProcessId);
    EXPECT_EQ(broken.StartedAt, "");
    const TReportTask& exits = report.Tasks[2];
    EXPECT_EQ(exits.Result, TTaskResult::Started);
    EXPECT_EQ(exits.StartedAt, "2024-01-31T12:00:00.000");
    ASSERT_EQ(exits.Waits.size(), 1u);
    EXPECT_EQ(exits.Waits[0].For, "StartDelay");
    EXPECT_NEAR(exits.Waits[0].Seconds, 1.0, 0.5);
    EXPECT_TRUE(exits.ProcessId && *exits.ProcessId > 0);
    EXPECT_EQ(exits.ExitCode, 4u);
    EXPECT_FALSE(exits.StillRunning);
    const TReportTask& lasts = report.Tasks[3];
    EXPECT_EQ(lasts.Result, TTaskResult::Started);
    // sleep 5 outlives WaitTimeout=1, so the report holds no exit code and marks the process as
    // still running.
    EXPECT_FALSE(lasts.ExitCode);
    EXPECT_TRUE(lasts.StillRunning);
    const TReportTask& never = report.Tasks[4];
    EXPECT_EQ(never.Result, TTaskResult::EndedByExit);
    ASSERT_EQ(never.Waits.size(), 1u);
    EXPECT_EQ(never.Waits[0].For, "StartDelay");
}

TEST_F(LauncherRun, AReportThatCannotBeWrittenLosesOnlyTheReport) {
    // A file named Logs stands where the log folder would be made, so the report cannot be
    // written. Both tasks still start, and the file is left as it was.
    std::ofstream(Folder / "Logs") << "a file where the folder would be";
    Start("[Config]\nRunReport=1\n[App1]\nCmdLine=true 1\nStartDelay=0\n[App2]\nCmdLine=true "
          "2\nStartDelay=0\n");
    SignalReady();
    ASSERT_EQ(WaitForSingleObject(StopEvent, 10000), WAIT_OBJECT_0);
    StopLauncher();
    EXPECT_EQ(CreateCalls(), "true 1|true 2|");
    EXPECT_TRUE(std::filesystem::is_regular_file(Folder / "Logs"));
}

// The gate waits up to GateTimeout=1 for a path that never appears, and that timeout is counted in
// the summary as a failure.
TEST_F(LauncherRun, AGateThatTimesOutCountsAmongTheFailures) {
    Start("[Config]\nProtocol=1\nNotifyFailures=1\n[App1]\nDisplayName=Share\nCmdLine=true\nStartDelay=0\n"
          "WaitForPath=" +
          model::WindowsPath((Folder / "never-there").string()) + "\nGateTimeout=1\n");
    UserInterface ui;
    model::ClearCalls();
    SignalReady();
    const std::string summary = "1 of 1 tasks failed - see the log";
    PumpUntilEnd(summary);
    ASSERT_TRUE(WaitForEnd());
    const std::vector<Balloon> balloons = Balloons();
    ASSERT_EQ(balloons.size(), 2u);
    // rfind from position 0 checks only the start of the text, since the balloon goes on with the
    // path.
    EXPECT_EQ(balloons[0].Text.rfind("Share: timed out waiting for ", 0), 0u) << balloons[0].Text;
    EXPECT_EQ(balloons[1].Text, summary);
    EXPECT_EQ(CreateCalls(), "true|") << "OnGateTimeout=0 starts the task at the limit";
}

TEST_F(LauncherRun, TheRunReportTellsATaskAlreadyRunningFromOneWhoseGateTimedOut) {
    // This test's own program runs for certain.
    const std::string running = std::filesystem::read_symlink("/proc/self/exe").filename().string();
    // SkipIfRunning names this test's own executable, so App1 is skipped as already running.
    // App2's gate ends at once, and OnGateTimeout=1 does not start it, which leaves only the third
    // start.
    Start("[Config]\nRunReport=1\n[App1]\nDisplayName=running\nCmdLine=true 1\nStartDelay=0\nSkipIfRunning=" +
          running + "\n[App2]\nDisplayName=gated\nCmdLine=true 2\nStartDelay=0\nWaitForPath=" +
          model::WindowsPath((Folder / "never-there").string()) +
          "\nGateTimeout=0\nOnGateTimeout=1\n[App3]\nDisplayName=fine\nCmdLine=true 3\nStartDelay=0\n");
    SignalReady();
    ASSERT_EQ(WaitForSingleObject(StopEvent, 10000), WAIT_OBJECT_0);
    StopLauncher();
    EXPECT_EQ(CreateCalls(), "true 3|");
    std::ifstream file(Folder / "Logs" / "Brantor.exe-2024.01.31.runs.jsonl", std::ios::binary);
    std::string line;
    ASSERT_TRUE(std::getline(file, line));
    ASSERT_FALSE(line.empty());
    line.pop_back(); // the "\r"
    TRunReport report;
    std::string error;
    ASSERT_TRUE(ParseRunReport(line, report, error)) << error;
    ASSERT_EQ(report.Tasks.size(), 3u);
    EXPECT_EQ(report.Tasks[0].Result, TTaskResult::AlreadyRunning);
    EXPECT_EQ(report.Tasks[1].Result, TTaskResult::GateTimedOut);
    EXPECT_EQ(report.Tasks[2].Result, TTaskResult::Started);
    EXPECT_NE(line.find("\"already running\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"gate timed out\""), std::string::npos) << line;
}
