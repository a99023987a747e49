// Holding a started program's windows to the task's show state: which processes belong to the program,
// which windows count, the states held, once per window, the end of the span, and the launcher around it.
#include "launcher/WindowHold.h"
#include "LauncherFixture.h"
#include "ModelWindows.h"
#include "launcher/ProcessWindows.h"
#include "model_user.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <signal.h>
#include <unistd.h>

namespace {

// Process ids above the host's pid_max (4194304 at most): never a real process.
constexpr DWORD RootId = 5000001;
// Creation time given to the root; the rows' times are read against it, so 900 is older than the
// start and 1500 is newer.
constexpr std::uint64_t RootStart = 1000;

// A function-local static map, shared by every test in this file. Each test assigns the whole
// table before it builds a tree.
std::map<DWORD, std::uint64_t>& FakeCreated() {
    static std::map<DWORD, std::uint64_t> created;
    return created;
}

// Handed to TProcessTree in place of reading real creation times. An id with no entry gives
// nullopt, the case of a time that cannot be read.
std::optional<std::uint64_t> FakeCreationOf(DWORD processId) {
    auto found = FakeCreated().find(processId);
    return found == FakeCreated().end() ? std::nullopt : std::optional<std::uint64_t>(found->second);
}

// A program started as the launcher starts one, its thread handle closed.
PROCESS_INFORMATION StartedProgram(std::string commandLine) {
    // The command line is taken by value so that data() gives CreateProcessA the writable buffer
    // it requires. When the start fails, info stays zeroed and hProcess is null, which callers
    // assert against.
    PROCESS_INFORMATION info{};
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    EXPECT_TRUE(CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &info))
        << commandLine;
    // Only the process handle is returned; the caller owns it and closes it, mostly through
    // THandleGuard.
    CloseHandle(info.hThread);
    return info;
}

// One case of the tree rule: the process list, the fake creation times, the ids that must join
// besides the root and the ids that must stay out.
struct TTreeRow {
    const char* Case;
    std::vector<TProcessEntry> Processes;
    std::map<DWORD, std::uint64_t> Created;
    std::vector<DWORD> Members; // besides the root
    std::vector<DWORD> Strangers;
};

TEST(ProcessTree, TakesInWhatTheProgramStartedAndNothingElse) {
    // In these rows a process joins only if its parent is a member and it was created no earlier
    // than that parent. The grandchild listed before its parent still joins, so list order does
    // not matter. A creation time older than the root, older than its parent, or unreadable keeps
    // a process out, and the root listed as its own parent leaves the tree unchanged.
    const TTreeRow rows[] = {
        {"a child", {{5000002, RootId}}, {{5000002, 1500}}, {5000002}, {}},
        {"a grandchild listed before its parent",
         {{5000003, 5000002}, {5000002, RootId}},
         {{5000002, 1500}, {5000003, 1600}},
         {5000002, 5000003},
         {}},
        {"the child of a parent that has ended", {{5000003, 5000002}}, {{5000003, 1600}}, {}, {5000003}},
        {"an unrelated process", {{5000004, 5000099}}, {{5000004, 1500}}, {}, {5000004}},
        {"a process older than the start whose parent id is the root's",
         {{5000005, RootId}},
         {{5000005, 900}},
         {},
         {5000005}},
        {"a child older than its parent: the parent's id was reused",
         {{5000002, RootId}, {5000006, 5000002}},
         {{5000002, 1500}, {5000006, 1200}},
         {5000002},
         {5000006}},
        {"a process whose time cannot be read", {{5000007, RootId}}, {}, {}, {5000007}},
        {"a process listed as its own parent", {{RootId, RootId}}, {}, {}, {}},
    };
    for (const TTreeRow& row : rows) {
        SCOPED_TRACE(row.Case);
        // The fake times and the tree are both renewed for each row, so no row sees another row's
        // members.
        FakeCreated() = row.Created;
        TProcessTree tree(RootId, RootStart, &FakeCreationOf);
        tree.Update(row.Processes);
        EXPECT_TRUE(tree.Contains(RootId));
        for (DWORD member : row.Members)
            EXPECT_TRUE(tree.Contains(member)) << member;
        for (DWORD stranger : row.Strangers)
            EXPECT_FALSE(tree.Contains(stranger)) << stranger;
    }
}

TEST(ProcessTree, AMemberListedWithAnotherParentHasLeftAndItsChildrenDoNotJoin) {
    FakeCreated() = {{5000002, 1500}, {5000003, 3000}};
    TProcessTree tree(RootId, RootStart, &FakeCreationOf);
    tree.Update({{5000002, RootId}});
    ASSERT_TRUE(tree.Contains(5000002));
    // The child ended and its id now belongs to a process of another parent, which starts one of its own.
    tree.Update({{5000002, 5000099}, {5000003, 5000002}});
    EXPECT_FALSE(tree.Contains(5000002));
    EXPECT_FALSE(tree.Contains(5000003));
}

TEST(ProcessTree, AMemberThatEndedStillCountsForWhatItStarted) {
    // An updater that starts the real program and ends before anyone looks at the process list.
    FakeCreated() = {{5000002, 1500}, {5000003, 1600}};
    TProcessTree tree(RootId, RootStart, &FakeCreationOf);
    tree.Update({{5000002, RootId}});
    // The second list no longer shows 5000002, yet the grandchild still joins, because a member
    // that is no longer listed is kept.
    tree.Update({{5000003, 5000002}});
    EXPECT_TRUE(tree.Contains(5000003));
}

