/*
 * Exercises adoption end to end on a model machine. AdoptStartupItems reads the items in the Run
 * keys and Startup folders and appends one task section per item to the definition file, keeping a
 * .bak copy. Only after that does it switch the originals off, through StartupApproved flags or,
 * on Windows 7, by moving them aside. RestoreStartupItems undoes this per task: it deletes the
 * flags or moves the originals back, and writes Enabled=0 into the tasks. Each test starts from
 * the Adoption fixture and checks the result through the registry model, the files and
 * TStartupTaskList.
 */
#include "startup/Adoption.h"

#include "StartupFixture.h"
#include "log/guLog.h"
#include "startup/StartupSources.h"

#include <cstring>
#include <fstream>

namespace {

// A file as people write them: LF line ends, comments, a key no table knows, no line end at the end.
const std::string Written =
    "; my startup\n[Config]\nInitialDelay=20\nMyOwnKey=kept\n\n[App1]\nCmdLine=C:\\a.exe\n"
    "[App2]\n; later\nCmdLine=C:\\b.exe";

// Adds a definition file with tasks App1 and App2, a quoted user Run value, a machine Run value
// and a Startup shortcut that opens minimized. With default options only the two user items are
// adopted, numbered App3 and App4 after the highest existing task.
class Adoption : public StartupMachine {
protected:
    void SetUp() override {
        StartupMachine::SetUp();
        // The file has no line end at its end. This makes the appended text show exactly how an
        // unterminated last line is finished.
        Folder.Write("tasks.sdf", Written);
        Tool = Program("Tools\\tool.exe");
        model::SetRegistryValue(UserRunKey, "Discord",
                                Text("\"C:\\D\\Update.exe\" --processStart Discord.exe"));
        model::SetRegistryValue(MachineRunKey, "Vendor", Text("C:\\Vendor\\agent.exe"));
        // SW_SHOWMINNOACTIVE is 7, which shows up as ShowWindow=7 in the adopted task and as the
        // task's ShowWindow after a reload.
        Shortcut(Folder.Path("Startup\\Tool.lnk"), Tool, "/tray", "", SW_SHOWMINNOACTIVE);
    }

    std::string File() const { return Folder.Path("tasks.sdf"); }

    // The bytes Windows 8 and later would read, or nothing.
    static std::optional<std::vector<unsigned char>> Flag(const std::string& key, const std::string& name) {
        const auto value = model::GetRegistryValue(key, name);
        if (!value)
            return std::nullopt;
        // A flag of another type fails the test but its bytes are still returned, so the caller's
        // checks still run.
        EXPECT_EQ(value->Type, REG_BINARY);
        return value->Data;
    }

    // Checks the 12-byte off form: byte 0 is 3, bytes 1 to 3 are zero, and bytes 4 to 11 hold a
    // 64-bit time. The ASSERTs return early, so a missing or short flag is never indexed.
    static void ExpectSwitchedOff(const std::optional<std::vector<unsigned char>>& flag) {
        ASSERT_TRUE(flag);
        ASSERT_EQ(flag->size(), 12u);
        EXPECT_EQ((*flag)[0], 3);
        EXPECT_EQ((*flag)[1] | (*flag)[2] | (*flag)[3], 0);
        std::uint64_t time = 0;
        std::memcpy(&time, flag->data() + 4, 8);
        // After 2020-01-01 in 100-ns steps from 1601: the time it was switched off, not zero.
        EXPECT_GT(time, 132223104000000000ull);
    }

