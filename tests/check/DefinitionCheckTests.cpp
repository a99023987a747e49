/*
 * Tests of the definition-file checker. Most fixture tests write a definition text into a fresh
 * temporary folder through Write, run CheckDefinitionFile on it and compare one view of the report
 * against exact expected strings: the warnings JSON, the earliest and latest start of each task,
 * the text or JSON report, or the exit code. One test holds the checker to the launcher's own
 * loader, TStartupTaskList, so both must agree on which sections are tasks. Others drive the
 * command line through RunCheck or read the shipped worked example from the test data folder. The
 * processor script set by model::SetProcessorScript is shared state, so it is reset before and
 * after the tests that change it.
 */
#include "check/DefinitionCheck.h"
#include "config/Format.h"
#include "log/RunReport.h"

#include "model.h"
#include "support/TempFolder.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace std::string_literals;

namespace {

const std::string DataFolder = BRANTOR_TEST_DATA;

// Writes each definition into a fresh folder; "%FOLDER%" in a text stands for that folder, where a program
// "a b/tool.exe" exists.
class DefinitionCheck : public ::testing::Test {
protected:
    // Runs before each TEST_F, so every row of every table sees the same folder layout and a reset
    // model.
    void SetUp() override {
        // The free-core test installs its own processor script; resetting here keeps a script from
        // an earlier test from changing core counts in this one.
        model::Reset();
        // Creates Folder itself as well as "a b" beneath it; the blank in "a b" is what the
        // unquoted-path warning in the "programs and folders" rows depends on.
        std::filesystem::create_directories(Folder / "a b");
        // The temporary stream is flushed and closed at the end of this statement, so tool.exe
        // exists with content before any check looks for it.
        std::ofstream(Folder / "a b" / "tool.exe") << "program";
    }
    // Every call overwrites the same test.sdf, so a test that calls Write twice has only the
    // second text on disk.
    std::string Write(std::string text) {
        // The search restarts at the front after each replacement; 8 is the length of "%FOLDER%".
        for (std::size_t at; (at = text.find("%FOLDER%")) != std::string::npos;)
            text.replace(at, 8, Folder.string());
        const std::string path = (Folder / "test.sdf").string();
        // Binary mode writes "\n" as a single byte and keeps embedded zero bytes, so the
        // byte-order-mark, UTF-16 and zero-byte rows reach the checker exactly as written and
        // their line numbers stay as counted.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // Declared before Folder on purpose: members are built in declaration order, so Root exists
    // before Folder reads Root.HostRoot.
    TempFolder Root;
    const std::filesystem::path Folder{Root.HostRoot};
};

// One row of WarningCases: a label for SCOPED_TRACE, the file text, and the warnings JSON the
// checker must produce for it.
struct WarningCase {
    const char* Name;
    std::string Text;
    // Compared as an exact string, so the order of warnings matters; "[]" means no finding, and
    // "%FOLDER%" is replaced here just as in Text.
    std::string Warnings; // as WarningsJson writes them
};

const WarningCase
    WarningCases
        [] =
            {
                {"a clean file", "[Config]\nInitialDelay=5\n[App1]\nCmdLine=x.exe\nStartDelay=0\n", "[]"},
                {"a number with a unit", "[App1]\nCmdLine=x\nStartDelay=10 s\n",
                 R"j([{"line":3,"section":"App1","key":"StartDelay","message":"StartDelay \"10 s\" is no whole number: the default, 60, applies"}])j"},
                {"an empty flag", "[config]\nprotocol=\n",
                 R"j([{"line":0,"section":"","key":"","message":"the file holds no task: the launcher starts nothing"},{"line":2,"section":"config","key":"protocol","message":"Protocol is empty: the default, false, applies (write 1 for true, 0 for false)"}])j"},
                {"an empty section ends the tasks", "[App1]\nCmdLine=a\n[App2]\n\n[App3]\nCmdLine=c\n",
                 R"j([{"line":3,"section":"App2","key":"","message":"section [App2] is empty, so it does not exist and the tasks end before it"},)j"
                 R"j({"line":5,"section":"App3","key":"","message":"section [App3] is never read: the tasks end at [App1] because [App2] is empty"}])j"},
                {"without App1 no task is read", "[App2]\nCmdLine=b\n",
                 R"j([{"line":0,"section":"","key":"","message":"the file holds no task: the launcher starts nothing"},{"line":1,"section":"App2","key":"","message":"section [App2] is never read: no task is read because [App1] does not exist"}])j"},
                {"gate values that cannot work",
                 "[App1]\nCmdLine=true\nStartDelay=0\nWaitForPort=server\nWaitForIdle=100\nOnGateTimeout=2\n",
                 R"j([{"line":4,"section":"App1","key":"WaitForPort","message":"WaitForPort has no port in \"server\": write <host>:<port>: the gate counts as open"},)j"
                 R"j({"line":5,"section":"App1","key":"WaitForIdle","message":"WaitForIdle 100 is no percent from 1 to 99: the gate counts as open"},)j"
                 R"j({"line":6,"section":"App1","key":"OnGateTimeout","message":"OnGateTimeout 2 is neither 0 nor 1: the task starts at the limit"}])j"},
                {"SkipIfRunning=1 on a shell task, and gates with no time",
                 "[App1]\nCmdLine=a.txt\nUseShellExec=1\nStartDelay=0\nSkipIfRunning=1\nWaitForTray="
                 "1\nGateTimeout=0\n",
                 R"j([{"line":5,"section":"App1","key":"SkipIfRunning","message":"SkipIfRunning=1 means the program of CmdLine, which the shell chooses for a UseShellExec task: name the program's file instead"},)j"
                 R"j({"line":7,"section":"App1","key":"GateTimeout","message":"GateTimeout 0 lets the WaitFor keys check only once: the task does not wait"}])j"},
                {"ports at the edges of the range",
                 "[App1]\nCmdLine=a\nStartDelay=0\nWaitForPort=db:0\n"
                 "[App2]\nCmdLine=a\nStartDelay=0\nWaitForPort=db:1\n"
                 "[App3]\nCmdLine=a\nStartDelay=0\nWaitForPort=db:65535\n"
                 "[App4]\nCmdLine=a\nStartDelay=0\nWaitForPort=db:65536\n",
                 R"j([{"line":4,"section":"App1","key":"WaitForPort","message":"WaitForPort has the port \"0\" is no number from 1 to 65535: the gate counts as open"},)j"
                 R"j({"line":16,"section":"App4","key":"WaitForPort","message":"WaitForPort has the port \"65536\" is no number from 1 to 65535: the gate counts as open"}])j"},
                {"HoldShowWindow with nothing to hold, a hidden hold, and spans outside 0..600",
                 "[App1]\nCmdLine=true\nHoldShowWindow=30\n"
                 "[App2]\nCmdLine=true\nShowWindow=0\nHoldShowWindow=-5\n"
                 "[App3]\nCmdLine=true\nShowWindow=0\nHoldShowWindow=10\n"
                 "[App4]\nCmdLine=true\nShowWindow=7\nHoldShowWindow=900\n"
                 "[App5]\nCmdLine=true\nShowWindow=4\nHoldShowWindow=0\n",
                 R"j([{"line":3,"section":"App1","key":"HoldShowWindow","message":"HoldShowWindow with ShowWindow=1 has nothing to hold: only ShowWindow 0, 2, 3, 6 and 7 differ from a plain start"},)j"
                 R"j({"line":7,"section":"App2","key":"HoldShowWindow","message":"HoldShowWindow -5 lies outside 0..600: below 0 nothing is held, above 600 the windows are held for 600 s"},)j"
                 R"j({"line":11,"section":"App3","key":"HoldShowWindow","message":"HoldShowWindow with ShowWindow=0 hides the program's windows: a program without its own tray icon can then only be ended from Task Manager"},)j"
                 R"j({"line":15,"section":"App4","key":"HoldShowWindow","message":"HoldShowWindow 900 lies outside 0..600: below 0 nothing is held, above 600 the windows are held for 600 s"}])j"},
                {"good gate values",
                 "[App1]\nCmdLine=true\nStartDelay=0\nWaitForPort=db:5432\nWaitForIdle=30\nSkipIfRunning=1\n",
                 "[]"},
                {"an empty file", "",
                 R"j([{"line":0,"section":"","key":"","message":"the file holds no task: the launcher starts nothing"}])j"},
                {"a repeated empty section hides the first", "[App1]\nCmdLine=a\n[app1]\n",
                 R"j([{"line":0,"section":"","key":"","message":"the file holds no task: the launcher starts nothing"},{"line":1,"section":"App1","key":"","message":"section [App1] is hidden by the later [app1] at line 3, which is empty: only the last section of a name is read"},)j"
                 R"j({"line":3,"section":"app1","key":"","message":"section [app1] is empty, so it does not exist and the tasks end before it"}])j"},
                {"a header with a comment behind it", "[App1]\nCmdLine=a\n[App2] ; second\nCmdLine=b\n",
                 R"j([{"line":2,"section":"App1","key":"CmdLine","message":"CmdLine is set again at line 4: only the last value is read"},)j"
                 R"j({"line":3,"section":"App1","key":"","message":"\"[App2] ; second\" is no section header because it does not end with \"]\"; it is a line of [App1]"}])j"},
                {"lines before the first header", "InitialDelay=5\n[Config ; x\n[App1]\nCmdLine=a\n",
                 R"j([{"line":1,"section":"","key":"","message":"this line lies before the first section header and is not read"},)j"
                 R"j({"line":2,"section":"","key":"","message":"\"[Config ; x\" is no section header because it does not end with \"]\"; it lies before the first header and is not read"}])j"},
                {"a misspelled key", "[App1]\nCmdLne=a\n",
                 R"j([{"line":1,"section":"App1","key":"CmdLine","message":"CmdLine is empty: starting this task fails"},)j"
                 R"j({"line":2,"section":"App1","key":"CmdLne","message":"the key \"CmdLne\" is not read in [App1]; did you mean CmdLine?"}])j"},
                {"keys in the other section", "[Config]\nStartDelay=5\n[App1]\nCmdLine=a\ninitialdelay=5\n",
                 R"j([{"line":2,"section":"Config","key":"StartDelay","message":"the key \"StartDelay\" is not read in [Config]; StartDelay belongs in a task's section [App1], [App2], ..."},)j"
                 R"j({"line":5,"section":"App1","key":"initialdelay","message":"the key \"initialdelay\" is not read in [App1]; InitialDelay belongs in [Config]"}])j"},
                {"a line without equals", "[App1]\nCmdLine=a\n# note\n",
                 R"j([{"line":3,"section":"App1","key":"","message":"this line holds no \"=\" and is not read"}])j"},
                {"a section the launcher does not read", "[Apps]\nCmdLine=a\n[App01]\nCmdLine=b\n",
                 R"j([{"line":0,"section":"","key":"","message":"the file holds no task: the launcher starts nothing"},{"line":1,"section":"Apps","key":"","message":"section [Apps] is not read: the launcher reads [Config] and the tasks [App1], [App2], ..."},)j"
                 R"j({"line":3,"section":"App01","key":"","message":"section [App01] is not read: the launcher reads [Config] and the tasks [App1], [App2], ...; did you mean [App1]?"}])j"},
                {"values outside the maps",
                 "[App1]\nCmdLine=a\nShowWindow=-1\nPriority=257\n[App2]\nCmdLine=b\nPriority=9\n",
                 R"j([{"line":3,"section":"App1","key":"ShowWindow","message":"ShowWindow -1 is no show state from 0 to 10: SW_SHOWNORMAL is used"},)j"
                 R"j({"line":4,"section":"App1","key":"Priority","message":"Priority 257 counts as 1: only its low 8 bits are used"},)j"
                 R"j({"line":7,"section":"App2","key":"Priority","message":"Priority 9 selects no priority class (1 to 6): the system chooses"}])j"},
                {"waits too long for 32-bit milliseconds",
                 "[Config]\nInitialDelay=4294968\n[App1]\nCmdLine=a\nStartDelay=4294967\nWaitTimeout="
                 "5000000\n",
                 R"j([{"line":2,"section":"Config","key":"InitialDelay","message":"InitialDelay 4294968 s is too long for the launcher's wait (at most 4294967 s): the wait gives up early and no task starts"},)j"
                 R"j({"line":6,"section":"App1","key":"WaitTimeout","message":"WaitTimeout 5000000 s is too long for the launcher's wait (at most 4294967 s): it waits 4294967294 ms, about 49.7 days"}])j"},
                {"a shell start that waits until Exit",
                 "[App1]\nCmdLine=a.txt\nUseShellExec=1\nWaitTimeout=-1\n",
                 R"j([{"line":4,"section":"App1","key":"WaitTimeout","message":"with UseShellExec a negative WaitTimeout waits until Exit: no later task starts"}])j"},
                {"a byte-order mark", "\xEF\xBB\xBF[Config]\nInitialDelay=5\n[App1]\nCmdLine=a\n",
                 R"j([{"line":1,"section":"","key":"","message":"the file begins with a UTF-8 byte-order mark, which the launcher reads as the first characters of line 1: that line is no section header; save the file as ANSI text"},)j"
                 R"j({"line":2,"section":"","key":"","message":"this line lies before the first section header and is not read"}])j"},
                {"sixteen-bit text", "\xFF\xFE[\0A\0p\0p\0"s,
                 R"j([{"line":1,"section":"","key":"","message":"the file is saved as UTF-16: the launcher reads no section from it; save it as ANSI text"}])j"},
                {"a zero byte", "[App1]\r\nCmdLine=a\r\n\0[App2]\r\nCmdLine=b\r\n"s,
                 R"j([{"line":3,"section":"","key":"","message":"a 0 byte ends the text at line 3: the launcher reads nothing from there on"}])j"},
                {"sixteen-bit text without a byte-order mark", "[\0A\0p\0p\0\x31\0]\0\r\0\n\0"s,
                 R"j([{"line":1,"section":"","key":"","message":"the file is saved as UTF-16: the launcher reads no section from it; save it as ANSI text"}])j"},
                {"a 0 byte near the start of ANSI text", "x\0[App1]\r\nCmdLine=a\r\n"s,
                 R"j([{"line":0,"section":"","key":"","message":"the file holds no task: the launcher starts nothing"},)j"
                 R"j({"line":1,"section":"","key":"","message":"a 0 byte ends the text at line 1: the launcher reads nothing from there on"},)j"
                 R"j({"line":1,"section":"","key":"","message":"this line lies before the first section header and is not read"}])j"},
                {"decimal numbers beyond 32 bits",
                 "[Config]\nInitialDelay=2147483648\n[App1]\nCmdLine=a\nStartDelay=-99999999999\n",
                 R"j([{"line":2,"section":"Config","key":"InitialDelay","message":"InitialDelay \"2147483648\" is outside -2147483648..2147483647: the default, 0, applies"},)j"
                 R"j({"line":5,"section":"App1","key":"StartDelay","message":"StartDelay \"-99999999999\" is outside -2147483648..2147483647: the default, 60, applies"}])j"},
                {"a comment after a value",
                 "[App1]\nCmdLine=notepad.exe ; my editor\nStartDelay=5 ;seconds\nDisplayName=a;b\n",
                 R"j([{"line":2,"section":"App1","key":"CmdLine","message":"CmdLine \"notepad.exe ; my editor\" keeps \"; my editor\" as part of its value: comments stand on lines of their own"},)j"
                 R"j({"line":3,"section":"App1","key":"StartDelay","message":"StartDelay \"5 ;seconds\" is no whole number: the default, 60, applies; comments stand on lines of their own"}])j"},
                {"misspelt section names",
                 "[Confg]\nInitialDelay=5\n[App1]\nCmdLine=a\n[Ap2]\nCmdLine=b\n[App03]\nCmdLine=c\n[Tools]"
                 "\nx=1\n",
                 R"j([{"line":1,"section":"Confg","key":"","message":"section [Confg] is not read: the launcher reads [Config] and the tasks [App1], [App2], ...; did you mean [Config]?"},)j"
                 R"j({"line":5,"section":"Ap2","key":"","message":"section [Ap2] is not read: the launcher reads [Config] and the tasks [App1], [App2], ...; did you mean [App2]?"},)j"
                 R"j({"line":7,"section":"App03","key":"","message":"section [App03] is not read: the launcher reads [Config] and the tasks [App1], [App2], ...; did you mean [App3]?"},)j"
                 R"j({"line":9,"section":"Tools","key":"","message":"section [Tools] is not read: the launcher reads [Config] and the tasks [App1], [App2], ..."}])j"},
                {"Restart values that cannot work",
                 "[App1]\nCmdLine=true\nRestart=yes\n[App2]\nCmdLine=a.txt\nUseShellExec=1\nRestart=always\n"
                 "[App3]\nCmdLine=true\nRestart=on-failure\nWaitTimeout=5\nRestartDelay=-1\n"
                 "[App4]\nCmdLine=true\nRestart=No\nWaitTimeout=5\nRestartLimit=-1\n",
                 R"j([{"line":3,"section":"App1","key":"Restart","message":"Restart \"yes\" names no rule (no, on-failure, always): the program is not watched"},)j"
                 R"j({"line":7,"section":"App2","key":"Restart","message":"Restart needs a program Brantor starts itself: with UseShellExec=1 it does nothing"},)j"
                 R"j({"line":11,"section":"App3","key":"WaitTimeout","message":"WaitTimeout does nothing with Restart: the watch waits for the program's end"},)j"
                 R"j({"line":12,"section":"App3","key":"RestartDelay","message":"RestartDelay -1 is below 0: a restart comes at once"}])j"},
                {"programs and folders that exist",
                 "[App1]\nCmdLine=%FOLDER%/a b/tool /x\nWorkingDir=%FOLDER%\n[App2]\nCmdLine=\"%FOLDER%/a "
                 "b/tool.exe\"\n"
                 "[App3]\nCmdLine=%FOLDER%/a "
                 "b\nUseShellExec=1\n[App4]\nCmdLine=C:\\Tools\\x.exe\nWorkingDir=relative\n",
                 // Found, but only because no file lies where Windows looks first.
                 R"j([{"line":2,"section":"App1","key":"CmdLine","message":"the program's path \"%FOLDER%/a b/tool\" has blanks and no quotes: Windows tries \"%FOLDER%/a.exe\" first, and a file planted there would run instead; quote it"}])j"},
                {"programs and folders that do not exist",
                 "[App1]\nCmdLine=%FOLDER%/none.exe "
                 "/x\nWorkingDir=%FOLDER%/none\n[App2]\nCmdLine=%FOLDER%/none.txt\n"
                 "UseShellExec=1\n[App3]\nCmdLine=/\nEnabled=0\n",
                 R"j([{"line":2,"section":"App1","key":"CmdLine","message":"the program \"%FOLDER%/none.exe\" does not exist"},)j"
                 R"j({"line":3,"section":"App1","key":"WorkingDir","message":"the working folder \"%FOLDER%/none\" does not exist"},)j"
                 R"j({"line":5,"section":"App2","key":"CmdLine","message":"\"%FOLDER%/none.txt\" does not exist"}])j"},
};