TEST(ProcessTree, SaysWhetherAnythingTheProgramStartedIsStillListed) {
    FakeCreated() = {{5000002, 1500}, {5000003, 1600}};
    const struct {
        const char* Case;
        std::vector<TProcessEntry> Processes;
        bool Any;
    } rows[] = {
        {"the child runs", {{5000002, RootId}, {5000050, 1}}, true},
        {"the child has ended, the grandchild it started runs", {{5000003, 5000002}}, true},
        {"only the root is listed", {{RootId, 1}, {5000050, 1}}, false},
        {"the child's id is another program's now", {{5000002, 5000099}}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Case);
        TProcessTree tree(RootId, RootStart, &FakeCreationOf);
        // The tree first learns both descendants, and then the row's list is applied on top, so a
        // reused id is dropped before AnyAmong is asked.
        tree.Update({{5000002, RootId}, {5000003, 5000002}});
        tree.Update(row.Processes);
        // The root does not count: a list with only the root and strangers gives false.
        EXPECT_EQ(tree.AnyAmong(row.Processes), row.Any);
    }
}

TEST(ProcessTree, FindsTheRealGrandchildOfAStartedProgram) {
    // A real process: the outer shell starts an inner one in the background and waits. The tree
    // has to find both descendants by itself.
    const PROCESS_INFORMATION info = StartedProgram("sh -c \"sh -c 'sleep 20' & wait\"");
    ASSERT_NE(info.hProcess, nullptr);
    THandleGuard process(info.hProcess);
    const std::optional<std::uint64_t> created = CreationTime(process.Get());
    ASSERT_TRUE(created);
    // No lookup is passed here, so the tree reads real creation times, starting from the one taken
    // from the process handle.
    TProcessTree tree(info.dwProcessId, *created);
    // The shells start theirs a moment later.
    std::vector<DWORD> members;
    // Polls up to 200 times at 10 ms, about 2 s, until two members other than the root are listed,
    // since the shells start their children a little later.
    for (int attempt = 0; attempt < 200 && members.size() < 2; ++attempt) {
        Sleep(10);
        tree.Update(RunningProcesses());
        members.clear();
        for (const TProcessEntry& entry : RunningProcesses())
            if (entry.Id != info.dwProcessId && tree.Contains(entry.Id))
                members.push_back(entry.Id);
    }
    EXPECT_EQ(members.size(), 2u);
    // Neither this test process, which is the root's parent, nor process 1 may join.
    EXPECT_FALSE(tree.Contains(GetCurrentProcessId()));
    EXPECT_FALSE(tree.Contains(1));
    // Ends the outer shell and waits up to 5 s, so the next test does not find it still running.
    TerminateProcess(process.Get(), 1);
    WaitForSingleObject(process.Get(), 5000);
}

// A launcher run whose tests make windows for the processes of their choosing.
class Windows : public LauncherRun {
protected:
    // The window class has to be registered before ProgramWindow can make the model's windows for
    // any process id.
    void SetUp() override {
        LauncherRun::SetUp();
        ASSERT_NE(RegisterProgramWindowClass(), 0);
    }
};

TEST_F(Windows, OnlyVisibleUnownedTopLevelWindowsOfTheTreeCount) {
    FakeCreated() = {{5000002, 1500}, {5000003, 1600}};
    TProcessTree tree(RootId, RootStart, &FakeCreationOf);
    // The tree knows 5000002 and 5000003 through their fake creation times, so 5000003's window
    // belongs to the tree's grandchild.
    tree.Update({{5000002, RootId}, {5000003, 5000002}});
    const HWND main = ProgramWindow(RootId);
    struct TRow {
        const char* Case;
        HWND Window;
        bool Counts;
    } rows[] = {
        {"the program's main window", main, true},
        {"a window of its grandchild", ProgramWindow(5000003, "Updater"), true},
        {"a dialog owned by the main window", ProgramWindow(RootId, "Splash", WS_VISIBLE, 0, main), false},
        {"a tool window", ProgramWindow(RootId, "Palette", WS_VISIBLE, WS_EX_TOOLWINDOW), false},
        {"an invisible window", ProgramWindow(RootId, "Hidden", 0), false},
        {"a window of an unrelated process", ProgramWindow(5000099, "Other"), false},
        {"a window of this process", ProgramWindow(GetCurrentProcessId(), "Brantor"), false},
    };
    // WindowsAmong filters the model's whole window list. A window counts only if it is visible,
    // has no owner, is not a tool window, and its process is a tree member.
    const std::vector<TProgramWindow> found = tree.WindowsAmong(ProgramWindows());
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Case);
        const bool counted = std::any_of(found.begin(), found.end(), [&](const TProgramWindow& window) {
            return window.Window == row.Window;
        });
        EXPECT_EQ(counted, row.Counts);
    }
}

TEST(HoldCommand, OnlyStatesThatDifferFromAPlainStartAreHeld) {
    const struct {
        std::int32_t ShowWindow;
        std::optional<int> Command;
    } rows[] = {
        {0, SW_HIDE},       {1, std::nullopt}, {2, SW_SHOWMINNOACTIVE}, {3, SW_SHOWMAXIMIZED},
        {4, std::nullopt},  {5, std::nullopt}, {6, SW_SHOWMINNOACTIVE}, {7, SW_SHOWMINNOACTIVE},
        {8, std::nullopt},  {9, std::nullopt}, {10, std::nullopt},      {11, std::nullopt},
        {-1, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.ShowWindow);
        // Only states 0, 2, 3, 6 and 7 give a command. 2, 6 and 7 all become SW_SHOWMINNOACTIVE,
        // so the hold never takes focus. 1, the other states and out-of-range values give nullopt:
        // nothing to hold.
        EXPECT_EQ(HoldCommandOf(row.ShowWindow), row.Command);
    }
}

