// Restart: watched programs started again by their rule, with back-off and limit, held by Pause, cut by
// Exit and by the session's end, and the menu's actions on a waiting restart.
#include "LauncherFixture.h"
#include "check/RunReportCheck.h"
#include "launcher/RunControl.h"
#include "launcher/RunStatus.h"
#include "model_user.h"
#include "ui/MainWindow.h"

#include <algorithm>
#include <functional>

namespace {

// The log from the first line about the task named name on: its block, and every later one.
Lines From(const Lines& lines, const std::string& name) {
    const auto at = std::find(lines.begin(), lines.end(), "Launcher: Task->Name=" + name);
    return at == lines.end() ? Lines{} : Lines(at, lines.end());
}

std::size_t Starts() {
    return model::CallsOf("CreateProcessA").size();
}

bool WaitForStarts(std::size_t count, int milliseconds = 10000) {
    for (int waited = 0; waited < milliseconds; waited += 10) {
        if (Starts() >= count)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The programs the launcher started and that still run are ended, by their ids.
void EndStartedPrograms() {
    for (DWORD id : model::StartedProcesses())
        model::EndProcess(id, 0);
}

// Whether condition came true within five seconds.
template <typename F> bool Eventually(F condition) {
    for (int waited = 0; waited < 5000; waited += 10) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class Restarts : public LauncherRun {
protected:
    void TearDown() override {
        // The launcher first, or it might start a program again after its end here.
        if (LauncherThread != nullptr || StopEvent != nullptr)
            StopLauncher();
        EndStartedPrograms();
        LauncherRun::TearDown();
    }
};

} // namespace

TEST_F(Restarts, AFailingProgramIsRestartedWithGrowingDelaysAndGivenUpAtTheLimit) {
    const std::size_t handles = model::OpenHandleCount();
    Start("[Config]\nProtocol=1\nNotifyFailures=1\n"
          "[App1]\nDisplayName=tool\nCmdLine=false\nStartDelay=0\nRestart=on-failure\nRestartDelay=1\n"
          "RestartLimit=2\n");
    const auto start = Clock::now();
    SignalReady();
    ASSERT_TRUE(WaitForEnd(15000));
    EXPECT_GE(SecondsSince(start), 2.9) << "1 s, then 2 s before the restarts";
    EXPECT_EQ(From(LogLines(), "tool"),
              (Lines{"Launcher: Task->Name=tool", "Launcher: Task->CmdLine=false",
                     "Launcher: Task->StartDelay=0", "Launcher: Task->Restart=on-failure",
                     "Launcher: Task->Execute->OK", "Launcher: Task->ended with 1 (0x00000001)",
                     "Launcher: Task->Restart in 1 s (1 of 2 this hour)", "Launcher: Task->Execute->OK",
                     "Launcher: Task->ended with 1 (0x00000001)",
                     "Launcher: Task->Restart in 2 s (2 of 2 this hour)", "Launcher: Task->Execute->OK",
                     "Launcher: Task->ended with 1 (0x00000001)",
                     "Launcher: Task->Restart->given up after 2 restarts this hour", "Launcher: finalized"}));
    EXPECT_EQ(CreateCalls(), "false|false|false|");
    const std::vector<std::string> balloons = LauncherStatus().TakeBalloons();
    EXPECT_EQ(balloons, (std::vector<std::string>{"tool: Restart given up after 2 restarts this hour",
                                                  "1 of 1 tasks failed - see the log"}));
    StopLauncher();
    EXPECT_EQ(model::OpenHandleCount(), handles) << "every watched handle is closed";
}

TEST_F(Restarts, EachRuleDecidesByTheExitCode) {
    struct Row {
        const char* Rule;
        DWORD ExitCode;
        const char* Ended;
        const char* Then;
    };
    const Row rows[] = {
        {"on-failure", 0, "ended with 0 (0x00000000)", "Restart->not needed (exit code 0)"},
        {"on-failure", 0xC0000005u, "ended with 3221225477 (0xC0000005)",
         "Restart in 0 s (1 of 5 this hour)"},
        {"always", 0, "ended with 0 (0x00000000)", "Restart in 0 s (1 of 5 this hour)"},
        {"ALWAYS", 1, "ended with 1 (0x00000001)", "Restart in 0 s (1 of 5 this hour)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.Rule) + " " + std::to_string(row.ExitCode));
        TearDown();
        SetUp();
        Start(
            std::string("[Config]\nProtocol=1\n[App1]\nDisplayName=tool\nCmdLine=sleep 30\nStartDelay=0\n") +
            "Restart=" + row.Rule + "\nRestartDelay=0\n");
        SignalReady();
        ASSERT_TRUE(WaitForStarts(1));
        ASSERT_TRUE(WaitForLogLine("Launcher: Task->Execute->OK"));
        ASSERT_TRUE(model::EndProcess(model::StartedProcesses().at(0), row.ExitCode));
        ASSERT_TRUE(WaitForLogLine(std::string("Launcher: Task->") + row.Then));
        const bool restarts = std::string(row.Then).find("not needed") == std::string::npos;
        if (restarts)
            ASSERT_TRUE(WaitForStarts(2));
        else
            ASSERT_TRUE(WaitForEnd()) << "nothing is watched any more: the run ends by itself";
        const Lines lines = From(LogLines(), "tool");
        const auto ended = std::find(lines.begin(), lines.end(), std::string("Launcher: Task->") + row.Ended);
        ASSERT_NE(ended, lines.end());
        ASSERT_NE(ended + 1, lines.end());
        EXPECT_EQ(ended[1], std::string("Launcher: Task->") + row.Then);
        EXPECT_EQ(Starts(), restarts ? 2u : 1u);
    }
}

// Each line of a task's settings, and whether the program is then watched (the run ends with it at once
// when it is not).
TEST_F(Restarts, SettingsThatWatchNothingSayWhy) {
    struct Row {
        const char* Keys;
        Lines Expected;
    };
    const Row rows[] = {
        {"Restart=no\n", {"Launcher: Task->Execute->OK", "Launcher: Task->WaitTimeout->0"}},
        {"Restart=\n", {"Launcher: Task->Execute->OK", "Launcher: Task->WaitTimeout->0"}},
        {"Restart=yes\n",
         {"Launcher: Task->Restart=yes >> no rule (no, on-failure, always): not watched",
          "Launcher: Task->Execute->OK", "Launcher: Task->WaitTimeout->0"}},
        {"Restart=always\nWaitTimeout=5\nRestartLimit=0\nRestartDelay=30\n",
         {"Launcher: Task->Restart=always",
          "Launcher: Task->WaitTimeout->does nothing with Restart: the watch waits for the end",
          "Launcher: Task->Execute->OK", "Launcher: Task->ended with 0 (0x00000000)",
          "Launcher: Task->Restart in 30 s (1 this hour)"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Keys);
        TearDown();
        SetUp();
        Start(std::string("[Config]\nProtocol=1\n[App1]\nDisplayName=tool\nCmdLine=true\nStartDelay=0\n") +
              row.Keys);
        SignalReady();
        if (row.Expected.back().find("Restart in") != std::string::npos) {
            ASSERT_TRUE(WaitForLogLine(row.Expected.back()));
            SetEvent(StopEvent);
        }
        ASSERT_TRUE(WaitForEnd());
        Lines lines = From(LogLines(), "tool");
        ASSERT_GE(lines.size(), 3u);
        lines.erase(lines.begin(), lines.begin() + 3); // name, command line, start delay
        lines.erase(std::find(lines.begin(), lines.end(), "Launcher: finalized"), lines.end());
        if (!lines.empty() && lines.back() == "Launcher: processing aborted!")
            lines.pop_back();
        EXPECT_EQ(lines, row.Expected);
    }
}

// The lines of a watched program's end and restart come under its task's name, also after the heading of a
// switched-off task that came last.
TEST_F(Restarts, ARestartIsLoggedUnderItsTasksNameAfterASwitchedOffTask) {
    Start("[Config]\nProtocol=1\n[App1]\nDisplayName=tool\nCmdLine=sleep 30\nStartDelay=0\nRestart=always\n"
          "RestartDelay=0\nRestartLimit=1\n[App2]\nDisplayName=off\nCmdLine=true\nEnabled=0\n");
    SignalReady();
    ASSERT_TRUE(WaitForLogLine("Launcher: Task->Name=off -> Enabled=0 >> Skipped"));
    ASSERT_TRUE(model::EndProcess(model::StartedProcesses().at(0), 1));
    ASSERT_TRUE(Eventually([] { return model::StartedProcesses().size() == 2; }));
    ASSERT_TRUE(model::EndProcess(model::StartedProcesses().at(1), 1));
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(From(LogLines(), "off -> Enabled=0 >> Skipped"),
              (Lines{"Launcher: Task->Name=off -> Enabled=0 >> Skipped", "", "Launcher: Task->Name=tool",
                     "Launcher: Task->ended with 1 (0x00000001)",
                     "Launcher: Task->Restart in 0 s (1 of 1 this hour)", "Launcher: Task->Execute->OK",
                     "Launcher: Task->ended with 1 (0x00000001)",
                     "Launcher: Task->Restart->given up after 1 restarts this hour", "Launcher: finalized"}));
}

TEST_F(Restarts, PauseHoldsADueRestartUntilResume) {
    Start("[Config]\nProtocol=1\n[App1]\nDisplayName=tool\nCmdLine=sleep 30\nStartDelay=0\n"
          "Restart=on-failure\nRestartDelay=0\n");
    SignalReady();
    ASSERT_TRUE(WaitForLogLine("Launcher: Task->Execute->OK"));
    PauseLaunching();
    ASSERT_TRUE(model::EndProcess(model::StartedProcesses().at(0), 2));
    ASSERT_TRUE(WaitForLogLine("Launcher: Task->Restart in 0 s (1 of 5 this hour)"));
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(Starts(), 1u) << "the due restart waits for Resume";
    ResumeLaunching();
    EXPECT_TRUE(WaitForStarts(2, 3000));
    SetEvent(StopEvent);
    ASSERT_TRUE(WaitForEnd());
}

// Exit, or a session that ends (its query sets StopEvent), while a restart waits or is already due but held
// by Pause: nothing starts after it, and the run ends at once.
TEST_F(Restarts, NoStartAfterExitOrTheSessionsEnd) {
    struct Row {
        const char* Name;
        bool Paused; // the restart is due and held by Pause, not waiting for its delay
        std::function<void()> End;
    };
    const Row rows[] = {
        {"Exit", false, [] { MainWndProc(nullptr, WM_COMMAND, CommandExit, 0); }},
        {"WM_QUERYENDSESSION", false, [] { EXPECT_EQ(MainWndProc(nullptr, WM_QUERYENDSESSION, 0, 0), 1); }},
        {"WM_QUERYENDSESSION with the restart due", true,
         [] { EXPECT_EQ(MainWndProc(nullptr, WM_QUERYENDSESSION, 0, 0), 1); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        TearDown();
        SetUp();
        const std::size_t handles = model::OpenHandleCount();
        Start(
            std::string("[Config]\nProtocol=1\n[App1]\nDisplayName=tool\nCmdLine=sleep 30\nStartDelay=0\n") +
            "Restart=always\nRestartDelay=" + (row.Paused ? "0" : "2") + "\n");
        SignalReady();
        ASSERT_TRUE(WaitForLogLine("Launcher: Task->Execute->OK"));
        if (row.Paused)
            PauseLaunching();
        ASSERT_TRUE(model::EndProcess(model::StartedProcesses().at(0), 1));
        ASSERT_TRUE(WaitForLogLine(row.Paused ? "Launcher: Task->Restart in 0 s (1 of 5 this hour)"
                                              : "Launcher: Task->Restart in 2 s (1 of 5 this hour)"));
        const auto start = Clock::now();
        row.End();
        if (row.Paused)
            ResumeLaunching();
        ASSERT_TRUE(WaitForEnd());
        EXPECT_LT(SecondsSince(start), 1.5);
        std::this_thread::sleep_for(std::chrono::milliseconds(row.Paused ? 300 : 2300));
        EXPECT_EQ(Starts(), 1u);
        Lines lines = LogLines();
        // The test's own Resume may come after the launcher's end.
        std::erase(lines, "Launcher: resumed");
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(Lines(lines.end() - 2, lines.end()),
                  (Lines{"Launcher: processing aborted!", "Launcher: finalized"}));
        StopLauncher();
        EXPECT_EQ(model::OpenHandleCount(), handles);
    }
}

// While the system logs off or shuts down, a program that ends is not started again, nor one whose
// restart falls due then.
TEST_F(Restarts, NoRestartWhileTheSessionEnds) {
    for (bool duringTheDelay : {false, true}) {
        SCOPED_TRACE(duringTheDelay ? "the session ends during the delay" : "the session ends first");
        TearDown();
        SetUp();
        Start(
            std::string("[Config]\nProtocol=1\n[App1]\nDisplayName=tool\nCmdLine=sleep 30\nStartDelay=0\n") +
            "Restart=always\nRestartDelay=1\n");
        SignalReady();
        ASSERT_TRUE(WaitForLogLine("Launcher: Task->Execute->OK"));
        if (!duringTheDelay)
            model::SetSystemMetric(SM_SHUTTINGDOWN, 1);
        ASSERT_TRUE(model::EndProcess(model::StartedProcesses().at(0), 0));
        if (duringTheDelay) {
            ASSERT_TRUE(WaitForLogLine("Launcher: Task->Restart in 1 s (1 of 5 this hour)"));
            model::SetSystemMetric(SM_SHUTTINGDOWN, 1);
        }
        ASSERT_TRUE(WaitForEnd());
        EXPECT_EQ(Starts(), 1u);
        Lines expected = {"Launcher: Task->ended with 0 (0x00000000)"};
        if (duringTheDelay)
            expected.push_back("Launcher: Task->Restart in 1 s (1 of 5 this hour)");
        expected.push_back("Launcher: Task->Restart->not while the session ends");
        expected.push_back("Launcher: finalized");
        const Lines lines = From(LogLines(), "tool");
        const auto ended = std::find(lines.begin(), lines.end(), expected.front());
        EXPECT_EQ(Lines(ended, lines.end()), expected);
    }
}

TEST_F(Restarts, StartNowRestartsAtOnceAndSkipStopsWatchingThatTask) {
    Start("[Config]\nProtocol=1\n[App1]\nDisplayName=tool\nCmdLine=false\nStartDelay=0\nRestart=on-failure\n"
          "RestartDelay=30\n");
    SignalReady();
    ASSERT_TRUE(WaitForLogLine("Launcher: Task->Restart in 30 s (1 of 5 this hour)"));
    ASSERT_TRUE(Eventually([] { return LauncherStatus().TaskWaits(); }));
    EXPECT_EQ(
        TrayTipText(LauncherStatus().Snapshot(), false, GetTickCount(), 127).rfind("Brantor - tool in ", 0),
        0u);
    const auto start = Clock::now();
    ASSERT_TRUE(LauncherStatus().Request(TMenuAction::StartNow));
    ASSERT_TRUE(WaitForLogLine("Launcher: Task->Restart in 60 s (2 of 5 this hour)"));
    EXPECT_LT(SecondsSince(start), 5.0);
    // Once the new restart waits, the menu acts on it.
    ASSERT_TRUE(Eventually([] { return LauncherStatus().Request(TMenuAction::Skip); }));
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(From(LogLines(), "tool"),
              (Lines{"Launcher: Task->Name=tool", "Launcher: Task->CmdLine=false",
                     "Launcher: Task->StartDelay=0", "Launcher: Task->Restart=on-failure",
                     "Launcher: Task->Execute->OK", "Launcher: Task->ended with 1 (0x00000001)",
                     "Launcher: Task->Restart in 30 s (1 of 5 this hour)", "Launcher: Task->Start now (menu)",
                     "Launcher: Task->Execute->OK", "Launcher: Task->ended with 1 (0x00000001)",
                     "Launcher: Task->Restart in 60 s (2 of 5 this hour)", "Launcher: Task->Skipped (menu)",
                     "Launcher: finalized"}));
    EXPECT_EQ(Starts(), 2u);
}

// While a later task still waits for its start, a restart that waits comes first in the tip and for the
// menu; once the menu has acted on it, the tip and the menu are the task's again.
TEST_F(Restarts, TheMenuActsOnAWaitingRestartWhileALaterTaskWaits) {
    struct Row {
        TMenuAction Action;
        Lines ToolBlock; // the log's lines about tool after its end
        std::size_t Starts;
    };
    const Row rows[] = {
        {TMenuAction::StartNow,
         {"Launcher: Task->ended with 1 (0x00000001)", "Launcher: Task->Restart in 30 s (1 of 5 this hour)",
          "Launcher: Task->Start now (menu)", "Launcher: Task->Execute->OK"},
         2},
        {TMenuAction::Skip,
         {"Launcher: Task->ended with 1 (0x00000001)", "Launcher: Task->Restart in 30 s (1 of 5 this hour)",
          "Launcher: Task->Skipped (menu)"},
         1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Action == TMenuAction::StartNow ? "Start now" : "Skip");
        TearDown();
        SetUp();
        Start(
            "[Config]\nProtocol=1\n"
            "[App1]\nDisplayName=tool\nCmdLine=sleep 30\nStartDelay=0\nRestart=on-failure\nRestartDelay=30\n"
            "[App2]\nDisplayName=later\nCmdLine=true\nStartDelay=60\n");
        SignalReady();
        ASSERT_TRUE(WaitForLogLine("Launcher: Task->StartDelay=60"));
        const auto tip = [] { return TrayTipText(LauncherStatus().Snapshot(), false, GetTickCount(), 127); };
        ASSERT_TRUE(Eventually([&] { return tip().rfind("Brantor - later in ", 0) == 0; })) << tip();
        ASSERT_TRUE(model::EndProcess(model::StartedProcesses().at(0), 1));
        ASSERT_TRUE(WaitForLogLine("Launcher: Task->Restart in 30 s (1 of 5 this hour)"));
        ASSERT_TRUE(Eventually([&] { return tip().rfind("Brantor - tool in ", 0) == 0; })) << tip();
        ASSERT_TRUE(LauncherStatus().Request(row.Action));
        ASSERT_TRUE(Eventually([&] { return tip().rfind("Brantor - later in ", 0) == 0; })) << tip();
        EXPECT_EQ(Starts(), row.Starts);
        // The task's own wait went on, and the menu acts on it again.
        ASSERT_TRUE(LauncherStatus().Request(TMenuAction::StartNow));
        ASSERT_TRUE(WaitForStarts(row.Starts + 1, 3000));
        if (row.Action == TMenuAction::StartNow)
            SetEvent(StopEvent); // tool is still watched
        ASSERT_TRUE(WaitForEnd());
        // The lines about tool come in a block of their own, and later's go on under its name again.
        Lines expected = {"", "Launcher: Task->Name=tool"};
        expected.insert(expected.end(), row.ToolBlock.begin(), row.ToolBlock.end());
        expected.insert(expected.end(), {"", "Launcher: Task->Name=later", "Launcher: Task->Start now (menu)",
                                         "Launcher: Task->Execute->OK", "Launcher: Task->WaitTimeout->0"});
        const Lines lines = From(LogLines(), "later");
        ASSERT_GE(lines.size(), 3 + expected.size());
        EXPECT_EQ(Lines(lines.begin() + 3, lines.begin() + 3 + static_cast<std::ptrdiff_t>(expected.size())),
                  expected);
        EXPECT_EQ(CreateCalls(),
                  row.Action == TMenuAction::StartNow ? "sleep 30|sleep 30|true|" : "sleep 30|true|");
    }
}

TEST_F(Restarts, AfterTheLastTaskTheTipCountsTheWatchedAndStopWatchingEndsTheRun) {
    Start("[Config]\nProtocol=1\n"
          "[App1]\nDisplayName=one\nCmdLine=sleep 30\nStartDelay=0\nRestart=always\n"
          "[App2]\nDisplayName=two\nCmdLine=sleep 31\nStartDelay=0\nRestart=on-failure\n");
    UserInterface ui;
    EXPECT_FALSE(LauncherStatus().Watching());
    SignalReady();
    ASSERT_TRUE(WaitForStarts(2));
    ASSERT_TRUE(Eventually([] { return LauncherStatus().Snapshot().Phase == TRunPhase::Watching; }));
    EXPECT_EQ(TrayTipText(LauncherStatus().Snapshot(), false, GetTickCount(), 127),
              "Brantor - watching 2 programs");
    EXPECT_TRUE(LauncherStatus().Watching());
    EXPECT_FALSE(LauncherStatus().TaskWaits()) << "Start now and Skip stay greyed: no restart waits";
    EXPECT_EQ(WaitForSingleObject(StopEvent, 300), static_cast<DWORD>(WAIT_TIMEOUT)) << "Brantor stays";
    MainWndProc(MainWindow, WM_COMMAND, CommandStopWatching, 0);
    ASSERT_TRUE(WaitForEnd());
    EXPECT_FALSE(LogHas("Launcher: processing aborted!")) << "the run ends as it would have";
    EXPECT_TRUE(LogHas("Launcher: Stop watching (menu)"));
    EXPECT_FALSE(LauncherStatus().Watching());
    // What it started runs on.
    for (DWORD id : model::StartedProcesses())
        EXPECT_TRUE(model::EndProcess(id, 0)) << id;
}

// A hold beside a watch: the tip names the watch, which outlasts every hold and which Stop watching ends,
// at the first start as after a restart.
TEST_F(Restarts, WhileAWatchedProgramIsHeldTheTipNamesTheWatch) {
    Start("[Config]\nProtocol=1\n[App1]\nDisplayName=one\nCmdLine=sleep 30\nStartDelay=0\nShowWindow=7\n"
          "HoldShowWindow=60\nRestart=always\n");
    SignalReady();
    ASSERT_TRUE(WaitForLogLine("Launcher: Task->HoldShowWindow=60"));
    const auto tip = [] { return TrayTipText(LauncherStatus().Snapshot(), false, GetTickCount(), 127); };
    ASSERT_TRUE(Eventually([&] { return tip() == "Brantor - watching 1 program"; })) << tip();
    // The hold's own tip would come back within HoldTipPeriodMs (250 ms).
    for (int look = 0; look < 6; ++look, Sleep(100))
        EXPECT_EQ(tip(), "Brantor - watching 1 program");
    SetEvent(StopEvent);
    ASSERT_TRUE(WaitForEnd());
}

// Once Stop watching has ended the watch, a restart's hold that still runs is shown and waited for in its
// own time: the waits had ended at once while nothing was watched, the tip said only "Brantor" and was
// posted again after every reading.
TEST_F(Restarts, AfterTheWatchARestartsHoldIsShownAndWaitedFor) {
    // The first start ends at once, so its hold is over before the restart 2 s later: the restart comes
    // while only the watch goes on.
    const std::string marker = (Folder / "started-once").string();
    Start("[Config]\nProtocol=1\n[App1]\nDisplayName=one\nCmdLine=sh -c \"test -e '" + marker +
          "' || { touch '" + marker +
          "'; exit 1; }; exec sleep 30\"\nStartDelay=0\nShowWindow=7\nHoldShowWindow=60\nRestart=always\n"
          "RestartDelay=2\n");
    UserInterface ui;
    SignalReady();
    ASSERT_TRUE(WaitForStarts(2));
    const auto tip = [] { return TrayTipText(LauncherStatus().Snapshot(), false, GetTickCount(), 127); };
    ASSERT_TRUE(Eventually([&] { return tip() == "Brantor - watching 1 program"; })) << tip();
    MainWndProc(MainWindow, WM_COMMAND, CommandStopWatching, 0);
    ASSERT_TRUE(Eventually([&] { return tip() == "Brantor - holding 0 windows"; })) << tip();
    MSG msg;
    while (PeekMessageA(&msg, MainWindow, WM_LAUNCHERSTATE, WM_LAUNCHERSTATE, PM_REMOVE) != FALSE) {
    }
    const auto began = Clock::now();
    int posts = 0;
    for (int look = 0; look < 50; ++look) {
        LauncherStatus().Snapshot();
        Sleep(10);
        while (PeekMessageA(&msg, MainWindow, WM_LAUNCHERSTATE, WM_LAUNCHERSTATE, PM_REMOVE) != FALSE)
            ++posts;
    }
    // One post per HoldTipPeriodMs (250 ms) of the readings, and one either side.
    EXPECT_LE(posts, SecondsSince(began) / 0.25 + 2);
    EXPECT_EQ(Starts(), 2u);
    SetEvent(StopEvent);
    ASSERT_TRUE(WaitForEnd());
}

TEST_F(Restarts, MoreProgramsThanOneWaitHoldsAreWatched) {
    const std::size_t handles = model::OpenHandleCount();
    constexpr int count = 130; // three waiting threads of 63, 63 and 4
    std::string definition = "[Config]\nProtocol=1\n";
    for (int i = 1; i <= count; ++i)
        definition += "[App" + std::to_string(i) +
                      "]\nCmdLine=sleep 1\nStartDelay=0\nRestart=always\n"
                      "RestartDelay=0\nRestartLimit=1\n";
    Start(definition);
    SignalReady();
    ASSERT_TRUE(WaitForEnd(60000));
    EXPECT_EQ(Starts(), 2u * count) << "each started, ended, started again, ended";
    const Lines lines = LogLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "Launcher: Task->Restart->given up after 1 restarts this hour"),
              count);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Launcher: Task->ended with 0 (0x00000000)"), 2 * count);
    StopLauncher();
    EXPECT_EQ(model::OpenHandleCount(), handles);
}

TEST_F(Restarts, TheRunReportListsEachRestart) {
    Start("[Config]\nProtocol=1\nRunReport=1\n"
          "[App1]\nDisplayName=tool\nCmdLine=false\nStartDelay=0\nRestart=on-failure\nRestartDelay=0\n"
          "RestartLimit=2\n"
          "[App2]\nDisplayName=plain\nCmdLine=true\nStartDelay=0\n");
    SignalReady();
    ASSERT_TRUE(WaitForEnd());
    std::ifstream file(Folder / "Logs" / "Brantor.exe-2024.01.31.runs.jsonl", std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    const std::string text = content.str();
    EXPECT_NE(text.find("\"retries\":0,\"restarts\":[{\"at\":\"2024-01-31T12:00:00.000\",\"exit\":1},"
                        "{\"at\":\"2024-01-31T12:00:00.000\",\"exit\":1}]}"),
              std::string::npos)
        << text;
    TRunReport report;
    std::string error;
    ASSERT_TRUE(ParseRunReport(text.substr(0, text.size() - 2), report, error)) << error;
    ASSERT_EQ(report.Tasks.size(), 2u);
    EXPECT_TRUE(report.Tasks[0].Watched);
    EXPECT_EQ(report.Tasks[0].Restarts.size(), 2u);
    EXPECT_EQ(report.Tasks[0].ExitCode, 1u);
    EXPECT_FALSE(report.Tasks[1].Watched) << "a task without Restart reports as before";
    EXPECT_EQ(text.find("restarts", text.find("\"plain\"")), std::string::npos);
}