// A single test walks the whole table; SCOPED_TRACE puts the row's name on every failure it
// reports.
TEST_F(DefinitionCheck, WarnsWhereTheFileIsReadOtherwiseThanItLooks) {
    for (const WarningCase& row : WarningCases) {
        SCOPED_TRACE(row.Name);
        // ASSERT rather than EXPECT: an opening error means the file was never read, so the
        // remaining checks of that row and the rows after it would say nothing.
        const TCheckReport report = CheckDefinitionFile(Write(row.Text));
        ASSERT_EQ(report.Error, "");
        std::string expected = row.Warnings;
        // Messages that quote a program path or folder name the folder of this run, so the
        // expected JSON receives the same substitution as the file text.
        for (std::size_t at; (at = expected.find("%FOLDER%")) != std::string::npos;)
            expected.replace(at, 8, Folder.string());
        EXPECT_EQ(WarningsJson(report), expected);
        // Warnings alone give exit code 1 and a clean file gives 0; code 2 is reserved for files
        // that cannot be read, as the later tests show.
        EXPECT_EQ(ExitCodeOf(report), row.Warnings == "[]" ? 0 : 1);
    }
}

// The checker never crashes on what the loader accepts, and shows exactly the tasks the launcher loads:
// headers that come close to a task's name, each behind a first task.
TEST_F(DefinitionCheck, ShowsTheTasksTheLauncherLoadsWhateverTheirHeaders) {
    // Loaded tells whether the launcher takes the header as a second task after [App1].
    struct Row {
        const char* Header;
        bool Loaded; // as the second task
    };
    // Only case variants of App2 load. Leading zeros, signs, blanks, tabs, suffixes and a missing
    // number do not. The last two rows are 2^32 + 2 and 2^64 + 2, which would become 2 if the
    // number were parsed into a 32- or 64-bit integer that wraps.
    const Row rows[] = {
        {"App2", true},
        {"app2", true},
        {"APP2", true},
        {"App02", false},
        {"App002", false},
        {"App+2", false},
        {"App 2", false},
        {"App2x", false},
        {"App", false},
        {"App0", false},
        {"App-2", false},
        {"Ap2", false},
        {"App2.0", false},
        {"App\t2", false},
        // a number that would wrap to 2 in 32 or 64 bits
        {"App4294967298", false},
        {"App18446744073709551618", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Header);
        const std::string path =
            Write("[App1]\nCmdLine=first\n[" + std::string(row.Header) + "]\nCmdLine=second\n");
        // The launcher's loader is the reference: whatever it loads is what the checker must list.
        const TStartupTaskList list(path);
        // Pins the row's Loaded value, so a change in the loader shows up here rather than only as
        // a mismatch with the checker.
        EXPECT_EQ(list.TaskCount(), row.Loaded ? 2 : 1);
        const TCheckReport report = CheckDefinitionFile(path);
        // ASSERT so that the indexing into report.Tasks below stays in range.
        ASSERT_EQ(report.Tasks.size(), static_cast<std::size_t>(list.TaskCount()));
        for (std::int32_t index = 0; index < list.TaskCount(); ++index) {
            EXPECT_EQ(report.Tasks[index].Task.CmdLine, list.Tasks(index)->CmdLine);
            EXPECT_EQ(report.Tasks[index].Line, 1 + 2 * index) << "the section header's line";
        }
        // Scans for a line-3 warning that says either "not read" or "never read", the two wordings
        // the checker uses for sections the loader skips.
        bool toldNotRead = false;
        for (const TCheckWarning& warning : report.Warnings)
            toldNotRead = toldNotRead ||
                          (warning.Line == 3 && (warning.Message.find("not read") != std::string::npos ||
                                                 warning.Message.find("never read") != std::string::npos));
        // Such a warning is required exactly when the loader dropped the second section, and
        // forbidden when it loaded it.
        EXPECT_EQ(toldNotRead, list.TaskCount() < 2) << "as the loader reads it: " << WarningsJson(report);
    }
}