// A hold on a real sleeping process, moved by hand: windows are the model's, given to that process.
class Hold : public Windows {
protected:
    void SetUp() override {
        Windows::SetUp();
        // A manual-reset event, initially unset. The test in which the hold runs its own thread
        // resets it for each round.
        Stop.emplace(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        Info = StartedProgram("sleep 30");
        ASSERT_NE(Info.hProcess, nullptr);
        Process.emplace(Info.hProcess);
        // Opens the application log so that HoldLines can read what the hold writes.
        OpenAppLog();
    }

    void TearDown() override {
        // The sleeping program is ended, and its end waited for, before the guards close its
        // handle and the stop event.
        TerminateProcess(Process->Get(), 1);
        WaitForSingleObject(Process->Get(), 5000);
        Process.reset();
        Stop.reset();
        Windows::TearDown();
    }

    // The hold's log lines.
    static Lines HoldLines() {
        // Keeps only the lines the hold writes, picked out by "held" or "HoldShowWindow", so the
        // launcher's other lines do not disturb the comparison.
        Lines lines;
        for (const std::string& line : LogLines())
            if (line.find("held") != std::string::npos || line.find("HoldShowWindow") != std::string::npos)
                lines.push_back(line);
        return lines;
    }

    std::string HeldLine(std::int32_t showWindow, const char* title = "Mail client",
                         DWORD processId = 0) const {
        // The expected line for a window that has been held. A processId of 0 stands for this
        // fixture's program.
        return Joined({"Launcher: Task->ShowWindow=", showWindow, " held for window \"", title, "\" (pid ",
                       processId != 0 ? processId : Info.dwProcessId, ")"});
    }

    std::optional<THandleGuard> Stop;
    std::optional<THandleGuard> Process;
    PROCESS_INFORMATION Info{};
};

TEST_F(Hold, EachStateIsHeldWithTheCommandThatTakesNoFocus) {
    const struct {
        std::int32_t ShowWindow;
        int Command;
        model::ShowState State;
    } rows[] = {
        {0, SW_HIDE, model::ShowState::Hidden},
        {2, SW_SHOWMINNOACTIVE, model::ShowState::Minimized},
        {3, SW_SHOWMAXIMIZED, model::ShowState::Maximized},
        {6, SW_SHOWMINNOACTIVE, model::ShowState::Minimized},
        {7, SW_SHOWMINNOACTIVE, model::ShowState::Minimized},
    };
    const DWORD now = GetTickCount();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.ShowWindow);
        model::ClearCalls();
        // With false the hold starts no thread of its own and the test drives Scan by hand. The
        // test of its thread uses the default instead.
        TWindowHold hold(Stop->Get(), false);
        // Arguments: task 0, the show state, a 10 s span, the process handle and its id. Add is
        // called before the window exists, as after a real start.
        ASSERT_TRUE(hold.Add(0, row.ShowWindow, 10, Process->Get(), Info.dwProcessId));
        const HWND window = ProgramWindow(Info.dwProcessId);
        // Scan returns true while the hold still runs. One Scan issues one ShowWindowAsync per new
        // window, with the row's command in Args[1].
        EXPECT_TRUE(hold.Scan(now));
        EXPECT_EQ(model::WindowShowState(window), row.State);
        const std::vector<model::Call> calls = model::CallsOf("ShowWindowAsync");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].Args[1], row.Command);
        EXPECT_EQ(hold.Held(0), 1);
        DestroyWindow(window);
    }
}

TEST_F(Hold, AWindowIsHeldOnceAndARestoreAfterwardsStays) {
    TWindowHold hold(Stop->Get(), false);
    ASSERT_TRUE(hold.Add(3, 7, 10, Process->Get(), Info.dwProcessId));
    const HWND window = ProgramWindow(Info.dwProcessId);
    // A window of process 1 is outside the tree and must stay Normal.
    const HWND other = ProgramWindow(1, "Editor");
    const DWORD now = GetTickCount();
    hold.Scan(now);
    ASSERT_EQ(model::WindowShowState(window), model::ShowState::Minimized);
    // The person restores it; the program hides it and shows it again.
    ShowWindow(window, SW_RESTORE);
    hold.Scan(now + 100);
    ShowWindow(window, SW_HIDE);
    ShowWindow(window, SW_SHOWNORMAL);
    hold.Scan(now + 200);
    EXPECT_EQ(model::WindowShowState(window), model::ShowState::Normal);
    EXPECT_EQ(model::WindowShowState(other), model::ShowState::Normal);
    EXPECT_EQ(model::CallsOf("ShowWindowAsync").size(), 1u);
    EXPECT_EQ(hold.Held(3), 1);
    EXPECT_EQ(HoldLines(), Lines{HeldLine(7)});
}

TEST_F(Hold, AWindowAlreadyInItsStateIsOnlyMarkedDone) {
    for (const std::int32_t showWindow : {3, 7}) {
        SCOPED_TRACE(showWindow);
        model::ClearCalls();
        TWindowHold hold(Stop->Get(), false);
        ASSERT_TRUE(hold.Add(0, showWindow, 10, Process->Get(), Info.dwProcessId));
        const HWND window = ProgramWindow(Info.dwProcessId);
        // The window is already in the target state when the hold first sees it. It is marked done
        // with no call and no held count, so a later restore stands.
        ShowWindow(window, showWindow == 3 ? SW_SHOWMAXIMIZED : SW_SHOWMINIMIZED);
        const DWORD now = GetTickCount();
        hold.Scan(now);
        ShowWindow(window, SW_RESTORE);
        hold.Scan(now + 100);
        EXPECT_EQ(model::WindowShowState(window), model::ShowState::Normal);
        EXPECT_TRUE(model::CallsOf("ShowWindowAsync").empty());
        EXPECT_EQ(hold.Held(0), 0);
        // A window came: the end of the span says nothing.
        EXPECT_FALSE(hold.Scan(now + 10000));
        DestroyWindow(window);
    }
    EXPECT_EQ(HoldLines(), Lines{});
}

