/*
 * Tests the loader that turns a text of [Config] and [AppN] sections into a TStartupTaskList of
 * TStartupTask objects. Through Loaded, every text is loaded twice: once from a TDefinitionReader
 * and once from a file written to a temporary folder, and the two lists must agree key by key. So
 * each test covers both loading paths. The tests cover which sections become tasks and how keys
 * and defaults are read. They also cover per-task options, copies of tasks, errors from the file
 * system, and how the list owns and destroys the tasks that name it as owner.
 */
#include "config/BrantorTypes.h"
#include "config/DefinitionKeys.h"
#include "config/GateValues.h"

#include "model.h"
#include "support/TempFolder.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <tuple>
#include <type_traits>
#include <unistd.h>
#include <variant>
#include <vector>

using namespace std::string_literals;

namespace {

// BRANTOR_TEST_DATA is supplied by the build; the folder holds the sample .sdf files that the
// file-based tests open by name.
const std::string DataFolder = BRANTOR_TEST_DATA;

// Every call writes the same tasks.sdf in the folder, so within one folder a later call overwrites
// the earlier file.
std::string WriteDefinition(const TempFolder& folder, const std::string& text) {
    const std::string path = folder.HostRoot + "/tasks.sdf";
    // The stream is opened in binary mode, so "\n" and "\r\n" reach the file unchanged. The
    // temporary stream closes at the end of the statement, so the file is complete before the path
    // is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// Every key as the lists hold it: a list loaded from its file equals one loaded from a reader of the
// same text.
void ExpectSameValues(const TStartupTaskList& list, const TStartupTaskList& expected) {
    // An ASSERT in a void helper returns at once, so the per-index loops below never index past
    // the shorter list.
    ASSERT_EQ(list.TaskCount(), expected.TaskCount());
    // Config keys are read with a null task; any other key is read once per task at the same index
    // in both lists.
    for (const TDefinitionKey& key : DefinitionKeys) {
        SCOPED_TRACE(key.Name);
        if (key.Section == TKeySection::Config)
            EXPECT_EQ(KeyValue(key, &list, nullptr), KeyValue(key, &expected, nullptr));
        else
            for (std::int32_t index = 0; index < list.TaskCount(); ++index)
                EXPECT_EQ(KeyValue(key, &list, list.Tasks(index)),
                          KeyValue(key, &expected, expected.Tasks(index)));
    }
    // Each loaded task must point back at the list that loaded it, not at the other list of the
    // comparison.
    for (std::int32_t index = 0; index < list.TaskCount(); ++index)
        EXPECT_EQ(list.Tasks(index)->Owner, &list);
}

// The tasks of a definition text, loaded from a reader; the same text loaded as the launcher loads a
// file must give the same.
struct Loaded {
    // Reader is declared before List, so it is built first; List reads from it in the initializer
    // list.
    explicit Loaded(const std::string& text)
        : Reader(TDefinitionReader::FromText(text)), List("test.sdf", Reader) {
        const TempFolder folder;
        // The file-loaded list is a temporary that lives only for this comparison. A mismatch is
        // reported against every test that uses Loaded.
        ExpectSameValues(TStartupTaskList(WriteDefinition(folder, text)), List);
    }
    TDefinitionReader Reader;
    TStartupTaskList List;
};

// Each task's CmdLine, and its WorkingDir when it has one.
std::vector<std::string> CmdLines(const TStartupTaskList& list) {
    std::vector<std::string> result;
    for (std::int32_t index = 0; index < list.TaskCount(); ++index) {
        const TStartupTask& task = *list.Tasks(index);
        // For example, CmdLine "a" with WorkingDir "w" gives "a in w", so one string shows both
        // fields.
        result.push_back(task.CmdLine + (task.WorkingDir.empty() ? "" : " in " + task.WorkingDir));
        EXPECT_EQ(task.Owner, &list);
    }
    return result;
}

TEST(StartupTaskList, TakesTasksInNumberOrderUpToTheFirstGap) {
    struct Row {
        const char* Name;
        const char* Text;
        std::vector<std::string> Expected;
    };
    // Trace for "a later repeat replaces the whole task": the second [app1] drops CmdLine=a and
    // WorkingDir=w, leaving only "c". Since App2 still follows, the result is {"c", "b"}. An empty
    // repeat of App2 ends the list after App1 even though App3 is filled.
    const Row rows[] = {
        {"file order does not matter", "[App2]\nCmdLine=b\n[App1]\nCmdLine=a\n", {"a", "b"}},
        {"numbers after a gap are never read", "[App1]\nCmdLine=a\n[App3]\nCmdLine=c\n", {"a"}},
        {"no first task", "[App2]\nCmdLine=b\n", {}},
        {"an empty section is a gap", "[App1]\nCmdLine=a\n[App2]\n; none\n[App3]\nCmdLine=c\n", {"a"}},
        {"comments alone do not make a task", "[App1]\n; CmdLine=a\n\n", {}},
        {"an empty repeat hides the first", "[App1]\nCmdLine=a\n[App1]\n", {}},
        {"other names are ignored", "[App0]\nCmdLine=0\n[App01]\nCmdLine=01\n[App]\nCmdLine=x\n", {}},
        {"any case and blanks", "[ app1 ]\ncmdline = a \n[APP2]\nCMDLINE=b\n", {"a", "b"}},
        {"a later repeat replaces the whole task",
         "[App1]\nCmdLine=a\nWorkingDir=w\n[App2]\nCmdLine=b\n[app1]\nCmdLine=c\n",
         {"c", "b"}},
        {"an empty repeat after both ends the list",
         "[App1]\nCmdLine=a\n[App2]\nCmdLine=b\n[App3]\nCmdLine=c\n[App2]\n",
         {"a"}},
        {"a repeat of a task after the gap changes nothing",
         "[App1]\nCmdLine=a\n[App3]\nCmdLine=c\n[App3]\nCmdLine=d\n",
         {"a"}},
        {"upper-case headers in order", "[APP1]\nCmdLine=a\n[aPp2]\nCmdLine=b\n", {"a", "b"}},
        {"a number beyond the sections", "[App1]\nCmdLine=a\n[App99999999999999999999]\nCmdLine=x\n", {"a"}},
        {"two digit numbers",
         "[App1]\nCmdLine=1\n[App2]\nCmdLine=2\n[App3]\nCmdLine=3\n[App4]\nCmdLine=4\n"
         "[App5]\nCmdLine=5\n[App6]\nCmdLine=6\n[App7]\nCmdLine=7\n[App8]\nCmdLine=8\n"
         "[App9]\nCmdLine=9\n[App10]\nCmdLine=10\n[App11]\nCmdLine=11\n",
         {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        Loaded loaded(row.Text);
        EXPECT_EQ(CmdLines(loaded.List), row.Expected);
    }
}

// A big file: a task whose section is longer than most files, and tasks out of order or repeated late,
// where the last section of a number decides.
TEST(StartupTaskList, LoadsABigFileAsItsText) {
    // The text uses "\r\n" line ends throughout, and a [Config] section precedes the 3000 tasks.
    std::string text = "[Config]\r\nInitialDelay=3\r\n";
    for (int number = 1; number <= 3000; ++number) {
        text += "[App" + std::to_string(number) + "]\r\nCmdLine=tool" + std::to_string(number) +
                ".exe /x\r\nWorkingDir=C:\\w\r\nStartDelay=" + std::to_string(number % 7) + "\r\n";
        // Task 1500 gets a second CmdLine of 200000 characters; as the last entry it wins, which
        // index 1499 checks below.
        if (number == 1500)
            text += "CmdLine=" + std::string(200000, 'c') + "\r\n";
    }
    std::string outOfOrder = text;
    const std::size_t app10 = outOfOrder.find("[App10]"), app11 = outOfOrder.find("[App11]");
    // The rotation moves the [App11] section ahead of [App10] without changing anything else, so
    // Tasks(10) must still be App11 when tasks are ordered by number.
    std::rotate(outOfOrder.begin() + app10, outOfOrder.begin() + app11,
                outOfOrder.begin() + outOfOrder.find("[App12]"));
    const std::pair<const char*, std::string> rows[] = {
        {"in order", text},
        {"out of order", outOfOrder},
        {"a late repeat", text + "[App2]\r\nCmdLine=again\r\n"},
    };
    for (const auto& [name, bytes] : rows) {
        SCOPED_TRACE(name);
        Loaded loaded(bytes);
        // ASSERT stops this row before Tasks(1499) could be read from a shorter list.
        ASSERT_EQ(loaded.List.TaskCount(), 3000);
        EXPECT_EQ(loaded.List.InitialDelay, 3);
        EXPECT_EQ(loaded.List.Tasks(1499)->CmdLine, std::string(200000, 'c'));
        EXPECT_EQ(loaded.List.Tasks(10)->CmdLine, "tool11.exe /x");
    }
    std::string cut = text;
    // A NUL byte put over the "[" of [App2000] is expected to end what the loader reads, leaving
    // tasks 1 to 1999.
    cut[cut.find("[App2000]")] = '\0';
    EXPECT_EQ(Loaded(cut).List.TaskCount(), 1999);
}

// Enabled, Name, CmdLine, WorkingDir, StartDelay, ShowWindow, WaitTimeout, UseShellExec, Priority.
using Fields = std::tuple<bool, std::string, std::string, std::string, int, int, int, bool, int>;

// The order matches the Fields tuple, so tables can list expected values positionally.
Fields FieldsOf(const TStartupTask& task) {
    return {task.Enabled,    task.Name,        task.CmdLine,      task.WorkingDir, task.StartDelay,
            task.ShowWindow, task.WaitTimeout, task.UseShellExec, task.Priority};
}

TEST(StartupTaskList, ABareLineMakesATaskWithEveryDefault) {
    // A line without "=" sets no key, yet it is enough to make App1 a task whose fields all hold
    // their defaults.
    Loaded loaded("[App1]\nsomething without equals\n");
    ASSERT_EQ(loaded.List.TaskCount(), 1);
    // The defaults: enabled, empty texts, StartDelay 60, ShowWindow 1, WaitTimeout 0, no shell
    // execution and Priority 0.
    EXPECT_EQ(FieldsOf(*loaded.List.Tasks(0)), Fields(true, "", "", "", 60, 1, 0, false, 0));
    EXPECT_EQ(loaded.List.Tasks(0)->Owner, &loaded.List);
}

// The value a key takes when its section does not hold it; a text with a DefaultFrom takes source's.
TKeyValue AbsentValue(const TDefinitionKey& key, const std::string& source = "") {
    switch (key.Kind) {
    case TKeyKind::Text:
        // A text key with no TextDefault but a DefaultFrom takes source, the value of the key it
        // follows; otherwise it is empty.
        return key.TextDefault ? key.TextDefault : key.DefaultFrom ? source : "";
    case TKeyKind::Flag:
        return key.Default != 0;
    case TKeyKind::Number:
        break;
    }
    // A Number kind breaks out of the switch and ends here, as does any kind the switch does not
    // name.
    return StoredNumber(key, key.Default);
}

// The loader stores an absent key only when its default is not 0, false or empty, and an absent key of
// the options never: every other field of a new list or task must start out at that default, or a file
// without the key would read something else.
TEST(StartupTaskList, EveryAbsentKeyTakesItsDefault) {
    // The [Config] section is empty, so the only value written anywhere is CmdLine.
    Loaded loaded("[Config]\n[App1]\nCmdLine=c\n");
    ASSERT_EQ(loaded.List.TaskCount(), 1);
    const TStartupTask& task = *loaded.List.Tasks(0);
    for (const TDefinitionKey& key : DefinitionKeys) {
        SCOPED_TRACE(key.Name);
        // CmdLine is the one key the text sets, so it has no absent value to compare.
        if (std::string_view(key.Name) == "CmdLine")
            continue;
        // The source "c" is the CmdLine value, which any key with DefaultFrom, such as the display
        // name, must echo.
        EXPECT_EQ(KeyValue(key, &loaded.List, &task), AbsentValue(key, "c"));
    }
}

// Few tasks set a key of the options: the others hold none, and one that sets a single key gets options
// with that key and the defaults of all others (also those not 0, which the loader stores for other keys).
TEST(StartupTaskList, MakesOptionsOnlyForATaskThatSetsOne) {
    std::vector<const TDefinitionKey*> options;
    // [Config] sets Retries and GateTimeout, yet the plain task below reads 10 and 120. This shows
    // that Config values do not enter task options.
    std::string text = "[Config]\nRetries=3\nGateTimeout=5\n[App1]\nCmdLine=plain\nStartDelay=0\n"
                       "Enabled=0\nsomething without equals\n";
    for (const TDefinitionKey& key : DefinitionKeys)
        if (InTaskOptions(key.Field)) {
            options.push_back(&key);
            const char* value = key.Kind == TKeyKind::Text ? "set" : key.Kind == TKeyKind::Flag ? "1" : "7";
            // The first option key goes to App2 because options.size() is already 1 after the
            // push. So task index k+1 sets exactly the k-th option key.
            text += "[App" + std::to_string(options.size() + 1) + "]\nCmdLine=x\n" + key.Name + "=" + value +
                    "\n";
        }
    ASSERT_FALSE(options.empty());
    Loaded loaded(text);
    ASSERT_EQ(loaded.List.TaskCount(), static_cast<std::int32_t>(options.size() + 1));

    const TStartupTask& plain = *loaded.List.Tasks(0);
    EXPECT_FALSE(plain.HasOptions());
    // A task without options reads a shared default set: RetryDelay 10 and GateTimeout 120.
    EXPECT_EQ(plain.Options().RetryDelay, 10);
    EXPECT_EQ(plain.Options().GateTimeout, 120);
    for (std::size_t index = 0; index < options.size(); ++index) {
        const TDefinitionKey& set = *options[index];
        SCOPED_TRACE(set.Name);
        const TStartupTask& task = *loaded.List.Tasks(static_cast<std::int32_t>(index + 1));
        ASSERT_TRUE(task.HasOptions());
        // A task with options must own a separate object, not the default set the plain task
        // reads.
        EXPECT_NE(&task.Options(), &plain.Options());
        for (const TDefinitionKey* key : options) {
            SCOPED_TRACE(key->Name);
            // The one key the section set must read its written value; every other option key must
            // read its default.
            const TKeyValue expected = key != &set                   ? AbsentValue(*key)
                                       : key->Kind == TKeyKind::Text ? TKeyValue(std::string("set"))
                                       : key->Kind == TKeyKind::Flag ? TKeyValue(true)
                                                                     : TKeyValue(7);
            EXPECT_EQ(KeyValue(*key, &loaded.List, &task), expected);
        }
    }
}

// A task's WaitForFreeCore stands in for the [Config] one only when written: a written 0 opts it out.
TEST(StartupTaskList, AWrittenFreeCoreValueOverridesTheConfigDefault) {
    // Each config text is placed both before and after the tasks, so the position of [Config] must
    // not change the result.
    for (const char* config : {"[Config]\nWaitForFreeCore=150\n", ""}) {
        const std::string settings = config;
        for (const std::string& order :
             {settings + "[App1]\nCmdLine=a\n[App2]\nCmdLine=b\nWaitForFreeCore=0\n"
                         "[App3]\nCmdLine=c\nwaitforfreecore=50\n",
              "[App1]\nCmdLine=a\n[App2]\nCmdLine=b\nWaitForFreeCore=0\n"
              "[App3]\nCmdLine=c\nwaitforfreecore=50\n" +
                  settings}) {
            SCOPED_TRACE(order);
            Loaded loaded(order);
            ASSERT_EQ(loaded.List.TaskCount(), 3);
            // The inherited value is 150 when Config sets WaitForFreeCore, and 0 otherwise.
            const std::int32_t inherited = settings.empty() ? 0 : 150;
            EXPECT_EQ(loaded.List.WaitForFreeCore, inherited);
            // Task 1 never writes the key, so Set stays false and FreeCorePercent falls back to
            // the list's value.
            EXPECT_FALSE(loaded.List.Tasks(0)->Options().WaitForFreeCore.Set);
            EXPECT_EQ(FreeCorePercent(*loaded.List.Tasks(0)), inherited);
            // A written 0 is still marked Set, so it wins over 150; the lower-case key of task 3
            // counts as written too.
            EXPECT_TRUE(loaded.List.Tasks(1)->Options().WaitForFreeCore.Set);
            EXPECT_EQ(FreeCorePercent(*loaded.List.Tasks(1)), 0);
            EXPECT_EQ(FreeCorePercent(*loaded.List.Tasks(2)), 50);
        }
    }
}

// BrantorCheck keeps copies of the loaded tasks: a copy's options are its own.
// A copy owns its texts and outlives the list.
TEST(StartupTaskList, ACopiedTaskKeepsItsTextsAfterItsList) {
    const TempFolder folder;
    std::optional<TStartupTask> copy;
    {
        const TStartupTaskList list(WriteDefinition(
            folder, "[App1]\nCmdLine=prog.exe /x\nWorkingDir=C:\\w\nWaitForWindow=Shell_TrayWnd\n"));
        ASSERT_EQ(list.TaskCount(), 1);
        // The copy is made while the list exists; the list is destroyed at the closing brace.
        copy.emplace(*list.Tasks(0));
        // Different buffers show the copy holds its own CmdLine storage rather than pointing into
        // the list's.
        EXPECT_NE(copy->CmdLine.c_str(), list.Tasks(0)->CmdLine.c_str());
    }
    EXPECT_STREQ(copy->CmdLine.c_str(), "prog.exe /x");
    EXPECT_EQ(copy->Name, "prog.exe /x"); // the default: the CmdLine value as read
    EXPECT_EQ(copy->WorkingDir, "C:\\w");
    EXPECT_EQ(copy->Options().WaitForWindow, "Shell_TrayWnd");
}

TEST(StartupTaskList, ACopiedTaskCarriesItsOwnOptions) {
    // RetryDelay and WaitForPath give task 1 options; task 2 sets none.
    Loaded loaded("[App1]\nCmdLine=a\nRetryDelay=3\nWaitForPath=C:\\flag\n[App2]\nCmdLine=b\n");
    ASSERT_EQ(loaded.List.TaskCount(), 2);
    const TStartupTask& withOptions = *loaded.List.Tasks(0);
    const TStartupTask& without = *loaded.List.Tasks(1);

    // A copy keeps the original's Owner.
    TStartupTask copy(withOptions);
    EXPECT_EQ(copy.CmdLine, "a");
    EXPECT_EQ(copy.Owner, &loaded.List);
    ASSERT_TRUE(copy.HasOptions());
    // Copying duplicates the options object, so changes through ChangeOptions on the copy cannot
    // reach the original.
    EXPECT_NE(&copy.Options(), &withOptions.Options());
    copy.ChangeOptions().WaitForPath = "D:\\other";
    copy.ChangeOptions().Retries = 4;
    EXPECT_EQ(copy.Options().RetryDelay, 3);
    EXPECT_EQ(withOptions.Options().WaitForPath, "C:\\flag");
    // The original keeps Retries 0 although the copy was set to 4.
    EXPECT_EQ(withOptions.Options().Retries, 0);

    // Assigned over, a task takes the other's options or none, whatever it held before.
    TStartupTask assigned(nullptr);
    assigned = copy;
    // Changing the source after assignment must not reach the assigned task, which keeps 4.
    copy.ChangeOptions().Retries = 5;
    EXPECT_EQ(assigned.Options().Retries, 4);
    EXPECT_EQ(assigned.Options().WaitForPath, "D:\\other");
    // Assigning from a task without options drops the options the target held, so it reads the
    // shared defaults again.
    assigned = without;
    EXPECT_EQ(assigned.CmdLine, "b");
    EXPECT_FALSE(assigned.HasOptions());
    EXPECT_EQ(assigned.Options().RetryDelay, 10);
    const TStartupTask copyWithout(without);
    EXPECT_FALSE(copyWithout.HasOptions());

    // A task's own options start at the defaults.
    TStartupTask added(nullptr);
    // ChangeOptions on a task without options creates them. Its other fields start at the
    // defaults, not at the changed task's values.
    added.ChangeOptions().SkipIfRunning = "1";
    EXPECT_EQ(added.Options().RetryDelay, 10);
    EXPECT_EQ(added.Options().GateTimeout, 120);
    EXPECT_EQ(added.Options().WaitForPath, "");
}

TEST(StartupTaskList, ReadsEachKeyOfATask) {
    struct Row {
        const char* Line;
        Fields Expected;
    };
    // Trace of number parsing: "0x1E" reads as 30 and "$1FF" as 511, kept as 255 by taking the low
    // byte. So 257 gives 1, 256 gives 0 and -1 gives 255. "1E", "false" and "yes" are not numbers
    // and leave the default. UseShellExec=2 counts as true because it is non-zero. An empty
    // DisplayName stays empty instead of taking CmdLine.
    const Row rows[] = {
        {"Enabled=0", {false, "x", "x", "", 60, 1, 0, false, 0}},
        {"Enabled=false", {true, "x", "x", "", 60, 1, 0, false, 0}},
        {"DisplayName=Mail", {true, "Mail", "x", "", 60, 1, 0, false, 0}},
        {"DisplayName=", {true, "", "x", "", 60, 1, 0, false, 0}},
        {"WorkingDir=C:\\Temp", {true, "x", "x", "C:\\Temp", 60, 1, 0, false, 0}},
        {"StartDelay=0x1E", {true, "x", "x", "", 30, 1, 0, false, 0}},
        {"StartDelay=1E", {true, "x", "x", "", 60, 1, 0, false, 0}},
        {"StartDelay=-3", {true, "x", "x", "", -3, 1, 0, false, 0}},
        {"ShowWindow=11", {true, "x", "x", "", 60, 11, 0, false, 0}},
        {"WaitTimeout=-1", {true, "x", "x", "", 60, 1, -1, false, 0}},
        {"UseShellExec=yes", {true, "x", "x", "", 60, 1, 0, false, 0}},
        {"UseShellExec=2", {true, "x", "x", "", 60, 1, 0, true, 0}},
        {"Priority=257", {true, "x", "x", "", 60, 1, 0, false, 1}},
        {"Priority=-1", {true, "x", "x", "", 60, 1, 0, false, 255}},
        {"Priority=256", {true, "x", "x", "", 60, 1, 0, false, 0}},
        {"Priority=$1FF", {true, "x", "x", "", 60, 1, 0, false, 255}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Line);
        Loaded loaded("[App1]\nCmdLine=x\n"s + row.Line + "\n");
        ASSERT_EQ(loaded.List.TaskCount(), 1);
        EXPECT_EQ(FieldsOf(*loaded.List.Tasks(0)), row.Expected);
    }
}

// The last DisplayName wins even though an earlier one came before any CmdLine; the last CmdLine
// wins likewise.
TEST(StartupTaskList, DisplayNameDefaultsToTheCmdLineAsRead) {
    Loaded loaded("[App1]\nDisplayName=early\nCmdLine=first\ndisplayname=late\nCmdLine=second\n"
                  "[App2]\nCmdLine=\"C:\\Program Files\\x.exe\"  /a  \n");
    ASSERT_EQ(loaded.List.TaskCount(), 2);
    EXPECT_EQ(loaded.List.Tasks(0)->Name, "late");
    EXPECT_EQ(loaded.List.Tasks(0)->CmdLine, "second");
    // The name keeps the quotes and inner double blanks of CmdLine, but not the trailing blanks.
    EXPECT_EQ(loaded.List.Tasks(1)->Name, "\"C:\\Program Files\\x.exe\"  /a");
}

// Keys in any order and case, each key's last entry, and other sections' keys, in many tasks: the
// loader reads each section in one pass.
TEST(StartupTaskList, ReadsTheLastEntryOfEachKeyInAnyOrder) {
    // Each section holds a config key (InitialDelay), two entries each of StartDelay and CmdLine,
    // and a bare line. The expected row shows that only the last entry of each key counts.
    std::string text;
    for (int number = 1; number <= 40; ++number) {
        const std::string n = std::to_string(number);
        text += "[App" + n + "]\npriority=" + n + "\nInitialDelay=9\nstartdelay=1\nCMDLINE=first" + n +
                "\nStartDelay=" + n + "\nbare line\nCmdLine=c" + n + "\nWorkingDir=w" + n + "\n";
    }
    Loaded loaded(text);
    ASSERT_EQ(loaded.List.TaskCount(), 40);
    // InitialDelay written inside App sections is ignored, so the list keeps 0.
    EXPECT_EQ(loaded.List.InitialDelay, 0);
    for (std::int32_t index = 0; index < 40; ++index) {
        SCOPED_TRACE(index);
        const std::string n = std::to_string(index + 1);
        // The name defaults to the last CmdLine, "c" + n, not "first" + n. Priority is n, which
        // the mask leaves unchanged up to 40.
        EXPECT_EQ(FieldsOf(*loaded.List.Tasks(index)),
                  Fields(true, "c" + n, "c" + n, "w" + n, index + 1, 1, 0, false, (index + 1) & 0xFF));
    }
}

TEST(StartupTaskList, ReadsTheSettingsWithoutTasks) {
    struct Row {
        const char* Text;
        std::int32_t InitialDelay;
        bool Protocol;
        bool PausedOnStart;
    };
    // 2147483648 is one past the int32 maximum and leaves InitialDelay at 0. "true" is not a
    // number, so Protocol stays false, and -1 is non-zero, so PausedOnStart is true. Keys written
    // in a section that does not hold them are ignored in both directions.
    const Row rows[] = {
        {"", 0, false, false},
        {"[Config]\nInitialDelay=15\nProtocol=1\nPausedOnStart=-1\n", 15, true, true},
        {"[config]\nINITIALDELAY=2147483648\nProtocol=true\nPausedOnStart=0\n", 0, false, false},
        {"[Config]\nInitialDelay=-4\n[Config]\nProtocol=1\n", 0, true, false},
        {"[App1]\nInitialDelay=5\nProtocol=1\n[Config]\nStartDelay=3\nCmdLine=x\n", 0, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Text);
        Loaded loaded(row.Text);
        // Only the row that starts with [App1] defines a task; the others hold none.
        EXPECT_EQ(loaded.List.TaskCount(), std::string_view(row.Text).starts_with("[App1]") ? 1 : 0);
        EXPECT_EQ(loaded.List.InitialDelay, row.InitialDelay);
        EXPECT_EQ(loaded.List.Protocol, row.Protocol);
        EXPECT_EQ(loaded.List.PausedOnStart, row.PausedOnStart);
    }
}

TEST(StartupTaskList, LoadsTheDocumentedExample) {
    // The expected values below are tied to the contents of worked-example.sdf.
    TStartupTaskList list(DataFolder + "/worked-example.sdf");
    EXPECT_EQ(list.FileName, DataFolder + "/worked-example.sdf");
    EXPECT_EQ(list.InitialDelay, 20);
    EXPECT_TRUE(list.Protocol);
    EXPECT_FALSE(list.PausedOnStart);
    const Fields expected[] = {
        {true, "Mail client", "C:\\Tools\\Mail\\mail.exe /minimized", "C:\\Tools\\Mail", 0, 7, 30, false, 0},
        {true, "C:\\Reports\\today.txt", "C:\\Reports\\today.txt", "", 60, 1, 0, true, 0},
        {true, "notepad.exe", "notepad.exe", "", 60, 1, 0, false, 5},
    };
    ASSERT_EQ(list.TaskCount(), 3);
    for (std::int32_t index = 0; index < 3; ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(FieldsOf(*list.Tasks(index)), expected[index]);
    }
}

TEST(StartupTaskList, FileWithAByteOrderMarkLosesItsSettings) {
    // The test expects the settings to read as their defaults while the notepad.exe task still
    // loads.
    TStartupTaskList list(DataFolder + "/utf8-bom.sdf");
    EXPECT_EQ(list.InitialDelay, 0);
    EXPECT_FALSE(list.Protocol);
    EXPECT_EQ(CmdLines(list), std::vector<std::string>{"notepad.exe"});
}

TEST(StartupTaskList, MissingOrSixteenBitFileGivesNoTasks) {
    // An empty name, a missing file, a folder and a UTF-16 file must each give an empty list
    // without an error.
    for (const std::string& name :
         {""s, DataFolder + "/missing.sdf"s, DataFolder, DataFolder + "/utf16.sdf"}) {
        SCOPED_TRACE(name);
        TStartupTaskList list(name);
        EXPECT_EQ(list.TaskCount(), 0);
        EXPECT_EQ(list.InitialDelay, 0);
    }
}

TEST(StartupTaskList, UnreadableFileFailsWithTheReadersError) {
    // Starts from model's reset state, so a failure set by another test does not carry into this
    // one.
    model::Reset();
    const std::string path = ::testing::TempDir() + "brantor-locked-" + std::to_string(::getpid()) + ".sdf";
    // A share mode of 0 makes the loader's own open fail while this handle is held, which is
    // expected to raise EFOpenError.
    HANDLE holder =
        CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    // 17 is the length of "[App1]\nCmdLine=x\n": 7 bytes for the header line plus 10 for the key
    // line.
    WriteFile(holder, "[App1]\nCmdLine=x\n", 17, &written, nullptr);
    char full[MAX_PATH];
    // The error text is expected to name the full path, even though the loader was given path as
    // built.
    GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr);
    try {
        TStartupTaskList list(path);
        ADD_FAILURE() << "a locked file gave a list";
    } catch (const EBrantorError& error) {
        EXPECT_STREQ(error.Kind(), "EFOpenError");
        // rfind at position 0 only matches at the start, so this checks a prefix: the system's
        // reason may follow.
        EXPECT_EQ(std::string(error.what()).rfind("Cannot open file \""s + full + "\". ", 0), 0u)
            << error.what();
    }
    CloseHandle(holder);
    // Opened, but the read fails: that is its own error, not an empty list.
    model::SetReadFileFailure(ERROR_READ_FAULT);
    try {
        TStartupTaskList list(path);
        ADD_FAILURE() << "a file that could not be read gave a list";
    } catch (const EBrantorError& error) {
        EXPECT_STREQ(error.Kind(), "EReadError");
        EXPECT_EQ(error.what(),
                  "Cannot read file \""s + full + "\". The system cannot read from the specified device");
    }
    // The successful load shows that the injected read failure does not outlast the load that hit
    // it.
    TStartupTaskList list(path); // released: the same file now loads
    EXPECT_EQ(list.TaskCount(), 1);
    DeleteFileA(path.c_str());
}

// The file is held only while it is read, also when its tasks come out of order.
TEST(StartupTaskList, LeavesTheFileFreeOnceLoaded) {
    // The second text puts App2 before App1, so the loading path that sorts tasks out of order is
    // checked too.
    const TempFolder folder;
    for (const char* text : {"[App1]\nCmdLine=a\n", "[App2]\nCmdLine=b\n[App1]\nCmdLine=a\n"}) {
        SCOPED_TRACE(text);
        const std::string path = WriteDefinition(folder, text);
        EXPECT_GE(TStartupTaskList(path).TaskCount(), 1);
        // An exclusive open for writing fails while any other handle is open, so success means the
        // loader closed its handle.
        HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(writer, INVALID_HANDLE_VALUE);
        CloseHandle(writer);
    }
}

// A task that records its destruction, so the order in which the list destroys tasks shows.
struct TRecordedTask : TStartupTask {
    // Building a task with an owner adds it to that list, as the task counts in the tests below
    // show. Destroyed must outlive the task.
    TRecordedTask(TStartupTaskList* owner, std::vector<int>& destroyed, int id)
        : TStartupTask(owner), Destroyed(destroyed), Id(id) {}
    // The destructor is virtual, so the list's destruction of a TStartupTask reaches this record.
    ~TRecordedTask() override { Destroyed.push_back(Id); }
    std::vector<int>& Destroyed;
    int Id;
};

TEST(StartupTaskList, ClearDestroysTheLastTaskFirst) {
    std::vector<int> destroyed;
    // An empty file name gives an empty list, and Clear on an empty list must do nothing.
    TStartupTaskList list("");
    list.Clear();
    EXPECT_EQ(list.TaskCount(), 0);
    for (int id = 1; id <= 3; ++id)
        new TRecordedTask(&list, destroyed, id);
    EXPECT_EQ(list.TaskCount(), 3);
    list.Clear();
    // Clear destroys the tasks from the last to the first.
    EXPECT_EQ(destroyed, (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(list.TaskCount(), 0);
}

TEST(StartupTaskList, DestroyingTheListDestroysItsTasks) {
    std::vector<int> destroyed;
    {
        TStartupTaskList list("");
        new TRecordedTask(&list, destroyed, 1);
        new TRecordedTask(&list, destroyed, 2);
    }
    EXPECT_EQ(destroyed, (std::vector<int>{2, 1}));
    {
        // A task without an owner is not in any list, so this scope destroys it.
        TRecordedTask loose(nullptr, destroyed, 3); // no owner: listed nowhere, destroyed by its creator
        EXPECT_EQ(loose.Owner, nullptr);
    }
    EXPECT_EQ(destroyed, (std::vector<int>{2, 1, 3}));
}

// Loaded tasks and the caller's own added ones mix: each is destroyed once, wherever it stands, through
// Delete, Clear and the end of the list.
TEST(StartupTaskList, LoadedAndAddedTasksMixInEveryOperation) {
    std::vector<int> destroyed;
    {
        Loaded loaded("[App1]\nCmdLine=first program\n[App2]\nCmdLine=second program\n"
                      "[App3]\nCmdLine=third program\n");
        TStartupTaskList& list = loaded.List;
        // Task 4 is added after the three loaded ones, at index 3.
        new TRecordedTask(&list, destroyed, 4);
        // Deleting index 1 destroys a loaded task, so nothing is recorded. Task 4 moves up to
        // index 2 and shows as "" because it has no CmdLine.
        list.Delete(1);
        EXPECT_EQ(CmdLines(list), (std::vector<std::string>{"first program", "third program", ""}));
        new TRecordedTask(&list, destroyed, 5);
        // Index 2 now holds task 4, so its destruction is the first one recorded.
        list.Delete(2);
        EXPECT_EQ(destroyed, std::vector<int>{4});
        list.Clear();
        EXPECT_EQ(destroyed, (std::vector<int>{4, 5}));
        EXPECT_EQ(list.TaskCount(), 0);
        // Task 6 is added after Clear and is destroyed only when the list ends with the scope.
        new TRecordedTask(&list, destroyed, 6);
    }
    EXPECT_EQ(destroyed, (std::vector<int>{4, 5, 6}));
}

TEST(StartupTaskList, DeleteShiftsTheLaterTasksForward) {
    std::vector<int> destroyed;
    TStartupTaskList list("");
    for (int id = 1; id <= 3; ++id)
        new TRecordedTask(&list, destroyed, id);
    TStartupTask* second = list.Tasks(1);
    // After deleting index 0, the later tasks shift forward by one, so the former second task now
    // stands at index 0.
    list.Delete(0);
    EXPECT_EQ(destroyed, std::vector<int>{1});
    EXPECT_EQ(list.TaskCount(), 2);
    EXPECT_EQ(list.Tasks(0), second);
    // With two tasks left, index 1 is the task with id 3.
    list.Delete(1);
    EXPECT_EQ(destroyed, (std::vector<int>{1, 3}));
    EXPECT_EQ(list.Tasks(0), second);
}

TEST(StartupTaskList, IndexOutOfRangeFailsAndChangesNothing) {
    Loaded loaded("[App1]\nCmdLine=a\n[App2]\nCmdLine=b\n");
    // Both negative indices and indices at or above the count fail: -1, 2 (the count), 1000 and
    // INT32_MIN.
    for (std::int32_t index : {-1, 2, 1000, INT32_MIN}) {
        SCOPED_TRACE(index);
        const std::string message = "List index out of bounds (" + std::to_string(index) + ")";
        for (bool deleting : {false, true}) {
            try {
                if (deleting)
                    loaded.List.Delete(index);
                else
                    loaded.List.Tasks(index);
                ADD_FAILURE() << "no error";
            } catch (const EBrantorError& error) {
                EXPECT_STREQ(error.Kind(), "EListError");
                // The message carries the rejected index, including INT32_MIN in full.
                EXPECT_EQ(error.what(), message);
            }
        }
        EXPECT_EQ(CmdLines(loaded.List), (std::vector<std::string>{"a", "b"}));
    }
}

} // namespace