TEST_F(DefinitionCheck, PlacesEachTaskInTime) {
    // A row pairs a definition text with the expected timeline, one entry per task.
    struct Row {
        const char* Name;
        const char* Text;
        // Times are seconds from the launcher's start; "skipped" marks a disabled task and "never"
        // a task that cannot start at all.
        const char* Starts; // earliest..latest per task; "-" for no bound
    };
    // Traces: InitialDelay 5 + StartDelay 10 = 15, then the default StartDelay 60 gives 75. A
    // process wait of 30 may end at once, giving 60..90, but a shell start always waits its full
    // 30, giving 90..90. StartDelay -5 counts as 0, and WaitTimeout -1 leaves no latest bound. A
    // 30 s gate after StartDelay 5 gives 5..35, and tasks after an unlimited gate inherit the open
    // bound. 4294967 s is the launcher's longest wait, as the warnings say.
    const Row rows[] = {
        {"delays add up", "[Config]\nInitialDelay=5\n[App1]\nCmdLine=a\nStartDelay=10\n[App2]\nCmdLine=b\n",
         "15..15 75..75"},
        {"a process wait widens the latest start",
         "[App1]\nCmdLine=a\nStartDelay=0\nWaitTimeout=30\n[App2]\nCmdLine=b\n", "0..0 60..90"},
        {"a shell start waits in full",
         "[App1]\nCmdLine=a\nStartDelay=0\nWaitTimeout=30\nUseShellExec=1\n[App2]\nCmdLine=b\n",
         "0..0 90..90"},
        {"a process without limit", "[App1]\nCmdLine=a\nStartDelay=-5\nWaitTimeout=-1\n[App2]\nCmdLine=b\n",
         "0..0 60..-"},
        {"a disabled task takes no time", "[App1]\nCmdLine=a\nEnabled=0\n[App2]\nCmdLine=b\nStartDelay=1\n",
         "skipped 1..1"},
        {"nothing after an endless shell wait",
         "[App1]\nCmdLine=a\nStartDelay=0\nWaitTimeout=-1\nUseShellExec=1\n[App2]\nCmdLine=b\n",
         "0..0 never"},
        {"a wait too long for the launcher is cut to the longest",
         "[App1]\nCmdLine=a\nStartDelay=0\nWaitTimeout=5000000\n[App2]\nCmdLine=b\nStartDelay=0\n",
         "0..0 0..4294967"},
        {"gates hold a task up to their limit, or without one",
         "[App1]\nCmdLine=a\nStartDelay=5\nWaitForNetwork=1\nGateTimeout=30\n[App2]\nCmdLine=b\nStartDelay="
         "0\n"
         "WaitForTray=1\nGateTimeout=-1\n[App3]\nCmdLine=c\nStartDelay=0\n",
         "5..35 5..- 5..-"},
        {"a start delay too long for the launcher drops its task after the longest wait",
         "[App1]\nCmdLine=a\nStartDelay=4294968\n[App2]\nCmdLine=b\nStartDelay=0\n",
         "never 4294967..4294967"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        const TCheckReport report = CheckDefinitionFile(Write(row.Text));
        std::string starts;
        // Builds one space-separated entry per task in report order, so the string matches Starts
        // only when the count and order of tasks are right.
        for (const TCheckedTask& task : report.Tasks) {
            starts += starts.empty() ? "" : " ";
            // Tested first: a disabled task reads "skipped" whatever its computed times are.
            if (!task.Task.Enabled)
                starts += "skipped";
            else if (!task.EarliestStart)
                starts += "never";
            else
                starts += std::to_string(*task.EarliestStart) + ".." +
                          (task.LatestStart ? std::to_string(*task.LatestStart) : "-");
        }
        EXPECT_EQ(starts, row.Starts);
    }
}

// Checks the "Settings" block of the text report both against exact text and against the key
// table, so a new [Config] key must appear in the report.
TEST_F(DefinitionCheck, TextReportListsEverySettingOfTheKeyTable) {
    const std::string text = FormatReport(CheckDefinitionFile(
        Write("[Config]\nInitialDelay=20\nProtocol=1\nNotifyFailures=1\n[App1]\nCmdLine=a\n")));
    // The block runs from its "Settings" line to the first blank line after it.
    const std::size_t begin = text.find("Settings\n");
    ASSERT_NE(begin, std::string::npos) << text;
    // If no blank line follows, find yields npos and substr keeps the rest of the text, so a
    // missing terminator fails the exact comparison rather than throwing.
    const std::string block = text.substr(begin, text.find("\n\n", begin) - begin);
    // Keys absent from the file show their defaults, such as PausedOnStart off and WaitForFreeCore
    // 0.
    EXPECT_EQ(block, "Settings\n"
                     "  InitialDelay    20 s\n"
                     "  Protocol        on\n"
                     "  PausedOnStart   off\n"
                     "  NotifyFailures  on\n"
                     "  RunReport       off\n"
                     "  WaitForFreeCore 0 (no wait)\n"
                     "  Measure         0 (not measured)");
    // A key added to [Config] shows up here without a change to the report.
    for (const TDefinitionKey& key : DefinitionKeys)
        if (key.Section == TKeySection::Config) {
            // The leading newline with two blanks and the trailing blank match the key only as a
            // whole name at the start of a line, not inside a longer name.
            EXPECT_NE(block.find(std::string("\n  ") + key.Name + " "), std::string::npos) << key.Name;
        }
}

// Holds the task list JSON and the run report JSON to one escaping of the same display name.
TEST_F(DefinitionCheck, JsonWritesTextsAsTheRunReportDoes) {
    // A tab and a byte below 32 escaped, bytes above 127 in the file's code page, unchanged.
    const std::string name = "Caf\xe9 \"\x80\xff\"\t\x01\\";
    const TCheckReport report = CheckDefinitionFile(Write("[App1]\nCmdLine=a\nDisplayName=" + name + "\n"));
    ASSERT_EQ(report.Tasks.size(), 1u);
    EXPECT_NE(TasksJson(report).find(R"("Name":"Caf)"
                                     "\xe9"
                                     R"( \")"
                                     "\x80\xff"
                                     R"(\"\t\u0001\\")"),
              std::string::npos)
        << TasksJson(report);
    // A run report with one task named as the checker read it; AppendJsonText yields the escaped
    // form RunReportJson must contain after "name":.
    TRunReport run;
    run.Tasks.push_back({});
    run.Tasks[0].Name = report.Tasks[0].Task.Name;
    const std::string line = RunReportJson(run);
    std::string written;
    AppendJsonText(written, name);
    EXPECT_NE(line.find("\"name\":" + written), std::string::npos) << line;
}