TEST_F(Hold, TheSpanEndsTheHoldAndSaysWhenNoWindowCame) {
    TWindowHold hold(Stop->Get(), false);
    // The count taken before Add, so that the single extra handle the hold keeps can be seen.
    const std::size_t handles = model::OpenHandleCount();
    // The span begins between these two readings of the clock.
    const DWORD before = GetTickCount();
    ASSERT_TRUE(hold.Add(0, 7, 30, Process->Get(), Info.dwProcessId));
    const DWORD after = GetTickCount();
    // before + 29999 is certainly inside the span, which starts no earlier than before.
    EXPECT_TRUE(hold.Scan(before + 29999));
    EXPECT_EQ(hold.Running(), 1);
    EXPECT_EQ(model::OpenHandleCount(), handles + 1) << "the hold keeps the program's id its own";
    // after + 30000 is at or past the end whenever the span began. The hold then stops, gives its
    // handle back and logs that no window came within the 30 s.
    EXPECT_FALSE(hold.Scan(after + 30000));
    EXPECT_EQ(hold.Running(), 0);
    EXPECT_EQ(model::OpenHandleCount(), handles) << "an ended hold lets the program's handle go";
    // A window after the span is not touched.
    const HWND late = ProgramWindow(Info.dwProcessId);
    // A window that appears after the span is left Normal.
    hold.Scan(after + 30100);
    EXPECT_EQ(model::WindowShowState(late), model::ShowState::Normal);
    EXPECT_EQ(HoldLines(), Lines{"Launcher: Task->HoldShowWindow: no window within 30 s"});
}

// A started program that ends takes its windows with it: once nothing it started is left, the hold ends
// before its span does, and says so when no window came.
TEST_F(Hold, AProgramThatEndedWithAllItStartedEndsItsHold) {
    const struct {
        const char* Case;
        const char* CommandLine;
        bool Window;    // a window of the program is held first
        bool EndedHere; // the test ends the program after that
        bool Ends;
        Lines Said;
    } rows[] = {
        {"it still runs", "sleep 30", false, false, false, {}},
        {"it ended before any window",
         "true",
         false,
         false,
         true,
         {"Launcher: Task->HoldShowWindow: the program ended before any window"}},
        {"it ended after its window was held", "sleep 30", true, true, true, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Case);
        // Empties the log file for each row, so that HoldLines sees only that row's lines.
        std::ofstream(Folder / "Logs" / "Brantor.exe-2024.01.31.log", std::ios::trunc);
        const PROCESS_INFORMATION info = StartedProgram(row.CommandLine);
        ASSERT_NE(info.hProcess, nullptr);
        THandleGuard process(info.hProcess);
        TWindowHold hold(Stop->Get(), false);
        // A 30 s span: ending because the program ended is seen at now + 100, long before the span
        // runs out.
        ASSERT_TRUE(hold.Add(0, 7, 30, process.Get(), info.dwProcessId));
        const DWORD now = GetTickCount();
        const HWND window = row.Window ? ProgramWindow(info.dwProcessId) : nullptr;
        hold.Scan(now);
        if (row.EndedHere)
            TerminateProcess(process.Get(), 1);
        // When the program is meant to end, this waits up to 5 s for it. The 200 ms wait in the
        // other case only gives a program that keeps running time to show it has not ended.
        WaitForSingleObject(process.Get(), row.Ends ? 5000 : 200);
        EXPECT_EQ(hold.Scan(now + 100), !row.Ends);
        EXPECT_EQ(hold.Running(), row.Ends ? 0 : 1);
        EXPECT_EQ(hold.Held(0), row.Window ? 1 : 0);
        // A window held before the end means no "ended before any window" line, only the held line
        // for that program's pid.
        EXPECT_EQ(HoldLines(), row.Window ? Lines{HeldLine(7, "Mail client", info.dwProcessId)} : row.Said);
        if (window != nullptr)
            DestroyWindow(window);
        TerminateProcess(process.Get(), 1);
        WaitForSingleObject(process.Get(), 5000);
    }
}

// The host's own view, apart from the process list under test: the process whose arguments are these (0
// when none is), and a process's parent.
DWORD HostProcessWithArguments(const std::string& arguments) {
    // Reads each /proc entry's cmdline, whose arguments are NUL-separated, and compares the whole
    // byte string. The id is parsed only for the entry that matches, so an empty match on a
    // non-process entry cannot happen with the arguments used here.
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream file(entry.path() / "cmdline", std::ios::binary);
        if (std::string(std::istreambuf_iterator<char>(file), {}) == arguments)
            return static_cast<DWORD>(std::stoul(entry.path().filename().string()));
    }
    return 0;
}

DWORD HostParentOf(DWORD processId) {
    std::ifstream file("/proc/" + std::to_string(processId) + "/stat");
    const std::string stat(std::istreambuf_iterator<char>(file), {});
    // In stat the command name is in parentheses and may itself contain ')'. Searching from the
    // end and skipping ") X " lands on the parent id field, and stoul stops at the space after it.
    const std::size_t close = stat.rfind(')');
    return close == std::string::npos ? 0 : static_cast<DWORD>(std::stoul(stat.substr(close + 4)));
}

