/*
 * Tests that drive the launcher thread through the LauncherRun fixture: each writes a definition,
 * starts the launcher, then releases it with SignalReady or by setting ReadyEvent directly. Pause
 * is simulated by resetting RunEvent, Resume by setting it, and Exit by setting StopEvent, just as
 * the menu would. Each test then checks the log lines, the recorded CreateProcessA and
 * ShellExecuteA calls, and the elapsed time. Tests with several rows call TearDown and SetUp
 * before each row, so every row gets a fresh model, folder and launcher. Runs without Protocol=1
 * write no log, so those tests wait on StopEvent rather than WaitForEnd, which looks for the log's
 * last line.
 */
#include "LauncherFixture.h"
#include "model_shell.h"
#include "ui/MainWindow.h"
#include "ui/TrayIconTools.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <new>
#include <stdexcept>

namespace {

// Icons shown through NIM_MODIFY.
std::vector<HICON> ShownIcons() {
    // Only NIM_MODIFY records count, so the NIM_ADD made while building TrayShown never appears;
    // order and duplicates are kept, letting a test require exactly one icon change.
    std::vector<HICON> icons;
    for (const model::Call& call : model::CallsOf("Shell_NotifyIconA"))
        if (call.Args.at(0) == NIM_MODIFY)
            icons.push_back(model::NotifyIconRecord(call).hIcon);
    return icons;
}

// RunEvent is reset once the launcher has logged the pause and shown its icon.
bool WaitForPause() {
    // Polls 500 times at 10 ms, about five seconds, before reporting that no pause came.
    for (int i = 0; i < 500; ++i) {
        // A zero timeout reads the event's state without blocking: WAIT_TIMEOUT means RunEvent is
        // non-signalled, which is the paused state.
        if (WaitForSingleObject(RunEvent, 0) == WAIT_TIMEOUT)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The control window and the tray icon, as the program entry has them before SignalReady.
struct TrayShown {
    TrayShown() {
        // The resource is set before AddTrayIcon so the icon added is the running one; any later
        // change to the paused icon then shows up as a NIM_MODIFY.
        TrayIconResource = IconRunning;
        MainWindow = CreateMainWindow();
        AddTrayIcon();
        // Drops the setup's own window and tray calls, so the test sees only what the launcher did
        // after this point.
        model::ClearCalls();
    }
    ~TrayShown() {
        // Teardown runs in reverse: the icon is removed while its window still exists, then the
        // window is destroyed and the global handle cleared.
        RemoveTrayIcon();
        DestroyMainWindow(MainWindow);
        MainWindow = nullptr;
    }
    TrayShown(const TrayShown&) = delete;
    TrayShown& operator=(const TrayShown&) = delete;
};

} // namespace

// Without tasks there is no pause gate: even a paused start ends at once, without a Resume.
TEST_F(LauncherRun, EmptyListOnlyInitializesAndFinalizes) {
    // The first pass's TearDown calls StopLauncher only if a thread or StopEvent already exists;
    // it then resets the model and the folder before SetUp builds new ones.
    for (bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "paused on start" : "running");
        TearDown();
        SetUp();
        // Both definitions have no task section, so the only difference expected in the log is the
        // "Launcher: paused" line.
        Start(paused ? "[Config]\nProtocol=1\nPausedOnStart=1\n" : "[Config]\nProtocol=1\n");
        SignalReady();
        ASSERT_TRUE(WaitForEnd(5000));
        const Lines expected =
            paused ? Lines{"", "Launcher: initialized", "Launcher: paused", "Launcher: finalized"}
                   : Lines{"", "Launcher: initialized", "Launcher: finalized"};
        EXPECT_EQ(LogLines(), expected);
    }
}

// Without a Protocol key there is no log folder, yet the task still runs, as the single recorded
// start of "true" shows.
TEST_F(LauncherRun, WithoutProtocolNothingIsLogged) {
    Start("[App1]\nCmdLine=true\nStartDelay=0\n");
    SignalReady();
    ASSERT_EQ(WaitForSingleObject(StopEvent, 10000), WAIT_OBJECT_0);
    // StopLauncher ends the run and clears the globals before the folder is checked, so the check
    // sees the finished run.
    StopLauncher();
    EXPECT_FALSE(std::filesystem::exists(Folder / "Logs"));
    EXPECT_EQ(CreateCalls(), "true|");
}

TEST_F(LauncherRun, DisabledTaskIsSkippedAndTheNextFollows) {
    // App1's StartDelay=30 would exceed WaitForEnd's 10 s limit, so finishing in time shows a
    // disabled task's delay is never waited; its skip line uses the DisplayName "off".
    Start("[Config]\nProtocol=1\n"
          "[App1]\nDisplayName=off\nCmdLine=false\nEnabled=0\nStartDelay=30\n"
          "[App2]\nDisplayName=on\nCmdLine=true\nStartDelay=0\n");
    SignalReady();
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(LogLines(), (Lines{"", "Launcher: initialized", "Launcher: TaskCount=2", "",
                                 "Launcher: Task->Name=off -> Enabled=0 >> Skipped", "",
                                 "Launcher: Task->Name=on", "Launcher: Task->CmdLine=true",
                                 "Launcher: Task->StartDelay=0", "Launcher: Task->Execute->OK",
                                 "Launcher: Task->WaitTimeout->0", "Launcher: finalized"}));
    EXPECT_EQ(CreateCalls(), "true|");
}

TEST_F(LauncherRun, InitialDelayIsLoggedAndWaited) {
    // The negative start delay is logged as written; the 0.9 s bound checks only the one-second
    // InitialDelay.
    Start("[Config]\nProtocol=1\nInitialDelay=1\n[App1]\nCmdLine=true\nStartDelay=-5\n");
    const auto start = Clock::now();
    SignalReady();
    ASSERT_TRUE(WaitForEnd());
    EXPECT_GE(SecondsSince(start), 0.9);
    EXPECT_EQ(
        LogLines(),
        (Lines{"", "Launcher: initialized", "Launcher: InitialDelay=1", "Launcher: TaskCount=1", "",
               "Launcher: Task->Name=true", "Launcher: Task->CmdLine=true", "Launcher: Task->StartDelay=-5",
               "Launcher: Task->Execute->OK", "Launcher: Task->WaitTimeout->0", "Launcher: finalized"}));
}

TEST_F(LauncherRun, ATimerThatCannotBeMadeIsLoggedAndTheFallbackMeasuresTheDelay) {
    // Timer creation fails with error 8, whose system message text is expected verbatim in the log
    // line after the start delay.
    model::SetTimerCreationError(ERROR_NOT_ENOUGH_MEMORY);
    Start("[Config]\nProtocol=1\n[App1]\nCmdLine=true\nStartDelay=1\n");
    const auto start = Clock::now();
    SignalReady();
    ASSERT_TRUE(WaitForEnd());
    // With StartDelay=1 the fallback takes about two seconds; checking 1.9 leaves 0.1 s for timing
    // slack.
    EXPECT_GE(SecondsSince(start), 1.9); // the fallback is one second longer than the delay
    EXPECT_EQ(
        LogLines(),
        (Lines{"", "Launcher: initialized", "Launcher: TaskCount=1", "", "Launcher: Task->Name=true",
               "Launcher: Task->CmdLine=true", "Launcher: Task->StartDelay=1",
               "Launcher: CreateWaitableTimer->Error 8: Not enough memory resources are available to "
               "process this command",
               "Launcher: Task->Execute->OK", "Launcher: Task->WaitTimeout->0", "Launcher: finalized"}));
}

TEST_F(LauncherRun, ExitCutsTheFallbackDelayOfAMissingTimerShort) {
    model::SetTimerCreationError(ERROR_NOT_ENOUGH_MEMORY);
    // A fallback for StartDelay=60 would run about 61 s, so ending within WaitForEnd's 5 s shows
    // StopEvent cuts it short; no process is created.
    Start("[Config]\nProtocol=1\n[App1]\nCmdLine=true\nStartDelay=60\n");
    SignalReady();
    ASSERT_TRUE(WaitForLogLine("Launcher: Task->StartDelay=60"));
    SetEvent(StopEvent);
    ASSERT_TRUE(WaitForEnd(5000));
    EXPECT_EQ(CreateCalls(), "");
}

TEST_F(LauncherRun, PausedOnStartShowsThePausedIconAndHoldsUntilResume) {
    Start("[Config]\nProtocol=1\nPausedOnStart=1\n[App1]\nCmdLine=true\nStartDelay=0\n");
    // Built after Start but before SignalReady, matching the order the program entry uses.
    TrayShown tray;
    // As the menu's Pause: the line, then the icon, and only then the signal.
    std::atomic<int> iconChanges{0};
    std::atomic<bool> inOrder{false};
    // The observer can fire on the launcher thread, hence the atomics; only the first NIM_MODIFY
    // is checked, and at that moment the paused line must exist while RunEvent is still signalled.
    model::SetCallObserver([&](const model::Call& call) {
        if (call.Api == "Shell_NotifyIconA" && call.Args.at(0) == NIM_MODIFY && iconChanges++ == 0)
            inOrder = LogHas("Launcher: paused") && WaitForSingleObject(RunEvent, 0) == WAIT_OBJECT_0;
    });
    SignalReady();
    ASSERT_TRUE(WaitForLogLine("Launcher: paused"));
    ASSERT_TRUE(WaitForPause());
    model::SetCallObserver(nullptr);
    EXPECT_TRUE(inOrder) << "the icon changed before the line, or after the pause";
    // 200 ms gives a launcher that ignored the gate time to log TaskCount; its absence shows the
    // gate held.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(LogHas("Launcher: TaskCount=1"));
    // Exactly one icon change, and it is to the paused icon.
    EXPECT_EQ(ShownIcons(), std::vector<HICON>{model::IconHandle(IconPaused)});
    SetEvent(RunEvent); // what the menu's Resume does after its own line and icon
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(CreateCalls(), "true|");
    EXPECT_FALSE(LogHas("Launcher: processing aborted!"));
}

TEST_F(LauncherRun, ExitWhilePausedAbortsWithoutLaunching) {
    // No tray here; the expected log has no TaskCount line, because Exit at the pause gate ends
    // the run before the task list is read.
    Start("[Config]\nProtocol=1\nPausedOnStart=1\n[App1]\nCmdLine=true\nStartDelay=0\n");
    SignalReady();
    ASSERT_TRUE(WaitForLogLine("Launcher: paused"));
    SetEvent(StopEvent);
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(LogLines(), (Lines{"", "Launcher: initialized", "Launcher: paused",
                                 "Launcher: processing aborted!", "Launcher: finalized"}));
    EXPECT_EQ(CreateCalls(), "");
}

// A pause during a delay lets the delay run out; what follows waits at the next pause gate.
TEST_F(LauncherRun, PauseDuringADelayHoldsWhatFollowsAtItsGate) {
    struct Row {
        const char* Name;
        const char* Definition;
        // PausedAfter is the log line after which RunEvent is reset; HeldLine is the first line
        // that must wait for Resume.
        const char* PausedAfter;
        const char* HeldLine;
    };
    const Row rows[] = {
        {"start delay", "[Config]\nProtocol=1\n[App1]\nCmdLine=true\nStartDelay=1\n",
         "Launcher: Task->StartDelay=1", "Launcher: Task->Execute->OK"},
        {"initial delay", "[Config]\nProtocol=1\nInitialDelay=1\n[App1]\nCmdLine=true\nStartDelay=0\n",
         "Launcher: InitialDelay=1", "Launcher: TaskCount=1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        TearDown();
        SetUp();
        Start(row.Definition);
        SignalReady();
        ASSERT_TRUE(WaitForLogLine(row.PausedAfter));
        ResetEvent(RunEvent); // the menu's Pause
        // 1800 ms outlasts the one-second delay, so the delay has run out while paused, yet the
        // held line must still be missing.
        std::this_thread::sleep_for(std::chrono::milliseconds(1800));
        EXPECT_FALSE(LogHas(row.HeldLine)) << "went on while paused";
        EXPECT_EQ(CreateCalls(), "") << "launched while paused";
        SetEvent(RunEvent);
        ASSERT_TRUE(WaitForEnd());
        EXPECT_TRUE(LogHas(row.HeldLine));
        EXPECT_EQ(CreateCalls(), "true|");
    }
}

TEST_F(LauncherRun, ExitDuringStartDelayDropsTheTask) {
    // App2 has no delay, but the abort drops it too, so no process is started at all.
    Start("[Config]\nProtocol=1\n[App1]\nCmdLine=true\nStartDelay=30\n[App2]\nCmdLine=true\nStartDelay=0\n");
    SignalReady();
    ASSERT_TRUE(WaitForLogLine("Launcher: Task->StartDelay=30"));
    const auto stopped = Clock::now();
    SetEvent(StopEvent);
    ASSERT_TRUE(WaitForEnd());
    // Far below App1's 30 s delay, so the delay's wait must have ended on StopEvent.
    EXPECT_LT(SecondsSince(stopped), 5.0);
    const Lines lines = LogLines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(
        Lines(lines.end() - 3, lines.end()),
        (Lines{"Launcher: Task->StartDelay=30", "Launcher: processing aborted!", "Launcher: finalized"}));
    EXPECT_EQ(CreateCalls(), "");
}

TEST_F(LauncherRun, StopWithRunSignalledLaunchesTheNextTaskThenEnds) {
    Start("[Config]\nProtocol=1\n[App1]\nCmdLine=true\nStartDelay=0\n[App2]\nCmdLine=false\nStartDelay=0\n");
    // Both handles of each wait are signalled, at once, however far the thread has got: the first one listed
    // wins.
    ASSERT_TRUE(model::SetEventsTogether({StopEvent, ReadyEvent}));
    ASSERT_TRUE(WaitForEnd());
    // App1 is started and runs through to its WaitTimeout line before the abort; App2's "false" is
    // never started.
    EXPECT_EQ(CreateCalls(), "true|");
    const Lines lines = LogLines();
    EXPECT_EQ(Lines(lines.end() - 4, lines.end()),
              (Lines{"Launcher: Task->Execute->OK", "Launcher: Task->WaitTimeout->0",
                     "Launcher: processing aborted!", "Launcher: finalized"}));
}

TEST_F(LauncherRun, FailedCreationLogsTheSystemTextAndGoesOn) {
    // The missing program fails with error 2 and its system text is logged; App2 still starts
    // afterwards, so both command lines appear in order.
    Start("[Config]\nProtocol=1\n[App1]\nCmdLine=brantor-no-such-program --x\nStartDelay=0\n"
          "[App2]\nCmdLine=true\nStartDelay=0\n");
    SignalReady();
    ASSERT_TRUE(WaitForEnd());
    EXPECT_TRUE(LogHas("Launcher: Task->Execute->Error 2: The system cannot find the file specified"));
    EXPECT_EQ(CreateCalls(), "brantor-no-such-program --x|true|");
}

// Above 32 the shell succeeded; 32 and below are its failure codes, logged without a wait (a wait
// without a limit would never end here).
TEST_F(LauncherRun, ShellExecutionResultsUpTo32AreFailures) {
    struct Row {
        INT_PTR Result;
        const char* WaitTimeout;
        Lines Last;
    };
    const Row rows[] = {
        {2, "-1", {"Launcher: Task->UseShellExec->2", "Launcher: finalized"}},
        {32, "-1", {"Launcher: Task->UseShellExec->32", "Launcher: finalized"}},
        {33,
         "0",
         {"Launcher: Task->UseShellExec->OK", "Launcher: Task->WaitTimeout->0", "Launcher: finalized"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Result);
        TearDown();
        SetUp();
        // The model's ShellExecuteA returns this value, making each row test one side of the 32
        // boundary: 2 and 32 fail, 33 succeeds.
        model::SetShellExecuteResult(row.Result);
        Start(std::string("[Config]\nProtocol=1\n[App1]\nCmdLine=readme.txt\nUseShellExec=1\nStartDelay=0\n"
                          "WaitTimeout=") +
              row.WaitTimeout + "\n");
        SignalReady();
        ASSERT_TRUE(WaitForEnd());
        const Lines lines = LogLines();
        // Only the tail of the log is compared, since the lines before it are the same in every
        // row.
        ASSERT_GE(lines.size(), row.Last.size());
        EXPECT_EQ(Lines(lines.end() - static_cast<std::ptrdiff_t>(row.Last.size()), lines.end()), row.Last);
    }
}

TEST_F(LauncherRun, ShellExecutionSuccessPausesForTheWaitTimeout) {
    // ShowWindow=3 must reach ShellExecuteA as its last argument; with no parameters or directory
    // given, those arguments are recorded as "(null)".
    Start("[Config]\nProtocol=1\n[App1]\nDisplayName=Read "
          "me\nCmdLine=readme.txt\nUseShellExec=1\nStartDelay=0\n"
          "WaitTimeout=1\nShowWindow=3\n");
    const auto start = Clock::now();
    SignalReady();
    ASSERT_TRUE(WaitForEnd());
    // After a shell success, WaitTimeout=1 holds the launcher about one second.
    EXPECT_GE(SecondsSince(start), 0.9);
    const Lines lines = LogLines();
    EXPECT_EQ(
        Lines(lines.end() - 3, lines.end()),
        (Lines{"Launcher: Task->UseShellExec->OK", "Launcher: Task->WaitTimeout->1", "Launcher: finalized"}));
    const auto calls = model::CallsOf("ShellExecuteA");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Texts, (std::vector<std::string>{"open", "readme.txt", "(null)", "(null)"}));
    EXPECT_EQ(calls[0].Args.back(), 3);
}

// The started program's lifetime and WaitTimeout decide how long a task holds the launcher.
TEST_F(LauncherRun, WaitTimeoutBoundsTheWaitForTheProcess) {
    struct Row {
        const char* Name;
        const char* WaitTimeout;
        const char* Sleep;
        double AtLeast;
        double Below;
    };
    // Zero returns at once despite "sleep 5"; 1 caps the wait near one second; -1 waits out "sleep
    // 1". Each Below bound keeps a row from waiting the full five-second sleep.
    for (const Row& row :
         {Row{"zero: no wait", "0", "5", 0.0, 4.0}, Row{"positive: at most", "1", "5", 0.9, 4.5},
          Row{"negative: until the end", "-1", "1", 0.9, 4.5}}) {
        SCOPED_TRACE(row.Name);
        TearDown();
        SetUp();
        Start(std::string("[App1]\nStartDelay=0\nCmdLine=sleep ") + row.Sleep +
              "\nWaitTimeout=" + row.WaitTimeout + "\n");
        const auto start = Clock::now();
        SignalReady();
        ASSERT_EQ(WaitForSingleObject(StopEvent, 10000), WAIT_OBJECT_0);
        const double took = SecondsSince(start);
        EXPECT_GE(took, row.AtLeast);
        EXPECT_LT(took, row.Below);
    }
}

// 4294968 s and (4294967 + 1) s are 704 ms once wrapped to 32 bits: neither wait may end that early.
TEST_F(LauncherRun, VeryLongWaitsDoNotWrapIntoShortOnes) {
    Start("[Config]\nProtocol=1\n"
          "[App1]\nCmdLine=sleep 2\nStartDelay=0\nWaitTimeout=4294968\n"
          "[App2]\nCmdLine=true\nStartDelay=4294967\n");
    const auto start = Clock::now();
    SignalReady();
    // Reaching App2's line after at least 1.5 s shows the first wait lasted the two-second sleep,
    // not the wrapped 704 ms.
    ASSERT_TRUE(WaitForLogLine("Launcher: Task->StartDelay=4294967", 10000));
    EXPECT_GE(SecondsSince(start), 1.5) << "the wait for the started program ended early";
    // Another 1.5 s passes the wrapped 704 ms by far, so a finished run would mean App2's delay
    // had wrapped.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(LogHas("Launcher: finalized")) << "the start delay ended early";
    SetEvent(StopEvent);
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(CreateCalls(), "sleep 2|");
}

TEST_F(LauncherRun, StartedProgramsGetDefaultSecurityAndNoEmptyDirectory) {
    // Priority=2 is expected as IDLE_PRIORITY_CLASS; ShowWindow=0 and ShowWindow=11 are expected
    // as wShowWindow 0 and 1, and STARTF_USESHOWWINDOW is set in both.
    Start("[App1]\nCmdLine=true\nStartDelay=0\nPriority=2\nShowWindow=0\n"
          "[App2]\nCmdLine=true\nStartDelay=0\nWorkingDir=" +
          model::WindowsPath(Folder.string()) + "\nShowWindow=11\n");
    SignalReady();
    ASSERT_EQ(WaitForSingleObject(StopEvent, 10000), WAIT_OBJECT_0);
    const auto calls = model::CallsOf("CreateProcessA");
    ASSERT_EQ(calls.size(), 2u);
    // Args: creation flags, dwFlags, wShowWindow, inherit handles, process and thread attributes given.
    EXPECT_EQ(calls[0].Texts.at(1), "(null)");
    EXPECT_EQ(calls[0].Args,
              (std::vector<std::int64_t>{IDLE_PRIORITY_CLASS, STARTF_USESHOWWINDOW, 0, 0, 0, 0}));
    EXPECT_EQ(calls[1].Texts.at(1), model::WindowsPath(Folder.string()));
    EXPECT_EQ(calls[1].Args, (std::vector<std::int64_t>{0, STARTF_USESHOWWINDOW, 1, 0, 0, 0}));
}

// The log of a run that an exception ended says so, and names the error, before its last line.
TEST_F(LauncherRun, FailureInTheWorkIsLoggedAndStillEndsTheRun) {
    struct Row {
        const char* Name;
        std::function<void()> Fail;
        const char* Line;
    };
    const Row rows[] = {
        {"out of memory", [] { throw std::bad_alloc(); }, "Launcher: EOutOfMemory: Out of memory"},
        {"list error", [] { throw EBrantorError("EListError", "List index out of bounds (0)"); },
         "Launcher: EListError: List index out of bounds (0)"},
        {"other exception", [] { throw std::runtime_error("broken"); }, "Launcher: Exception: broken"},
        {"not an exception class", [] { throw 7; }, "Launcher: Exception: unknown"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        TearDown();
        SetUp();
        // The first start fails from inside the launcher's work, as an allocation there would.
        model::SetCallObserver([&row](const model::Call& call) {
            if (call.Api == "CreateProcessA")
                row.Fail();
        });
        Start("[Config]\nProtocol=1\n[App1]\nCmdLine=true\nStartDelay=0\n[App2]\nCmdLine=false\nStartDelay="
              "0\n");
        SignalReady();
        ASSERT_TRUE(WaitForEnd());
        model::SetCallObserver(nullptr);
        const Lines lines = LogLines();
        ASSERT_GE(lines.size(), 4u);
        // The abort line comes before the line naming the error, and finalized still ends the log;
        // std::bad_alloc maps to EOutOfMemory, and a thrown int is reported as unknown.
        EXPECT_EQ(Lines(lines.end() - 4, lines.end()),
                  (Lines{"Launcher: Task->StartDelay=0", "Launcher: processing aborted!", row.Line,
                         "Launcher: finalized"}));
        EXPECT_EQ(CreateCalls(), "true|") << "the work goes on after the failure";
    }
}

TEST_F(LauncherRun, StopLauncherEndsAThreadThatNeverGotReady) {
    // No SignalReady and no StartDelay: the thread stays blocked waiting for ReadyEvent after
    // initializing.
    Start("[Config]\nProtocol=1\n[App1]\nCmdLine=true\n");
    // Waiting for ReadyEvent, which never comes: the join must not block forever.
    ASSERT_TRUE(WaitForLogLine("Launcher: initialized"));
    // StopLauncher must end that wait, join the thread and clear both globals, leaving an abort
    // line in the log.
    StopLauncher();
    EXPECT_EQ(LauncherThread, nullptr);
    EXPECT_EQ(StopEvent, nullptr);
    EXPECT_EQ(LogLines(),
              (Lines{"", "Launcher: initialized", "Launcher: processing aborted!", "Launcher: finalized"}));
    EXPECT_EQ(CreateCalls(), "");
}

TEST_F(LauncherRun, UnreadableDefinitionFilePassesTheFailureOn) {
    const auto path = Folder / "locked.sdf";
    std::ofstream(path) << "[App1]\nCmdLine=true\n";
    // Held open for writing without read sharing, the file cannot be read.
    HANDLE holder = CreateFileA(model::WindowsPath(path.string()).c_str(), GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    model::SetCommandLine("Brantor.exe " + model::WindowsPath(path.string()));
    // The read failure comes back as an EBrantorError thrown from StartLauncher, not as a false
    // result, and no thread is left behind.
    EXPECT_THROW(StartLauncher(), EBrantorError);
    EXPECT_EQ(LauncherThread, nullptr);
    // The events it made are closed again, without StopEvent having been set.
    EXPECT_EQ(StopEvent, nullptr);
    EXPECT_EQ(RunEvent, nullptr);
    EXPECT_EQ(ReadyEvent, nullptr);
    CloseHandle(holder);
}