// The timeline names what a gated task waits for and its limit. App1 sets no GateTimeout and shows
// the default of 120 s. App2 shows +5 too, because it comes after App1, which cannot start before
// 5 s.
TEST_F(DefinitionCheck, TimelineSaysWhatAGatedTaskWaitsForAndForHowLong) {
    const std::string text = FormatReport(
        CheckDefinitionFile(Write("[App1]\nDisplayName=vpn\nCmdLine=a\nStartDelay=5\nWaitForNetwork=1\n"
                                  "WaitForPort=db:5432\n[App2]\nDisplayName=tray tool\nCmdLine=b\n"
                                  "StartDelay=0\nWaitForTray=1\nGateTimeout=-1\n")));
    EXPECT_NE(
        text.find("  +5 at the earliest   [App1] vpn - waits for the port db:5432 and the network, at most "
                  "120 s\n"),
        std::string::npos)
        << text;
    EXPECT_NE(
        text.find(
            "  +5 at the earliest   [App2] tray tool - waits for the notification area, without limit\n"),
        std::string::npos)
        << text;
}

// A free-core percent above the machine's cores is cut, and the checker says so with the count; a task
// waits for the [Config] default unless it sets its own, and 0 opts it out.
TEST_F(DefinitionCheck, FreeCoreAboveTheMachineAndTheDefaultOfEachTask) {
    // The script holds two entries, which the checker counts as two cores, as the expected message
    // says. The free-core cap is then 2 × 100 − 25 = 175: App3's 175 fits, while App4's 200 and
    // [Config]'s 250 are warned.
    model::SetProcessorScript({{0, {100, 100}}});
    const TCheckReport report = CheckDefinitionFile(
        Write("[Config]\nWaitForFreeCore=250\n[App1]\nDisplayName=inherits\nCmdLine=a\nStartDelay=0\n"
              "[App2]\nDisplayName=opts out\nCmdLine=b\nStartDelay=0\nWaitForFreeCore=0\n"
              "[App3]\nDisplayName=fits\nCmdLine=c\nStartDelay=0\nWaitForFreeCore=175\n"
              "[App4]\nDisplayName=more\nCmdLine=d\nStartDelay=0\nWaitForFreeCore=200\n"));
    EXPECT_EQ(
        WarningsJson(report),
        R"j([{"line":2,"section":"Config","key":"WaitForFreeCore","message":"WaitForFreeCore 250 is more than this machine's 2 cores can free: the gate waits for 175, the cores less a quarter of one"},)j"
        R"j({"line":21,"section":"App4","key":"WaitForFreeCore","message":"WaitForFreeCore 200 is more than this machine's 2 cores can free: the gate waits for 175, the cores less a quarter of one"}])j");
    // The settings line shows the value as written, 250, not the 175 the gate is cut to.
    EXPECT_NE(FormatReport(report).find("\n  WaitForFreeCore 250 % of one core\n"), std::string::npos)
        << FormatReport(report);
    ASSERT_EQ(report.Tasks.size(), 4u);
    // App1 inherits the [Config] default and App2's 0 opts it out, so only App2 waits for nothing.
    const char* waits[] = {"a free core", "", "a free core", "a free core"};
    for (std::size_t index = 0; index < 4; ++index)
        EXPECT_EQ(report.Tasks[index].WaitsFor, waits[index]) << index;
    // With four cores the cap is 375, so 250 draws no warning and only App1's -1 is reported.
    model::SetProcessorScript({{0, {100, 100, 100, 100}}});
    EXPECT_EQ(
        WarningsJson(CheckDefinitionFile(Write("[Config]\nWaitForFreeCore=250\n[App1]\nCmdLine=a\n"
                                               "StartDelay=0\nWaitForFreeCore=-1\n"))),
        R"j([{"line":6,"section":"App1","key":"WaitForFreeCore","message":"WaitForFreeCore -1 is below 0: the task does not wait for a free core"}])j")
        << "four cores take 250";
    // Also reset here, so the four-core script does not reach later tests, including the
    // fixture-less one.
    model::Reset();
}

// Measure's figures go into the run report: without RunReport they are lost, and a span beyond an hour is
// cut to it.
TEST_F(DefinitionCheck, MeasureWithoutTheRunReportOrBeyondAnHourIsWarnedOf) {
    // A [Config] body to insert, and the warnings it must produce.
    const struct {
        const char* Config;
        const char* Warnings;
    } rows[] = {
        {"Measure=60\nRunReport=1\n", "[]"},
        {"Measure=60\n",
         R"j([{"line":2,"section":"Config","key":"Measure","message":"the figures go into the run report, which RunReport=1 writes: without it they are lost"}])j"},
        {"RunReport=1\nMeasure=3601\n",
         R"j([{"line":3,"section":"Config","key":"Measure","message":"Measure 3601 lies outside 0..3600: below 0 nothing is measured, above 3600 the programs are measured for 3600 s"}])j"},
        {"Measure=0\n", "[]"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Config);
        const TCheckReport report = CheckDefinitionFile(
            Write(std::string("[Config]\n") + row.Config + "[App1]\nCmdLine=a\nStartDelay=0\n"));
        EXPECT_EQ(WarningsJson(report), row.Warnings);
    }
}

// A plain TEST without the fixture, so it resets the model itself and reads the shipped example
// directly.
TEST(DefinitionCheckExample, ShowsTheDocumentedTasksAndItsTwoMistakes) {
    model::Reset();
    const TCheckReport report = CheckDefinitionFile(DataFolder + "/worked-example.sdf");
    EXPECT_EQ(report.InitialDelay, 20);
    EXPECT_TRUE(report.Protocol);
    EXPECT_FALSE(report.PausedOnStart);
    // Start times traced: App1 at 20 (InitialDelay 20, StartDelay 0). App2, whose StartDelay is
    // the default 60, follows App1's process wait of up to 30 s, giving 80..110. App3 adds its own
    // 60 after App2's zero-length shell wait, giving 140..170. The lower-case [app3] is loaded,
    // and Priority 5 maps to BELOW_NORMAL_PRIORITY_CLASS.
    EXPECT_EQ(
        TasksJson(report),
        R"j([{"section":"App1","line":6,"Enabled":true,"CmdLine":"C:\\Tools\\Mail\\mail.exe /minimized","WorkingDir":"C:\\Tools\\Mail","DisplayName":"Mail client","StartDelay":0,"ShowWindow":7,"WaitTimeout":30,"UseShellExec":false,"Priority":0,)j"
        R"j("WaitForWindow":"","WaitForProcess":"","WaitForPath":"","WaitForPort":"","WaitForNetwork":false,"WaitForIdle":0,"WaitForTray":false,"WaitForFreeCore":0,"GateTimeout":120,"OnGateTimeout":0,"SkipIfRunning":"","Retries":0,"RetryDelay":10,"HoldShowWindow":0,"Restart":"no","RestartDelay":5,"RestartLimit":5,"AdoptedFrom":"","Name":"Mail client","ShowCommand":"SW_SHOWMINNOACTIVE","PriorityClass":"none","waitsFor":"","earliestStart":20,"latestStart":20},)j"
        R"j({"section":"App2","line":14,"Enabled":true,"CmdLine":"C:\\Reports\\today.txt","WorkingDir":"","DisplayName":"C:\\Reports\\today.txt","StartDelay":60,"ShowWindow":1,"WaitTimeout":0,"UseShellExec":true,"Priority":0,)j"
        R"j("WaitForWindow":"","WaitForProcess":"","WaitForPath":"","WaitForPort":"","WaitForNetwork":false,"WaitForIdle":0,"WaitForTray":false,"WaitForFreeCore":0,"GateTimeout":120,"OnGateTimeout":0,"SkipIfRunning":"","Retries":0,"RetryDelay":10,"HoldShowWindow":0,"Restart":"no","RestartDelay":5,"RestartLimit":5,"AdoptedFrom":"","Name":"C:\\Reports\\today.txt","ShowCommand":"SW_SHOWNORMAL","PriorityClass":"none","waitsFor":"","earliestStart":80,"latestStart":110},)j"
        R"j({"section":"app3","line":18,"Enabled":true,"CmdLine":"notepad.exe","WorkingDir":"","DisplayName":"notepad.exe","StartDelay":60,"ShowWindow":1,"WaitTimeout":0,"UseShellExec":false,"Priority":5,)j"
        R"j("WaitForWindow":"","WaitForProcess":"","WaitForPath":"","WaitForPort":"","WaitForNetwork":false,"WaitForIdle":0,"WaitForTray":false,"WaitForFreeCore":0,"GateTimeout":120,"OnGateTimeout":0,"SkipIfRunning":"","Retries":0,"RetryDelay":10,"HoldShowWindow":0,"Restart":"no","RestartDelay":5,"RestartLimit":5,"AdoptedFrom":"","Name":"notepad.exe","ShowCommand":"SW_SHOWNORMAL","PriorityClass":"BELOW_NORMAL_PRIORITY_CLASS","waitsFor":"","earliestStart":140,"latestStart":170}])j");
    // The example's two mistakes: Enabled "false" is no number, so the default true applies;
    // [App5] is never reached because [App4] is missing.
    EXPECT_EQ(
        WarningsJson(report),
        R"j([{"line":19,"section":"app3","key":"Enabled","message":"Enabled \"false\" is no whole number: the default, true, applies (write 1 for true, 0 for false)"},)j"
        R"j({"line":23,"section":"App5","key":"","message":"section [App5] is never read: the tasks end at [App3] because [App4] does not exist"}])j");
}