// An updater starts the real program and ends at once; the host then hands the program to another parent,
// but Windows keeps listing it with the updater's id, through which the hold follows it.
TEST_F(Hold, AWindowOfAProgramStartedThroughAParentThatEndedIsHeld) {
    // The fractional seconds carry this test process's id, for example "30.04321" for id 4321, so
    // that only this test's sleep matches.
    const std::string seconds = Joined({"30.0", GetCurrentProcessId()});
    // BRANTOR_STARTER is a program supplied by the build; its path is quoted in case it contains
    // spaces.
    const PROCESS_INFORMATION info = StartedProgram(Joined({"\"", BRANTOR_STARTER, "\" sleep ", seconds}));
    ASSERT_NE(info.hProcess, nullptr);
    THandleGuard starter(info.hProcess);
    TWindowHold hold(Stop->Get(), false);
    ASSERT_TRUE(hold.Add(0, 7, 10, starter.Get(), info.dwProcessId));
    // The starter has to end first, so that the program it started loses its parent.
    ASSERT_EQ(WaitForSingleObject(starter.Get(), 5000), WAIT_OBJECT_0);
    const DWORD program = HostProcessWithArguments("sleep" + std::string(1, '\0') + seconds + '\0');
    ASSERT_NE(program, 0u);
    // Kills the found program on every way out of the test, including a failed ASSERT.
    TScopeExit end([program] { kill(static_cast<pid_t>(program), SIGKILL); });
    // A precondition rather than a check of the hold: the host has to have given the program a new
    // parent, or the case is not the one meant.
    ASSERT_NE(HostParentOf(program), info.dwProcessId) << "the host has not handed it to another parent";
    const HWND window = ProgramWindow(program);
    // The window belongs to a process whose listed parent is the starter's id, which is how the
    // tree reaches it.
    EXPECT_TRUE(hold.Scan(GetTickCount()));
    EXPECT_EQ(model::WindowShowState(window), model::ShowState::Minimized);
    EXPECT_EQ(HoldLines(), Lines{HeldLine(7, "Mail client", program)});
    DestroyWindow(window);
}

TEST_F(Hold, TheTipCountsTheWindowsOfTheHoldsThatStillRun) {
    const PROCESS_INFORMATION other = StartedProgram("sleep 30");
    ASSERT_NE(other.hProcess, nullptr);
    THandleGuard otherProcess(other.hProcess);
    TWindowHold hold(Stop->Get(), false);
    ASSERT_TRUE(hold.Add(0, 7, 30, Process->Get(), Info.dwProcessId));
    // Task 1 has a 10 s span, task 0 a 30 s span. At now + 10500 only task 0 is still running.
    ASSERT_TRUE(hold.Add(1, 7, 10, otherProcess.Get(), other.dwProcessId));
    const HWND windows[] = {ProgramWindow(Info.dwProcessId, "Mail"), ProgramWindow(Info.dwProcessId, "Inbox"),
                            ProgramWindow(other.dwProcessId, "Chat")};
    const DWORD now = GetTickCount();
    hold.Scan(now);
    // One program, two windows: the tip says windows.
    EXPECT_EQ(hold.Running(), 2);
    EXPECT_EQ(hold.HeldWindows(), 3);
    hold.Scan(now + 10500);
    EXPECT_EQ(hold.Running(), 1);
    // HeldWindows counts only holds that still run, so task 1's window leaves the total. Held(1)
    // still reports it.
    EXPECT_EQ(hold.HeldWindows(), 2);
    EXPECT_EQ(hold.Held(1), 1);
    for (HWND window : windows)
        DestroyWindow(window);
    TerminateProcess(otherProcess.Get(), 1);
    WaitForSingleObject(otherProcess.Get(), 5000);
}

TEST_F(Hold, ARefusedWindowIsLoggedOnceAndTheOthersAreStillHeld) {
    TWindowHold hold(Stop->Get(), false);
    ASSERT_TRUE(hold.Add(0, 7, 10, Process->Get(), Info.dwProcessId));
    const HWND refused = ProgramWindow(Info.dwProcessId, "Admin tool");
    const HWND alsoRefused = ProgramWindow(Info.dwProcessId, "Admin tool 2");
    // Both refused windows fail with ERROR_ACCESS_DENIED, whose code is 5.
    model::SetShowWindowError(refused, ERROR_ACCESS_DENIED);
    model::SetShowWindowError(alsoRefused, ERROR_ACCESS_DENIED);
    const DWORD now = GetTickCount();
    hold.Scan(now);
    const HWND window = ProgramWindow(Info.dwProcessId);
    hold.Scan(now + 50);
    hold.Scan(now + 100);
    EXPECT_EQ(model::WindowShowState(window), model::ShowState::Minimized);
    EXPECT_EQ(hold.Held(0), 1);
    const Lines lines = HoldLines();
    // Two lines only: one refusal, although both windows are refused across three Scans, and the
    // held line for the window that can be shown. The prefix matches both titles, so it does not
    // matter which refusal is logged.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("Launcher: Task->ShowWindow=7 cannot be held for window \"Admin tool", 0), 0u)
        << lines[0];
    EXPECT_NE(lines[0].find(Joined({"(pid ", Info.dwProcessId, "): error 5: "})), std::string::npos);
    EXPECT_EQ(lines[1], HeldLine(7));
}

TEST_F(Hold, AHundredWindowsAreEachHeldOnce) {
    TWindowHold hold(Stop->Get(), false);
    // State 2, so each of the hundred windows gets SW_SHOWMINNOACTIVE. The second Scan must not
    // repeat any call: exactly 100 in all.
    ASSERT_TRUE(hold.Add(0, 2, 10, Process->Get(), Info.dwProcessId));
    std::vector<HWND> windows;
    for (int i = 0; i < 100; ++i)
        windows.push_back(ProgramWindow(Info.dwProcessId));
    const DWORD now = GetTickCount();
    hold.Scan(now);
    hold.Scan(now + 50);
    for (HWND window : windows)
        EXPECT_EQ(model::WindowShowState(window), model::ShowState::Minimized);
    EXPECT_EQ(hold.Held(0), 100);
    EXPECT_EQ(model::CallsOf("ShowWindowAsync").size(), 100u);
}