    // Windows-form path of the shortcut's target program, used to build the expected quoted
    // command lines.
    std::string Tool;
};

// Expected section for the user Run value. Adopted tasks use CRLF lines, a comment naming the
// source and the fixture's day, and the value's command unchanged. AdoptedFrom is the key later
// restores and adoptions match on, followed by StartDelay=10 and SkipIfRunning=1.
const std::string DiscordTask =
    "[App3]\r\n; adopted from HKCU Run \"Discord\" on 2026-12-13\r\nDisplayName=Discord\r\n"
    "CmdLine=\"C:\\D\\Update.exe\" --processStart Discord.exe\r\n"
    "AdoptedFrom=HKCU\\Run\\Discord\r\nStartDelay=10\r\nSkipIfRunning=1\r\n";

// With default options the file becomes the original bytes plus the sections, the .bak holds the
// file as it was, and flags are set only for the two user items. The message names each new task
// with its AdoptedFrom.
TEST_F(Adoption, TasksAreAppendedKeepingEveryByteAndThenTheOriginalsAreSwitchedOff) {
    const std::string message = AdoptStartupItems(File(), {});
    const std::string toolTask =
        "[App4]\r\n; adopted from Startup \"Tool.lnk\" on 2026-12-13\r\nDisplayName=Tool\r\n"
        "CmdLine=\"" +
        Tool +
        "\" /tray\r\nShowWindow=7\r\nAdoptedFrom=Startup\\Tool.lnk\r\n"
        "StartDelay=10\r\nSkipIfRunning=1\r\n";
    // Written ends without a line end, so the first CRLF finishes its last line and the second
    // adds the blank line before App3. Later sections follow one more CRLF.
    EXPECT_EQ(Folder.Read("tasks.sdf"), Written + "\r\n\r\n" + DiscordTask + "\r\n" + toolTask);
    EXPECT_EQ(Folder.Read("tasks.sdf.bak"), Written);
    ExpectSwitchedOff(Flag(UserApproved + "Run", "Discord"));
    ExpectSwitchedOff(Flag(UserApproved + "StartupFolder", "Tool.lnk"));
    // The machine's items need /all; the originals themselves stay as they were.
    EXPECT_FALSE(model::RegistryKeyExists(MachineApproved + "Run"));
    EXPECT_TRUE(model::GetRegistryValue(UserRunKey, "Discord"));
    EXPECT_NE(message.find("[App3] HKCU\\Run\\Discord"), std::string::npos) << message;
    EXPECT_NE(message.find("[App4] Startup\\Tool.lnk"), std::string::npos) << message;
    // A run reads them all.
    TStartupTaskList tasks(File());
    // Two written tasks plus two adopted ones. Index 2 is App3 and index 3 is App4, so the
    // shortcut's show mode survives the round trip through the file.
    ASSERT_EQ(tasks.TaskCount(), 4);
    EXPECT_EQ(tasks.Tasks(2)->Options().AdoptedFrom, "HKCU\\Run\\Discord");
    EXPECT_EQ(tasks.Tasks(3)->ShowWindow, SW_SHOWMINNOACTIVE);
}

// In the option braces, true also takes the machine's items and the name list limits adoption. The
// lower-case name still picks the user Run value, so names match without regard to case.
TEST_F(Adoption, OnlyAndAllChooseTheItemsAndASecondAdoptionTakesNothingTwice) {
    const std::string first = AdoptStartupItems(File(), {false, {"discord"}});
    EXPECT_EQ(Folder.Read("tasks.sdf"), Written + "\r\n\r\n" + DiscordTask);
    EXPECT_EQ(first.find("Not adopted"), std::string::npos) << first;
    // The user switched the task off, and the program switched itself back on.
    const std::string switchedOff = Folder.Read("tasks.sdf") + "Enabled=0\r\n";
    Folder.Write("tasks.sdf", switchedOff);
    // The approved listing treats a first byte of 2 as on. Setting it models the program switching
    // itself back on, which the next adoption must leave alone.
    model::SetRegistryValue(UserApproved + "Run", "Discord", Bytes({2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    // Taking all items now: App3 already carries the user value's AdoptedFrom, so it is reported
    // as adopted and skipped. The machine value and the shortcut become App4 and App5 in listing
    // order.
    const std::string message = AdoptStartupItems(File(), {true, {}});
    EXPECT_NE(message.find("HKCU\\Run\\Discord: adopted already by [App3]"), std::string::npos) << message;
    const std::string text = Folder.Read("tasks.sdf");
    // find and rfind return the same position only when the AdoptedFrom line occurs exactly once.
    EXPECT_EQ(text.find("AdoptedFrom=HKCU\\Run\\Discord"), text.rfind("AdoptedFrom=HKCU\\Run\\Discord"));
    EXPECT_NE(text.find("[App4]\r\n; adopted from HKLM Run \"Vendor\""), std::string::npos);
    EXPECT_NE(text.find("[App5]\r\n; adopted from Startup \"Tool.lnk\""), std::string::npos);
    ExpectSwitchedOff(Flag(MachineApproved + "Run", "Vendor"));
    EXPECT_EQ((*Flag(UserApproved + "Run", "Discord"))[0], 2); // not adopted again, not touched

    // A name that matches no item is reported in the message rather than thrown.
    const std::string none = AdoptStartupItems(File(), {false, {"Nothing"}});
    EXPECT_NE(none.find("Nothing: no startup item of this name"), std::string::npos) << none;
}

// When the machine's approved key cannot be created, the file is rewritten with Enabled=0 after
// the machine task's last key. That task then cannot run alongside its still-enabled original; the
// other originals are switched off as usual.
TEST_F(Adoption, AnOriginalThatCannotBeSwitchedOffLeavesItsTaskSwitchedOff) {
    model::FailRegistryCreate(MachineApproved + "Run", ERROR_ACCESS_DENIED);
    const std::string message = AdoptStartupItems(File(), {true, {}});
    const std::string text = Folder.Read("tasks.sdf");
    EXPECT_NE(text.find("AdoptedFrom=HKLM\\Run\\Vendor\r\nStartDelay=10\r\nSkipIfRunning=1\r\nEnabled=0\r\n"),
              std::string::npos)
        << text;
    EXPECT_NE(message.find("HKLM\\Run\\Vendor: cannot be switched off"), std::string::npos) << message;
    EXPECT_EQ(Folder.Read("tasks.sdf.bak"), Written); // the first file, not the one in between
    ExpectSwitchedOff(Flag(UserApproved + "Run", "Discord"));
    TStartupTaskList tasks(File());
    // Items are adopted in listing order with the machine Run first. So with all items, index 2 is
    // the machine task left off and index 3 the user one.
    ASSERT_EQ(tasks.TaskCount(), 5);
    EXPECT_FALSE(tasks.Tasks(2)->Enabled);
    EXPECT_TRUE(tasks.Tasks(3)->Enabled);
}

TEST_F(Adoption, AFailureBeforeTheOriginalsAreTouchedChangesNothing) {
    struct Row {
        const char* Name;
        std::optional<std::string> Text; // nullopt: no file
        bool ReadOnly;
        const char* Kind;
    };
    // The last row has a gap in the numbering, App2 missing between App1 and App3, which adoption
    // refuses with EAdoptError.
    const Row rows[] = {
        {"no such file", std::nullopt, false, "EFOpenError"},
        {"a read-only file", Written, true, "EWriteError"},
        {"tasks after a missing number", "[App1]\nCmdLine=a\n[App3]\nCmdLine=c\n", false, "EAdoptError"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        // A fresh folder per row, so the fixture's tasks.sdf plays no part; the registry and
        // Startup items of the fixture stay in place.
        TempFolder folder;
        if (row.Text)
            folder.Write("tasks.sdf", *row.Text);
        if (row.ReadOnly)
            std::filesystem::permissions(folder.HostPath("tasks.sdf"), std::filesystem::perms::owner_write,
                                         std::filesystem::perm_options::remove);
        try {
            AdoptStartupItems(folder.Path("tasks.sdf"), {});
            ADD_FAILURE() << "no failure";
        } catch (const EBrantorError& error) {
            EXPECT_STREQ(error.Kind(), row.Kind) << error.what();
        }
        // A file that did not exist must not be created by the failed call.
        EXPECT_EQ(std::filesystem::exists(folder.HostPath("tasks.sdf")), row.Text.has_value());
        if (row.Text) {
            EXPECT_EQ(folder.Read("tasks.sdf"), *row.Text);
        }
        EXPECT_FALSE(std::filesystem::exists(folder.HostPath("tasks.sdf.new")));
        EXPECT_FALSE(model::RegistryKeyExists(UserApproved + "Run"));
        EXPECT_FALSE(model::RegistryKeyExists(UserApproved + "StartupFolder"));
    }
}

// Restore deletes each adopted item's flag and inserts Enabled=0 directly after each adopted
// header line, leaving every other byte alone. The adopted file becomes the new .bak.
TEST_F(Adoption, RestoreDeletesTheFlagsAndSwitchesTheTasksOff) {
    AdoptStartupItems(File(), {});
    const std::string adopted = Folder.Read("tasks.sdf");
    const std::string message = RestoreStartupItems(File(), {});
    EXPECT_FALSE(model::GetRegistryValue(UserApproved + "Run", "Discord"));
    EXPECT_FALSE(model::GetRegistryValue(UserApproved + "StartupFolder", "Tool.lnk"));
    std::string expected = adopted;
    for (const char* header : {"[App3]\r\n", "[App4]\r\n"})
        expected.insert(expected.find(header) + std::strlen(header), "Enabled=0\r\n");
    EXPECT_EQ(Folder.Read("tasks.sdf"), expected);
    EXPECT_EQ(Folder.Read("tasks.sdf.bak"), adopted);
    EXPECT_NE(message.find("[App3] HKCU\\Run\\Discord"), std::string::npos) << message;
}

// The log of the day the fixture sets, each line without its time stamp; empty without a log file.
std::vector<std::string> LogLines(const TempFolder& folder) {
    std::vector<std::string> lines;
    if (!std::filesystem::exists(folder.HostPath("Logs/Brantor.exe-2026.12.13.log")))
        return lines;
    const std::string text = folder.Read("Logs/Brantor.exe-2026.12.13.log");
    // Splits on CRLF and drops the first 13 characters of each line, the width of the time stamp.
    // A trailing fragment without CRLF is not returned.
    for (std::size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start + 13, end - start - 13));
    return lines;
}

// An empty Run value is added so that a not-adopted line appears too, and App1 alone makes new
// tasks start at App2. With Protocol=1 each command logs a blank line, then File=, then one line
// per message line under its own prefix.
TEST_F(Adoption, WithProtocolBothCommandsLogEachLineOfTheirMessage) {
    model::SetModuleFileName(Folder.Path("Brantor.exe"));
    model::SetRegistryValue(UserRunKey, "Empty", Text(""));
    for (const char* protocol : {"0", "1"}) {
        SCOPED_TRACE(protocol);
        // Cleared on each pass so the Protocol=1 pass sees only its own lines and the Protocol=0
        // check sees no folder.
        std::filesystem::remove_all(Folder.HostPath("Logs"));
        Folder.Write("tasks.sdf",
                     std::string("[Config]\r\nProtocol=") + protocol + "\r\n[App1]\r\nCmdLine=a\r\n");
        AdoptStartupItems(File(), {});
        RestoreStartupItems(File(), {});
        if (protocol[0] == '0') {
            // As a run without Protocol: no log, not even its folder.
            EXPECT_FALSE(std::filesystem::exists(Folder.HostPath("Logs")));
            continue;
        }
        EXPECT_EQ(LogLines(Folder),
                  (std::vector<std::string>{
                      "",
                      "Adopt: File=" + File(),
                      "Adopt: not adopted: HKCU\\Run\\Empty: it is empty",
                      "Adopt: [App2] HKCU\\Run\\Discord: \"C:\\D\\Update.exe\" --processStart Discord.exe",
                      "Adopt: [App3] Startup\\Tool.lnk: \"" + Tool + "\" /tray",
                      "",
                      "Restore: File=" + File(),
                      "Restore: [App2] HKCU\\Run\\Discord",
                      "Restore: [App3] Startup\\Tool.lnk",
                  }));
    }
    EXPECT_EQ(AppLog.load(), nullptr); // each command closes the log it opened
}

// The file is made read-only after adoption, so restore cannot write its Enabled=0 changes. It
// throws EWriteError, logs the error text as the last log line, and sets the flags back to off,
// matching the tasks that remain enabled.
TEST_F(Adoption, ARestoreWhoseFileCannotBeWrittenSwitchesTheOriginalsOffAgain) {
    model::SetModuleFileName(Folder.Path("Brantor.exe"));
    Folder.Write("tasks.sdf", "[Config]\r\nProtocol=1\r\n");
    AdoptStartupItems(File(), {});
    const std::string adopted = Folder.Read("tasks.sdf");
    std::filesystem::permissions(Folder.HostPath("tasks.sdf"), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::remove);
    try {
        RestoreStartupItems(File(), {});
        ADD_FAILURE() << "no failure";
    } catch (const EBrantorError& error) {
        EXPECT_STREQ(error.Kind(), "EWriteError") << error.what();
        EXPECT_EQ(LogLines(Folder).back(), std::string("Restore: ") + error.what());
    }
    // Nothing starts twice: the originals are off as the file's enabled tasks say.
    EXPECT_EQ(Folder.Read("tasks.sdf"), adopted);
    ExpectSwitchedOff(Flag(UserApproved + "Run", "Discord"));
    ExpectSwitchedOff(Flag(UserApproved + "StartupFolder", "Tool.lnk"));
    std::filesystem::permissions(Folder.HostPath("tasks.sdf"), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
}

// On Windows 6.1 no approved flags are used, so adoption moves the originals. Run values go to a
// key under the program's HKCU Software key with type and data unchanged, and Startup files go to
// a subfolder of Startup.
TEST_F(Adoption, WindowsSevenMovesTheOriginalsAwayAndRestoreMovesThemBackExactly) {
    model::SetWindowsVersion(6, 1, 7601);
    // An unexpanded variable in REG_EXPAND_SZ shows that the move and the restore keep the raw
    // string and its type rather than an expanded copy.
    const model::RegistryValue expandable = Text("%ProgramFiles%\\Sync\\sync.exe -q", REG_EXPAND_SZ);
    model::SetRegistryValue(UserRunKey, "Sync", expandable);
    const std::string shortcut = Folder.Read("Startup/Tool.lnk");
    // A .url file is not read as a shell link, so it becomes a shell task whose command is its
    // path after the move.
    Write("Startup\\Notes.url", "[InternetShortcut]\r\n");

    AdoptStartupItems(File(), {});
    // A shell task opens the file where the move put it.
    EXPECT_NE(Folder.Read("tasks.sdf")
                  .find("CmdLine=" + Folder.Path("Startup\\Adopted by Brantor\\Notes.url") +
                        "\r\nUseShellExec=1\r\nAdoptedFrom=Startup\\Notes.url\r\n"),
              std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(Folder.HostPath("Startup/Adopted by Brantor/Notes.url")));
    EXPECT_FALSE(model::GetRegistryValue(UserRunKey, "Sync"));
    const auto moved =
        model::GetRegistryValue("HKEY_CURRENT_USER\\Software\\Brantor\\Adopted\\HKCU\\Run", "Sync");
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->Type, REG_EXPAND_SZ);
    EXPECT_EQ(moved->Data, expandable.Data);
    EXPECT_FALSE(std::filesystem::exists(Folder.HostPath("Startup/Tool.lnk")));
    EXPECT_EQ(Folder.Read("Startup/Adopted by Brantor/Tool.lnk"), shortcut);
    // No approved key is created on this version.
    EXPECT_FALSE(model::RegistryKeyExists(UserApproved + "Run"));

    // Items are chosen by a bare Run value name and by a Startup path. Only those two are moved
    // back and their tasks switched off.
    RestoreStartupItems(File(), {"Sync", "Startup\\Tool.lnk"});
    const auto back = model::GetRegistryValue(UserRunKey, "Sync");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Type, REG_EXPAND_SZ);
    EXPECT_EQ(back->Data, expandable.Data);
    EXPECT_EQ(Folder.Read("Startup/Tool.lnk"), shortcut);
    // Only the chosen ones: Discord and Notes.url stay adopted.
    EXPECT_FALSE(model::GetRegistryValue(UserRunKey, "Discord"));
    TStartupTaskList tasks(File());
    // Every task from index 2 on is an adopted one. Only the two not restored may still be
    // enabled.
    for (std::int32_t at = 2; at < tasks.TaskCount(); ++at) {
        SCOPED_TRACE(std::string(tasks.Tasks(at)->Options().AdoptedFrom));
        const std::string adoptedFrom(tasks.Tasks(at)->Options().AdoptedFrom);
        EXPECT_EQ(tasks.Tasks(at)->Enabled,
                  adoptedFrom == "HKCU\\Run\\Discord" || adoptedFrom == "Startup\\Notes.url");
    }
}

} // namespace