TEST_F(DefinitionCheck, JsonCarriesEveryKeyAndWhatAGatedTaskWaitsFor) {
    // The settings object lists every [Config] key, and each task carries every key plus waitsFor
    // and its computed start times.
    const std::string json = FormatReportJson(CheckDefinitionFile(
        Write("[Config]\nNotifyFailures=1\n[App1]\nCmdLine=a\nStartDelay=5\nWaitForNetwork=1\n"
              "WaitForPort=db:5432\nGateTimeout=30\nOnGateTimeout=1\nSkipIfRunning=a.exe\n")));
    // latestStart 35 is StartDelay 5 plus GateTimeout 30.
    for (
        const char* part :
        {R"j("settings": {"InitialDelay":0,"Protocol":false,"PausedOnStart":false,"NotifyFailures":true,"RunReport":false,"WaitForFreeCore":0,"Measure":0})j",
         R"j("WaitForWindow":"","WaitForProcess":"","WaitForPath":"","WaitForPort":"db:5432","WaitForNetwork":true,"WaitForIdle":0,"WaitForTray":false,"WaitForFreeCore":0,"GateTimeout":30,"OnGateTimeout":1,"SkipIfRunning":"a.exe",)j",
         R"j("waitsFor":"the port db:5432 and the network","earliestStart":5,"latestStart":35})j"}) {
        SCOPED_TRACE(part);
        EXPECT_NE(json.find(part), std::string::npos) << json;
    }
}