TEST_F(Hold, AProgramThatEndedCannotBeFollowedAndNothingIsHeld) {
    TWindowHold hold(Stop->Get(), false);
    // With no process handle, Add fails, logs that the program cannot be followed, and starts
    // nothing.
    EXPECT_FALSE(hold.Add(0, 7, 10, nullptr, Info.dwProcessId));
    EXPECT_EQ(hold.Running(), 0);
    const Lines lines = HoldLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Launcher: Task->HoldShowWindow: the program cannot be followed (error ", 0),
              0u);
}

TEST_F(Hold, ItsThreadHoldsAWindowAsSoonAsItIsShownAndStopsAtTheStopSignal) {
    for (const bool raised : {true, false}) {
        // Both ways the thread can learn of a new window are covered: the WinEvent, and the poll
        // used where no event is raised.
        SCOPED_TRACE(raised ? "the event is raised" : "no event, as under Wine: the poll");
        model::SetWinEventsRaised(raised);
        // The stop event is manual-reset and was set by the previous round, so it has to be
        // cleared before the next hold starts.
        ResetEvent(Stop->Get());
        TWindowHold hold(Stop->Get());
        // Made hidden (style 0) before Add, so that the hold acts only when ShowWindow shows the
        // window.
        const HWND window = ProgramWindow(Info.dwProcessId, "Mail client", 0);
        ASSERT_TRUE(hold.Add(0, 7, 600, Process->Get(), Info.dwProcessId));
        ShowWindow(window, SW_SHOWNORMAL);
        // Waits up to 5 s, in 5 ms steps, for the hold's thread to minimize the window.
        for (int waited = 0; waited < 5000 && model::WindowShowState(window) != model::ShowState::Minimized;
             waited += 5)
            Sleep(5);
        EXPECT_EQ(model::WindowShowState(window), model::ShowState::Minimized);
        SetEvent(Stop->Get());
        hold.Finish();
        hold.Join();
        // The stop ends the thread but not the 600 s span, so the hold still counts as running.
        EXPECT_EQ(hold.Running(), 1);
        EXPECT_EQ(hold.Held(0), 1);
        DestroyWindow(window);
    }
}

// ---- the launcher around it --------------------------------------------------------------------------

// The id of the program the launcher has started, once it is there: by the model's own count, since a
// program an earlier test started may still run as this process's child.
DWORD StartedChild() {
    // Polls up to 500 times at 10 ms, about 5 s, and gives 0 when the model has started nothing.
    for (int attempt = 0; attempt < 500; ++attempt) {
        if (const std::vector<DWORD> started = model::StartedProcesses(); !started.empty())
            return started.front();
        Sleep(10);
    }
    return 0;
}

TEST_F(Windows, TheLauncherHoldsTheWindowShowsTheHoldInTheTipAndReportsTheCount) {
    // The span only has to outlast the test's making of the window, which under the sanitizers on a busy
    // machine took over 2 s; the run still ends with the program, after 5 s.
    Start("[Config]\nProtocol=1\nRunReport=1\n[App1]\nDisplayName=Mail\nCmdLine=sleep 5\nStartDelay=0\n"
          "ShowWindow=7\nHoldShowWindow=10\n");
    // The config starts "sleep 5" minimized with a 10 s hold and a run report.
    SignalReady();
    ASSERT_TRUE(WaitForLogLine("Launcher: Task->HoldShowWindow=10"));
    const DWORD child = StartedChild();
    ASSERT_NE(child, 0u);
    const HWND window = ProgramWindow(child);
    const std::string held =
        Joined({"Launcher: Task->ShowWindow=7 held for window \"Mail client\" (pid ", child, ")"});
    ASSERT_TRUE(WaitForLogLine(held));
    EXPECT_EQ(model::WindowShowState(window), model::ShowState::Minimized);
    // The tip is brought up to date every HoldTipPeriodMs.
    TRunState state = LauncherStatus().Snapshot();
    // Polls for up to 5 s until the published state shows a held window.
    for (int waited = 0; waited < 5000 && state.Holds == 0; waited += 10) {
        Sleep(10);
        state = LauncherStatus().Snapshot();
    }
    EXPECT_EQ(state.Phase, TRunPhase::Holding);
    EXPECT_EQ(TrayTipText(state, false, 0, 127), "Brantor - holding 1 window");
    ASSERT_TRUE(WaitForEnd());
    const Lines lines = LogLines();
    // The held line comes from the hold's thread, beside the launcher's own lines: only its place
    // between the hold's start and the end is fixed.
    const Lines expected = {"Launcher: Task->Execute->OK", "Launcher: Task->HoldShowWindow=10",
                            "Launcher: Task->WaitTimeout->0", "Launcher: finalized"};
    // Keeps only the launcher's four lines, so that their order is checked apart from the held
    // line, which is checked below.
    Lines seen;
    for (const std::string& line : lines)
        if (std::find(expected.begin(), expected.end(), line) != expected.end())
            seen.push_back(line);
    EXPECT_EQ(seen, expected);
    const auto at = [&lines](const std::string& line) { return std::find(lines.begin(), lines.end(), line); };
    EXPECT_EQ(std::count(lines.begin(), lines.end(), held), 1);
    EXPECT_LT(at("Launcher: Task->HoldShowWindow=10"), at(held));
    EXPECT_LT(at(held), at("Launcher: finalized"));
    std::ifstream report(Folder / "Logs" / "Brantor.exe-2024.01.31.runs.jsonl");
    std::string json((std::istreambuf_iterator<char>(report)), std::istreambuf_iterator<char>());
    // The run report carries the window count of the hold as "held".
    EXPECT_NE(json.find("\"retries\":0,\"held\":1}"), std::string::npos) << json;
}

