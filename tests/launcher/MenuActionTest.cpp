// Start now, Skip and the tray tip on a real launcher thread, with the control window driven as the
// main thread drives it.
#include "LauncherFixture.h"
#include "model_shell.h"
#include "model_user.h"
#include "ui/MainWindow.h"
#include "ui/TrayIconTools.h"

#include <chrono>

namespace {

// What the main thread's pump does with the control window's messages.
void Pump() {
    MSG msg;
    // Takes only messages for MainWindow and removes each one, so the loop ends as soon as that
    // window's queue is empty and never blocks. Callers repeat it with a sleep in between.
    while (PeekMessageA(&msg, MainWindow, 0, 0, PM_REMOVE))
        DispatchMessageA(&msg);
}

// Pumps until a task waits for the menu to act on it; false when none came.
bool WaitForWaitingTask(int milliseconds = 5000) {
    // Only the sleeps count against the limit, not the time spent pumping. The default 5000 ms
    // therefore gives up to 500 rounds, each about 10 ms apart.
    for (int waited = 0; waited < milliseconds; waited += 10) {
        Pump();
        // The pump runs before the status is read, so whatever the control window has queued is
        // handled before the test decides that no task waits yet.
        if (LauncherStatus().TaskWaits())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void Choose(UINT command) {
    // Calls the window procedure directly and synchronously, as a menu choice would arrive. The
    // command id goes in wParam and lParam is 0.
    MainWndProc(MainWindow, WM_COMMAND, command, 0);
}

// Menu item flags of Start now and Skip when the menu opens now.
std::pair<UINT, UINT> TaskItemFlags() {
    // The tray right-click comes first, so the flags read below belong to a menu opened at this
    // moment rather than to one opened earlier.
    MainWndProc(MainWindow, WM_TRAYICON, 0, WM_RBUTTONUP);
    const auto items = model::MenuItems(TrayMenu);
    return {items.at(0).Flags & MF_GRAYED, items.at(1).Flags & MF_GRAYED};
}

// Lines from the one that starts the named task's block to the next empty line.
Lines TaskBlock(const Lines& lines, const std::string& name) {
    // When the name is missing, first is end(), so the search for the empty line finds nothing and
    // the block is empty.
    auto first = std::find(lines.begin(), lines.end(), "Launcher: Task->Name=" + name);
    // The empty line that ends the block is left out of it. With no empty line after the header,
    // the block runs to the end of the log and includes "Launcher: finalized".
    auto last = std::find(first, lines.end(), "");
    // When the empty line found is the log's very last line, the end steps back by one. The line
    // just before that trailing empty line is then left out as well.
    if (last != lines.end() && std::next(last) == lines.end())
        --last;
    return Lines(first, last);
}

} // namespace

// Each row defines a first task that waits in a different way (start delay, initial delay, pause,
// or an endless gate) and chooses one menu command. The row then checks which programs were
// created and what the first task's block logged.
TEST_F(LauncherRun, StartNowAndSkipActOnEachWaitOfTheTaskAtHand) {
    struct Row {
        const char* Name;
        const char* Config;
        const char* FirstDelay;
        UINT Command;
        std::string Creates;
        Lines FirstBlock;
    };
    const Lines started = {"Launcher: Task->Name=one",      "Launcher: Task->CmdLine=true 1",
                           "Launcher: Task->StartDelay=60", "Launcher: Task->Start now (menu)",
                           "Launcher: Task->Execute->OK",   "Launcher: Task->WaitTimeout->0"};
    const Lines skipped = {"Launcher: Task->Name=one", "Launcher: Task->CmdLine=true 1",
                           "Launcher: Task->StartDelay=60", "Launcher: Task->Skipped (menu)"};
    // The same block for a task held by a gate after no delay.
    const auto gated = [](Lines block) {
        // Turns a delayed block into a gated one. The StartDelay line at index 2 becomes 0, and
        // the gate key goes at index 3, ahead of the menu line. For started, the result is Name,
        // CmdLine, StartDelay=0, WaitForPath=..., Start now (menu), Execute->OK, WaitTimeout->0.
        block[2] = "Launcher: Task->StartDelay=0";
        block.insert(block.begin() + 3, "Launcher: Task->WaitForPath=Z:\\never\\there");
        return block;
    };
    // FirstDelay is pasted right after "StartDelay=", so the gate rows give "0" and then two more
    // keys for App1. GateTimeout=-1 is the row name's "without limit". Creates is the joined
    // command lines: Start now yields "true 1|true 2|", while Skip leaves "true 2|".
    const Row rows[] = {
        {"start delay, Start now", "", "60", CommandStartNow, "true 1|true 2|", started},
        {"start delay, Skip", "", "60", CommandSkip, "true 2|", skipped},
        {"initial delay, Start now", "InitialDelay=60\n", "60", CommandStartNow, "true 1|true 2|", started},
        {"pause gate after the delay, Start now", "PausedOnStart=1\n", "60", CommandStartNow,
         "true 1|true 2|", started},
        {"gates without limit, Start now", "", "0\nWaitForPath=Z:\\never\\there\nGateTimeout=-1",
         CommandStartNow, "true 1|true 2|", gated(started)},
        {"gates without limit, Skip", "", "0\nWaitForPath=Z:\\never\\there\nGateTimeout=-1", CommandSkip,
         "true 2|", gated(skipped)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        // TEST_F sets the fixture up only once around the whole test, so each row tears it down
        // and sets it up again to start from a fresh launcher and model.
        TearDown();
        SetUp();
        // App1 carries the row's delay or gate. App2 has no delay, so after Start now or Skip the
        // run reaches its end without further waiting.
        Start(std::string("[Config]\nProtocol=1\n") + row.Config +
              "[App1]\nDisplayName=one\nCmdLine=true 1\nStartDelay=" + row.FirstDelay +
              "\n[App2]\nDisplayName=two\nCmdLine=true 2\nStartDelay=0\n");
        UserInterface ui;
        SignalReady();
        ASSERT_TRUE(WaitForWaitingTask());
        // Of all the rows, only the PausedOnStart one contains "Paused". It alone needs a resume
        // before the menu command can act on the delay.
        if (std::string(row.Config).find("Paused") != std::string::npos) {
            Choose(CommandPauseResume); // resumed: the task waits in its delay now
            ASSERT_TRUE(WaitForWaitingTask());
        }
        // The time is taken just before the command. With a 60 s delay or an endless gate, an end
        // within 5 s shows that the command cut the wait short.
        const auto chosen = Clock::now();
        Choose(row.Command);
        ASSERT_TRUE(WaitForEnd());
        EXPECT_LT(SecondsSince(chosen), 5.0);
        EXPECT_EQ(CreateCalls(), row.Creates);
        EXPECT_EQ(TaskBlock(LogLines(), "one"), row.FirstBlock);
        // Neither Start now nor Skip may end the run the way Exit does.
        EXPECT_FALSE(LogHas("Launcher: processing aborted!"));
    }
}

// InitialDelay=2 and App1 with no delay of its own: the only wait at hand is the run's delay, and
// Skip is chosen inside it. The full log shows task one skipped and task two run, and the elapsed
// time of at least 1.8 s shows the run's 2 s delay was still served.
TEST_F(LauncherRun, SkipDuringTheInitialDelayLetsItRunOnForTheNextTask) {
    Start("[Config]\nProtocol=1\nInitialDelay=2\n"
          "[App1]\nDisplayName=one\nCmdLine=true 1\nStartDelay=0\n"
          "[App2]\nDisplayName=two\nCmdLine=true 2\nStartDelay=0\n");
    UserInterface ui;
    const auto start = Clock::now();
    SignalReady();
    ASSERT_TRUE(WaitForWaitingTask());
    Choose(CommandSkip);
    ASSERT_TRUE(WaitForEnd());
    EXPECT_GE(SecondsSince(start), 1.8) << "the run's own delay was cut";
    EXPECT_EQ(CreateCalls(), "true 2|");
    EXPECT_EQ(
        LogLines(),
        (Lines{"", "Launcher: initialized", "Launcher: InitialDelay=2", "Launcher: TaskCount=2", "",
               "Launcher: Task->Name=one", "Launcher: Task->CmdLine=true 1", "Launcher: Task->StartDelay=0",
               "Launcher: Task->Skipped (menu)", "", "Launcher: Task->Name=two",
               "Launcher: Task->CmdLine=true 2", "Launcher: Task->StartDelay=0",
               "Launcher: Task->Execute->OK", "Launcher: Task->WaitTimeout->0", "Launcher: finalized"}));
}

// The run starts paused with three undelayed tasks. Start now runs task one, Skip drops task two
// while the run is still paused, and only the resume lets task three run.
TEST_F(LauncherRun, WhilePausedStartNowStartsThatTaskAndThePauseHoldsTheNext) {
    Start("[Config]\nProtocol=1\nPausedOnStart=1\n"
          "[App1]\nDisplayName=one\nCmdLine=true 1\nStartDelay=0\n"
          "[App2]\nDisplayName=two\nCmdLine=true 2\nStartDelay=0\n"
          "[App3]\nDisplayName=three\nCmdLine=true 3\nStartDelay=0\n");
    UserInterface ui;
    SignalReady();
    ASSERT_TRUE(WaitForWaitingTask());
    Choose(CommandStartNow);
    ASSERT_TRUE(WaitForLogLine("Launcher: Task->Name=two"));
    ASSERT_TRUE(WaitForWaitingTask());
    // This gives the launcher time to start task two if the pause failed to hold it, so the next
    // check can catch that.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(CreateCalls(), "true 1|") << "the pause no longer held the next task";
    // With a zero timeout the wait only polls the event. WAIT_TIMEOUT means RunEvent is still
    // unsignalled, which shows the run is still paused.
    EXPECT_EQ(WaitForSingleObject(RunEvent, 0), WAIT_TIMEOUT) << "Start now resumed the launcher";
    Choose(CommandSkip);
    ASSERT_TRUE(WaitForLogLine("Launcher: Task->Name=three"));
    ASSERT_TRUE(WaitForWaitingTask());
    EXPECT_EQ(CreateCalls(), "true 1|");
    Choose(CommandPauseResume);
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(CreateCalls(), "true 1|true 3|");
    // TaskBlock stops at the empty line after a block, so back() is the last line the task itself
    // logged.
    EXPECT_EQ(TaskBlock(LogLines(), "one").back(), "Launcher: Task->WaitTimeout->0");
    EXPECT_EQ(TaskBlock(LogLines(), "two").back(), "Launcher: Task->Skipped (menu)");
}

// App1 runs "sleep 2" with WaitTimeout=-1, so the launcher waits for it without a limit and no
// task waits on the menu. App2's 60 s delay then gives a wait the menu can act on.
TEST_F(LauncherRun, StartNowAndSkipAreGreyedUnlessATaskWaits) {
    Start("[Config]\nProtocol=1\n"
          "[App1]\nCmdLine=sleep 2\nStartDelay=0\nWaitTimeout=-1\n"
          "[App2]\nCmdLine=true\nStartDelay=60\n");
    UserInterface ui;
    // Before SignalReady no task is waiting yet, so both items must already be greyed.
    EXPECT_EQ(TaskItemFlags(), std::make_pair(MF_GRAYED, MF_GRAYED)) << "before the launcher is ready";
    SignalReady();
    ASSERT_TRUE(WaitForLogLine("Launcher: Task->Execute->OK"));
    EXPECT_EQ(TaskItemFlags(), std::make_pair(MF_GRAYED, MF_GRAYED))
        << "while the started program is waited for";
    // A greyed item cannot be chosen: the started program's wait goes on.
    model::SetTrackPopupMenuChoice(CommandSkip);
    // The model's popup is set to answer with CommandSkip, as if the user clicked it. Because the
    // item is greyed, no WM_COMMAND may end up queued for the window.
    MainWndProc(MainWindow, WM_TRAYICON, 0, WM_RBUTTONUP);
    // The choice is cleared so that later menu openings in TaskItemFlags choose nothing.
    model::SetTrackPopupMenuChoice(0);
    // Other messages may be queued. The check fails only when a WM_COMMAND sits at the front of
    // the queue.
    EXPECT_TRUE(model::QueuedMessages().empty() || model::QueuedMessages().front().message != WM_COMMAND);
    // This returns once "sleep 2" has ended and App2's 60 s delay begins.
    ASSERT_TRUE(WaitForWaitingTask());
    EXPECT_EQ(TaskItemFlags(), std::make_pair(MF_ENABLED, MF_ENABLED)) << "in the next task's delay";
    // StopEvent ends the run inside App2's delay, so only "sleep 2" was ever created.
    SetEvent(StopEvent);
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(CreateCalls(), "sleep 2|");
}

// Runs a definition to its end with the control window pumped, and gives the tray records it sent.
class LauncherTips : public LauncherRun {
protected:
    // Model calls are cleared after the window exists, so only calls made during the run are
    // collected. The loop ends only when StopEvent is signalled, and in between Pump handles the
    // control window's messages. One more Pump after the end catches messages queued last. ui
    // lives until the records are taken.
    std::vector<NOTIFYICONDATAA> RunAndCollectTips(const std::string& definition) {
        Start(definition);
        UserInterface ui;
        model::ClearCalls();
        SignalReady();
        while (WaitForSingleObject(StopEvent, 20) != WAIT_OBJECT_0)
            Pump();
        EXPECT_TRUE(WaitForEnd());
        Pump();
        std::vector<NOTIFYICONDATAA> records;
        for (const model::Call& call : model::CallsOf("Shell_NotifyIconA")) {
            // Calls made while ui was built were cleared, and ui is destroyed only after this
            // loop, so nothing but NIM_MODIFY records is expected.
            EXPECT_EQ(call.Args.at(0), NIM_MODIFY);
            records.push_back(model::NotifyIconRecord(call));
        }
        return records;
    }
};

TEST_F(LauncherTips, TheTipFollowsTheRun) {
    Lines tips;
    for (const NOTIFYICONDATAA& record : RunAndCollectTips(
             "[Config]\nProtocol=1\nInitialDelay=1\n[App1]\nDisplayName=Mail client\nCmdLine=sleep "
             "3\nStartDelay=1\nWaitTimeout=1\n")) {
        // uFlags must be exactly NIF_TIP: no icon or callback change travels in the same record.
        ASSERT_EQ(record.uFlags, NIF_TIP) << "the tip goes alone";
        tips.push_back(record.szTip);
    }
    // The first countdown runs to the task's start: the run's delay and the task's own.
    EXPECT_EQ(tips, (Lines{"Brantor - Mail client in 2 s", "Brantor - Mail client in 1 s",
                           "Brantor - Mail client running (waiting up to 1 s)", "Brantor"}));
}

TEST_F(LauncherTips, TheTipSaysWhatAGateWaitsFor) {
    Lines tips;
    for (const NOTIFYICONDATAA& record :
         RunAndCollectTips("[Config]\nProtocol=1\n[App1]\nDisplayName=one\nCmdLine=true\nStartDelay=0\n"
                           "WaitForNetwork=1\nGateTimeout=1\n"))
        tips.push_back(record.szTip);
    // The text may appear in any record of the run. PrintToString puts every tip into the failure
    // message.
    EXPECT_NE(std::find(tips.begin(), tips.end(), "Brantor - one waits for the network"), tips.end())
        << ::testing::PrintToString(tips);
    // The bare "waits" without a reason must never be shown, not even briefly.
    EXPECT_EQ(std::find(tips.begin(), tips.end(), "Brantor - one waits"), tips.end());
}