// Exit codes: 0 for a clean file, 1 for warnings, 2 for a file that cannot be opened and for any
// usage error.
TEST_F(DefinitionCheck, ProgramExitsByItsFindings) {
    const std::string clean = Write("[App1]\nCmdLine=a\n");
    struct Row {
        const char* Name;
        std::vector<std::string> Arguments;
        int ExitCode;
        std::string OutputStart;
        std::string ErrorsStart;
    };
    const std::string missing = (Folder / "missing.sdf").string();
    // --json is accepted before or after the file. With it, even an unreadable file still yields
    // JSON output and code 2, while in text mode the message goes only to the error stream.
    const Row rows[] = {
        {"a clean file", {clean}, 0, "Definition file: " + clean + "\n", ""},
        {"as JSON", {"--json", clean}, 0, "{\n  \"file\": ", ""},
        {"with warnings", {DataFolder + "/worked-example.sdf"}, 1, "Definition file: ", ""},
        {"a missing file", {missing}, 2, "", "Cannot open file \""},
        {"a missing file as JSON", {missing, "--json"}, 2, "{\n  \"file\": ", ""},
        {"a folder", {Folder.string()}, 2, "", "Cannot open file \""},
        {"no file", {}, 2, "", "usage: BrantorCheck [--json] <definition file>\n"},
        {"two files", {clean, clean}, 2, "", "usage: "},
        {"an unknown option", {"--yaml", clean}, 2, "", "usage: "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        std::string output, errors;
        EXPECT_EQ(RunCheck(row.Arguments, output, errors), row.ExitCode);
        // Each stream is checked by its start only, so the tail of a message may change without
        // breaking these rows.
        EXPECT_EQ(output.substr(0, row.OutputStart.size()), row.OutputStart);
        EXPECT_EQ(errors.substr(0, row.ErrorsStart.size()), row.ErrorsStart);
        // Output must be empty exactly when the row expects none, so a text-mode error prints
        // nothing to the output stream.
        EXPECT_EQ(output.empty(), row.OutputStart.empty());
    }
    // A finding about the whole file has no line to name.
    std::string output, errors;
    EXPECT_EQ(RunCheck({Write("")}, output, errors), 1);
    EXPECT_NE(
        output.find("\nWarnings: 1\n  file      : the file holds no task: the launcher starts nothing\n"),
        std::string::npos)
        << output;
}

TEST_F(DefinitionCheck, FileHeldOpenForWritingCannotBeRead) {
    const std::string path = Write("[App1]\nCmdLine=a\n");
    // Share mode 0 keeps the file open exclusively, so the checker's own open fails while this
    // handle is held.
    HANDLE holder =
        CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    const TCheckReport report = CheckDefinitionFile(path);
    // Closed before the checks, so a failing expectation cannot leave the file locked for the
    // folder's removal.
    CloseHandle(holder);
    // rfind with position 0 only matches at the very start, so this is a prefix test on the error
    // text.
    EXPECT_EQ(report.Error.rfind("Cannot open file \"", 0), 0u) << report.Error;
    EXPECT_TRUE(report.Tasks.empty());
    // An unreadable file yields no tasks and exit code 2, and the JSON report carries the same
    // message under "error".
    EXPECT_EQ(ExitCodeOf(report), 2);
    EXPECT_NE(FormatReportJson(report).find("\"error\": \"Cannot open file"), std::string::npos);
}

} // namespace