// Restart starts a watched program again with the same settings: each start is held for the same span,
// with the same lines, and the report counts the windows of all of them.
TEST_F(Windows, EachRestartOfAWatchedProgramIsHeldLikeItsFirstStart) {
    // Stops the launcher and ends every program it started, even when an assertion fails halfway
    // through.
    TScopeExit endPrograms([] {
        if (LauncherThread != nullptr)
            StopLauncher();
        for (DWORD id : model::StartedProcesses())
            model::EndProcess(id, 0);
    });
    Start("[Config]\nProtocol=1\nRunReport=1\n[App1]\nDisplayName=Mail\nCmdLine=sleep 30\nStartDelay=0\n"
          "ShowWindow=7\nHoldShowWindow=10\nRestart=always\nRestartDelay=0\nRestartLimit=1\n");
    SignalReady();
    Lines held;
    // Each round waits until the model counts that many starts, holds the newest program's window,
    // and ends it with exit code 1. Restart=always with RestartLimit=1 allows exactly one restart,
    // and then the launcher gives up.
    for (std::size_t start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        for (int waited = 0; waited < 5000 && model::StartedProcesses().size() < start; waited += 10)
            Sleep(10);
        ASSERT_EQ(model::StartedProcesses().size(), start);
        const DWORD program = model::StartedProcesses().back();
        const HWND window = ProgramWindow(program);
        held.push_back(
            Joined({"Launcher: Task->ShowWindow=7 held for window \"Mail client\" (pid ", program, ")"}));
        ASSERT_TRUE(WaitForLogLine(held.back()));
        EXPECT_EQ(model::WindowShowState(window), model::ShowState::Minimized);
        DestroyWindow(window);
        ASSERT_TRUE(model::EndProcess(program, 1));
    }
    ASSERT_TRUE(WaitForEnd(15000));
    const Lines expected = {"Launcher: Task->Execute->OK",
                            "Launcher: Task->HoldShowWindow=10",
                            held[0],
                            "Launcher: Task->ended with 1 (0x00000001)",
                            "Launcher: Task->Restart in 0 s (1 of 1 this hour)",
                            "Launcher: Task->Execute->OK",
                            "Launcher: Task->HoldShowWindow=10",
                            held[1],
                            "Launcher: Task->ended with 1 (0x00000001)",
                            "Launcher: Task->Restart->given up after 1 restarts this hour",
                            "Launcher: finalized"};
    const Lines lines = LogLines();
    const auto first = std::find(lines.begin(), lines.end(), expected.front());
    Lines seen;
    // From the first Execute->OK on, empty lines and the task's Name= lines are skipped;
    // everything else has to match exactly.
    for (auto line = first; line != lines.end(); ++line)
        if (!line->empty() && line->rfind("Launcher: Task->Name=", 0) != 0)
            seen.push_back(*line);
    EXPECT_EQ(seen, expected);
    std::ifstream report(Folder / "Logs" / "Brantor.exe-2024.01.31.runs.jsonl");
    const std::string json((std::istreambuf_iterator<char>(report)), std::istreambuf_iterator<char>());
    // Both starts' windows are added up in the report: 1 + 1 gives 2.
    EXPECT_NE(json.find("\"held\":2"), std::string::npos) << json;
}

TEST_F(Windows, NothingToHoldIsLoggedOnceAndTheRunEndsAsWithoutTheKey) {
    // ShowWindow=1 has no hold command, so the key only produces one line: EnumWindows is never
    // called and the report gets no "held" field.
    Start("[Config]\nProtocol=1\nRunReport=1\n[App1]\nCmdLine=true\nStartDelay=0\nShowWindow=1\n"
          "HoldShowWindow=30\n");
    SignalReady();
    ASSERT_TRUE(WaitForEnd());
    const Lines lines = LogLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "Launcher: Task->HoldShowWindow: nothing to hold for ShowWindow=1"),
              1);
    EXPECT_FALSE(model::CallsOf("EnumWindows").size() > 0);
    std::ifstream report(Folder / "Logs" / "Brantor.exe-2024.01.31.runs.jsonl");
    std::string json((std::istreambuf_iterator<char>(report)), std::istreambuf_iterator<char>());
    EXPECT_EQ(json.find("\"held\""), std::string::npos) << json;
}

// A shell start is held only for a process the shell gives and whose id this Windows can tell.
TEST_F(Windows, AShellStartWithoutAProcessToFollowIsLoggedAsNotHeld) {
    const struct {
        const char* Case;
        const char* CmdLine;
        bool ShellGivesProcess;
        const char* Said;
    } rows[] = {
        {"the shell gives no process", "a.txt", false,
         "Launcher: Task->HoldShowWindow: the shell gives no process to follow, nothing is held"},
        {"no GetProcessId, as on Windows XP before its first service pack", "true", true,
         "Launcher: Task->HoldShowWindow: this Windows cannot name the shell's process (no GetProcessId), "
         "nothing can be held"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Case);
        // A fresh fixture for each row, since each row starts its own launcher run.
        TearDown();
        SetUp();
        model::SetShellExecuteProcess(row.ShellGivesProcess);
        // Applies to both rows. In the first the shell gives no process, so GetProcessId is never
        // needed. In the second a process is given but its id cannot be read.
        model::SetProcessIdExported(false);
        Start(Joined({"[Config]\nProtocol=1\n[App1]\nCmdLine=", row.CmdLine,
                      "\nUseShellExec=1\nStartDelay=0\nShowWindow=7\nHoldShowWindow=30\n"}));
        SignalReady();
        ASSERT_TRUE(WaitForEnd());
        const Lines lines = LogLines();
        const auto ok = std::find(lines.begin(), lines.end(), "Launcher: Task->UseShellExec->OK");
        ASSERT_NE(ok, lines.end());
        ASSERT_GE(lines.end() - ok, 3);
        // The two lines right after the shell start: the hold's own line and the reason nothing is
        // held.
        EXPECT_EQ(Lines(ok + 1, ok + 3), (Lines{"Launcher: Task->HoldShowWindow=30", row.Said}));
        EXPECT_TRUE(model::CallsOf("EnumWindows").empty());
        const std::vector<model::Call> calls = model::CallsOf("ShellExecuteExA");
        ASSERT_EQ(calls.size(), 1u);
        // The extended call asks for the process handle and no error UI even when no hold follows;
        // the model records the mask in Args[2].
        EXPECT_EQ(calls[0].Args[2], SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI);
    }
}

// Only a task that holds asks the shell for its process; every other shell start is the plain call.
TEST_F(Windows, OnlyAHeldShellStartAsksForItsProcess) {
    const struct {
        const char* Keys;
        const char* Call;
        int Show;
    } rows[] = {
        {"ShowWindow=7\nHoldShowWindow=30\n", "ShellExecuteExA", SW_SHOWMINNOACTIVE},
        {"ShowWindow=1\nHoldShowWindow=30\n", "ShellExecuteA", SW_SHOWNORMAL},
        {"ShowWindow=7\nHoldShowWindow=0\n", "ShellExecuteA", SW_SHOWMINNOACTIVE},
        {"ShowWindow=7\n", "ShellExecuteA", SW_SHOWMINNOACTIVE},
    };
    // Only ShowWindow=7 with a non-zero HoldShowWindow uses ShellExecuteExA. ShowWindow=1 has
    // nothing to hold and 0 turns the hold off. The show command passed is the same in both calls.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Keys);
        TearDown();
        SetUp();
        Start(std::string("[Config]\nProtocol=1\n[App1]\nCmdLine=a.txt\nUseShellExec=1\nStartDelay=0\n") +
              row.Keys);
        SignalReady();
        ASSERT_TRUE(WaitForEnd());
        const std::vector<model::Call> calls = model::CallsOf(row.Call);
        ASSERT_EQ(calls.size(), 1u);
        // Verb, file, parameters and directory as the model records them, with null arguments
        // written as "(null)".
        EXPECT_EQ(calls[0].Texts, (std::vector<std::string>{"open", "a.txt", "(null)", "(null)"}));
        EXPECT_EQ(calls[0].Args[1], row.Show);
        // Exactly one shell call is made, whichever function it is.
        EXPECT_EQ(model::CallsOf("ShellExecuteA").size() + model::CallsOf("ShellExecuteExA").size(), 1u);
    }
}

TEST_F(Windows, AShellStartIsHeldForTheProcessTheShellReports) {
    model::SetShellExecuteProcess(true);
    Start("[Config]\nProtocol=1\n[App1]\nCmdLine=sleep 5\nUseShellExec=1\nStartDelay=0\nShowWindow=7\n"
          "HoldShowWindow=30\n");
    SignalReady();
    ASSERT_TRUE(WaitForLogLine("Launcher: Task->HoldShowWindow=30"));
    const DWORD child = StartedChild();
    ASSERT_NE(child, 0u);
    const HWND window = ProgramWindow(child);
    ASSERT_TRUE(WaitForLogLine(
        Joined({"Launcher: Task->ShowWindow=7 held for window \"Mail client\" (pid ", child, ")"})));
    EXPECT_EQ(model::WindowShowState(window), model::ShowState::Minimized);
    // Stops the run once the window is held, without waiting out the 30 s span.
    SetEvent(StopEvent);
    ASSERT_TRUE(WaitForEnd());
}

// The shell's program ends at once: nothing is left to show a window, and the run ends long before the
// hold's 30 s would.
TEST_F(Windows, AShellStartWhoseProgramEndedEndsTheHold) {
    model::SetShellExecuteProcess(true);
    Start("[Config]\nProtocol=1\n[App1]\nCmdLine=true\nUseShellExec=1\nStartDelay=0\nShowWindow=7\n"
          "HoldShowWindow=30\n");
    SignalReady();
    // 20 s is below the 30 s span, so ending in time shows the hold ended with the program.
    ASSERT_TRUE(WaitForEnd(20000));
    const Lines lines = LogLines();
    const Lines last = {"Launcher: Task->HoldShowWindow: the program ended before any window",
                        "Launcher: finalized"};
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(Lines(lines.end() - 2, lines.end()), last);
    // The run ends by itself, not through the stop signal, so there is no aborted line.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Launcher: processing aborted!"), 0);
}

TEST_F(Windows, ExitEndsARunningHoldAtOnce) {
    // A 600 s hold on a hidden window of a program that sleeps 5 s.
    Start("[Config]\nProtocol=1\n[App1]\nCmdLine=sleep 5\nStartDelay=0\nShowWindow=0\nHoldShowWindow=600\n");
    SignalReady();
    ASSERT_TRUE(WaitForLogLine("Launcher: Task->HoldShowWindow=600"));
    // This line shows the launcher has reached the hold, so the stop signal arrives during it.
    ASSERT_TRUE(WaitForLogLine("Launcher: Task->WaitTimeout->0"));
    SetEvent(StopEvent);
    // The stop has to end the run within 5 s, far short of the 600 s span.
    ASSERT_TRUE(WaitForEnd(5000));
    const Lines lines = LogLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(Lines(lines.end() - 2, lines.end()),
              (Lines{"Launcher: processing aborted!", "Launcher: finalized"}));
}

} // namespace
