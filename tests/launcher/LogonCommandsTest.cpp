/*
 * Tests the logon commands that Brantor() handles before any launcher starts: /install and
 * /uninstall, which set or remove the "Brantor" value under the user's Run key, and /adopt and
 * /restore, which move Run items into a definition file and back. The fixture puts the executable
 * and the definition file in folders whose names contain blanks. It then hands the program entry a
 * command line through the model, and each test first sets up registry values or failures in the
 * model. The tests check the exit code, the Run values, the message boxes, the definition file and
 * the log. ExpectNoLauncher then checks that no window, tray icon, started program, launcher
 * thread or open registry key is left.
 */
#include "launcher/LogonCommands.h"
#include "LauncherFixture.h"
#include "launcher/Program.h"
#include "model_registry.h"
#include "model_user.h"

#include <functional>
#include <iterator>
#include <optional>

namespace {

// Full path in the form the model registry functions take; the commands write their "Brantor"
// value here, beside foreign values that must survive.
const std::string RunKey = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Builds a REG_SZ value from the characters plus one terminating zero byte, so "other.exe" becomes
// 10 bytes of data.
model::RegistryValue Text(const std::string& text) {
    model::RegistryValue value{REG_SZ, std::vector<unsigned char>(text.begin(), text.end())};
    value.Data.push_back(0);
    return value;
}

// Returns nullopt when the value is absent; otherwise it checks the type and returns the text, so
// a test can tell "no entry" from an empty one.
std::optional<std::string> RunValue(const std::string& name = "Brantor") {
    auto value = model::GetRegistryValue(RunKey, name);
    if (!value)
        return std::nullopt;
    // EXPECT rather than ASSERT: a wrong type is recorded as a failure, but the text is still
    // returned and compared.
    EXPECT_EQ(value->Type, REG_SZ);
    return model::RegistryText(*value);
}

// Brantor.exe and the definition file both live in folders with blanks, where unquoted paths break.
class LogonCommands : public LauncherRun {
protected:
    // Builds the blank-containing folders, makes the model report Exe as the module file name, and
    // writes a definition whose Protocol=1 turns on the log, so a stray log folder would show that
    // logging ran.
    void SetUp() override {
        LauncherRun::SetUp();
        std::filesystem::create_directories(Folder / "Program Files" / "Brantor");
        std::filesystem::create_directories(Folder / "My Documents");
        // Exe and Definition hold paths in the form the program sees; HostPath turns Definition
        // back into a path the test's own std::ofstream can open.
        Exe = model::WindowsPath((Folder / "Program Files" / "Brantor" / "Brantor.exe").string());
        model::SetModuleFileName(Exe);
        Definition = model::WindowsPath((Folder / "My Documents" / "startup.sdf").string());
        std::ofstream(model::HostPath(Definition))
            << "[Config]\nProtocol=1\n[App1]\nCmdLine=true\nStartDelay=0\n";
    }

    // Runs the program entry on this command line, with Brantor.exe as argument 0.
    int Run(const std::string& arguments) {
        // Exe is quoted because its folder contains a blank; without the quotes the program would
        // split argument 0 at "Program Files".
        model::SetCommandLine("\"" + Exe + "\" " + arguments);
        // The return value of Brantor() is the exit code: 0 when the command succeeded, 1 when it
        // failed.
        return Brantor();
    }

    // Nothing of the launcher ran: no window, no tray icon, no started program, no log but that of a
    // command that logs for a file with Protocol=1.
    void ExpectNoLauncher(bool logged = false) {
        EXPECT_TRUE(model::CallsOf("CreateWindowExA").empty());
        EXPECT_TRUE(model::CallsOf("Shell_NotifyIconA").empty());
        EXPECT_TRUE(model::CallsOf("CreateProcessA").empty());
        // A log folder beside the executable is expected only when the caller says the command
        // logs; a folder beside the definition file is never expected.
        EXPECT_EQ(std::filesystem::exists(Folder / "Program Files" / "Brantor" / "Logs"), logged);
        EXPECT_FALSE(std::filesystem::exists(Folder / "My Documents" / "Logs"));
        EXPECT_EQ(LauncherThread, nullptr);
        // Every registry key the command opened must have been closed again.
        EXPECT_TRUE(model::OpenRegistryKeys().empty());
    }

    std::string Exe;
    std::string Definition;
};

TEST_F(LogonCommands, InstallWritesTheQuotedRunValueAndSaysSo) {
    // A foreign value that is already present proves that /install writes only its own value.
    model::SetRegistryValue(RunKey, "Other", Text("other.exe"));
    EXPECT_EQ(Run("/install \"" + Definition + "\""), 0);

    // Both parts are quoted, as in "\"<Exe>\" \"<Definition>\"", so the blanks in either path
    // survive the logon start.
    EXPECT_EQ(RunValue(), "\"" + Exe + "\" \"" + Definition + "\"");
    EXPECT_EQ(RunValue("Other"), "other.exe");
    EXPECT_EQ(
        model::RegistryText(*model::GetRegistryValue("HKEY_CLASSES_ROOT\\Brantor.sdf\\DefaultIcon", "")),
        Exe + ",1")
        << "the file type is registered as at every start";
    const auto boxes = model::MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Caption, "Brantor");
    EXPECT_EQ(boxes[0].Text, "Brantor will start \"" + Definition + "\" at every logon.");
    EXPECT_EQ(boxes[0].Type, MB_OK | MB_ICONINFORMATION | MB_TASKMODAL);
    ExpectNoLauncher();
}

TEST_F(LogonCommands, InstallAgainReplacesTheEntryWithTheFullPathOfTheFileFound) {
    // An entry that points elsewhere must be overwritten rather than joined by a second one, which
    // the value-name check below confirms.
    model::SetRegistryValue(RunKey, "Brantor", Text("\"C:\\Old\\Brantor.exe\" \"C:\\Old\\old.sdf\""));
    // A bare name is looked for in the current folder first, then beside the executable.
    const std::string besideExe =
        model::WindowsPath((Folder / "Program Files" / "Brantor" / "beside.sdf").string());
    std::ofstream(model::HostPath(besideExe)) << "[App1]\nCmdLine=true\n";
    struct Row {
        const char* Arguments;
        std::string Installed;
    };
    // Switches match whatever their case. "beside.sdf" is not in the current folder, so it is
    // found beside the executable. "..\My Documents\startup.sdf" is resolved from Program Files to
    // Definition.
    const Row rows[] = {
        {"/INSTALL beside.sdf /QUIET", besideExe},
        {"/Install \"..\\My Documents\\startup.sdf\" /quiet", Definition},
    };
    const auto current = std::filesystem::current_path();
    // The current folder is Program Files, which holds neither file directly; this is what makes
    // both rows resolve as described.
    std::filesystem::current_path(Folder / "Program Files");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Arguments);
        EXPECT_EQ(Run(row.Arguments), 0);
        EXPECT_EQ(RunValue(), "\"" + Exe + "\" \"" + row.Installed + "\"");
        // After each install only the "Brantor" value exists, so the second row replaced the first
        // row's entry.
        EXPECT_EQ(model::RegistryValueNames(RunKey), std::vector<std::string>{"Brantor"});
    }
    // The loop uses only EXPECT, so this line always runs and later tests get their old current
    // folder back.
    std::filesystem::current_path(current);
    EXPECT_TRUE(model::MessageBoxes().empty()) << "/quiet shows nothing";
    ExpectNoLauncher();
}

TEST_F(LogonCommands, InstallThatFailsShowsTheErrorAndLeavesTheEntryAsItWas) {
    const std::string locked = model::WindowsPath((Folder / "My Documents" / "locked.sdf").string());
    std::ofstream(model::HostPath(locked)) << "[App1]\nCmdLine=true\n";
    const std::string missing = model::WindowsPath((Folder / "My Documents" / "missing.sdf").string());
    struct Row {
        const char* Name;
        std::string Arguments;
        std::function<void()> Arrange;
        std::string Error;
    };
    const Row rows[] = {
        {"unreadable file", "/install \"" + locked + "\" /quiet", [] {},
         "EFOpenError: Cannot open file \"" + locked +
             "\". The process cannot access the file because it is being used by another process"},
        {"missing file", "/install \"" + missing + "\" /quiet", [] {},
         "EFOpenError: Cannot open file \"" + missing + "\". The system cannot find the file specified"},
        {"no file", "/install", [] {},
         "EArgumentError: No definition file given: Brantor.exe /install <file.sdf> [/quiet]"},
        {"Run key that cannot be opened", "/install \"" + Definition + "\" /quiet",
         [] { model::FailRegistryCreate(RunKey, ERROR_ACCESS_DENIED); },
         "ERegistryError: Cannot write the value \"Brantor\" under " + RunKey + ". Access is denied"},
        {"value that cannot be written", "/install \"" + Definition + "\"",
         [] { model::FailRegistrySet(RunKey, ERROR_ACCESS_DENIED); },
         "ERegistryError: Cannot write the value \"Brantor\" under " + RunKey + ". Access is denied"},
    };
    // Opened with share mode 0 and kept open for every row, so the program's own open of
    // locked.sdf fails with a sharing violation.
    HANDLE holder = CreateFileA(locked.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        // Reset wipes the model between rows, so the module file name and the earlier entry are
        // set again afterwards.
        model::Reset();
        model::SetModuleFileName(Exe);
        model::SetRegistryValue(RunKey, "Brantor", Text("earlier entry"));
        // Only the two registry rows inject a failure; the other rows fail because of their file
        // or their missing argument.
        row.Arrange();

        EXPECT_EQ(Run(row.Arguments), 1);

        EXPECT_EQ(RunValue(), "earlier entry");
        const auto boxes = model::MessageBoxes();
        // Four of the rows pass /quiet, yet the error box still appears.
        ASSERT_EQ(boxes.size(), 1u) << "only the error box, also without /quiet";
        EXPECT_EQ(boxes[0].Caption, "Application Error");
        EXPECT_EQ(boxes[0].Text, row.Error);
        ExpectNoLauncher();
    }
    CloseHandle(holder);
}

TEST_F(LogonCommands, UninstallRemovesOnlyOurValueAndSucceedsWhenThereIsNone) {
    model::SetRegistryValue(RunKey, "Brantor", Text("\"" + Exe + "\" \"" + Definition + "\""));
    model::SetRegistryValue(RunKey, "Other", Text("other.exe"));
    struct Row {
        const char* Arguments;
        const char* Told; // nullptr: nothing shown
    };
    const Row rows[] = {
        {"/uninstall", "Brantor no longer starts at logon."},
        {"/uninstall", "Brantor was not in the logon sequence."},
        {"/UNINSTALL /Quiet", nullptr},
    };
    for (const Row& row : rows) {
        // The two "/uninstall" rows have the same arguments, so the expected text is added to tell
        // them apart in the trace.
        SCOPED_TRACE(std::string(row.Arguments) + (row.Told ? row.Told : ""));
        model::ClearCalls();
        // Boxes are counted from this run on, because earlier rows' boxes are still in the list.
        const auto shownBefore = model::MessageBoxes().size();
        EXPECT_EQ(Run(row.Arguments), 0);
        // The rows share one registry: the first removes "Brantor", and the later ones find
        // nothing to remove. "Other" stays in every row.
        EXPECT_EQ(model::RegistryValueNames(RunKey), std::vector<std::string>{"Other"});
        const auto boxes = model::MessageBoxes();
        if (row.Told == nullptr) {
            EXPECT_EQ(boxes.size(), shownBefore);
        } else {
            ASSERT_EQ(boxes.size(), shownBefore + 1);
            EXPECT_EQ(boxes.back().Caption, "Brantor");
            EXPECT_EQ(boxes.back().Text, row.Told);
        }
        ExpectNoLauncher();
    }

    // A fresh model without a Run key: uninstall must still return 0, and it must not create the
    // key.
    model::Reset();
    model::SetModuleFileName(Exe);
    EXPECT_EQ(Run("/uninstall /quiet"), 0) << "also without a Run key, which is not created";
    EXPECT_FALSE(model::RegistryKeyExists(RunKey));
}

TEST_F(LogonCommands, UninstallThatCannotDeleteShowsTheErrorAndKeepsTheValue) {
    model::SetRegistryValue(RunKey, "Brantor", Text("entry"));
    // FailRegistrySet also makes deleting the value fail, as the expected "Cannot delete" text
    // shows.
    model::FailRegistrySet(RunKey, ERROR_ACCESS_DENIED);
    EXPECT_EQ(Run("/uninstall /quiet"), 1);
    EXPECT_EQ(RunValue(), "entry");
    const auto boxes = model::MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Caption, "Application Error");
    EXPECT_EQ(boxes[0].Text,
              "ERegistryError: Cannot delete the value \"Brantor\" under " + RunKey + ". Access is denied");
    ExpectNoLauncher();
}

// RunLogonCommand gets the whole command line. It declines "/installer", a switch without a slash,
// and a switch that is not the first argument, and it touches neither the registry nor the screen.
TEST_F(LogonCommands, OtherFirstArgumentsAreLeftToTheLauncher) {
    for (const char* line : {"Brantor.exe", "Brantor.exe startup.sdf", "Brantor.exe /installer x.sdf",
                             "Brantor.exe install x.sdf", "Brantor.exe x.sdf /install"}) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(RunLogonCommand(line));
    }
    EXPECT_TRUE(model::CallsOf("RegOpenKeyExA").empty());
    EXPECT_TRUE(model::CallsOf("RegCreateKeyExA").empty());
    EXPECT_TRUE(model::MessageBoxes().empty());
}

} // namespace

namespace {

const std::string MachineRunKey = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// The per-user StartupApproved Run key; a failed /adopt or /restore must not create it.
const std::string UserApprovedKey =
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// What each command line of /adopt and /restore takes, and what it tells.
TEST_F(LogonCommands, AdoptAndRestoreTakeTheItemsTheirSwitchesChoose) {
    struct Row {
        const char* Name;
        std::string Arguments;
        std::vector<std::string> AdoptedFrom; // the file's AdoptedFrom values afterwards, in order
        bool Box;
    };
    // Adopted items come in the order HKLM, then HKCU in value order. /only matches a bare name
    // whatever its case ("chat") or a full "HKLM\Run\Agent" form.
    const Row rows[] = {
        {"the user's own items", "/adopt \"%FILE%\"", {"HKCU\\Run\\Mail", "HKCU\\Run\\Chat"}, true},
        {"the machine's too, quietly",
         "/ADOPT \"%FILE%\" /all /quiet",
         {"HKLM\\Run\\Agent", "HKCU\\Run\\Mail", "HKCU\\Run\\Chat"},
         false},
        {"only the named ones",
         "/adopt \"%FILE%\" /only chat,HKLM\\Run\\Agent /quiet",
         {"HKLM\\Run\\Agent", "HKCU\\Run\\Chat"},
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        model::Reset();
        // Calling SetUp again rewrites the definition with only App1, so each row adopts into a
        // fresh file.
        SetUp();
        model::SetRegistryValue(RunKey, "Mail", Text("mail.exe"));
        model::SetRegistryValue(RunKey, "Chat", Text("chat.exe"));
        model::SetRegistryValue(MachineRunKey, "Agent", Text("agent.exe"));
        std::string arguments = row.Arguments;
        // Replaces the six characters of "%FILE%" with the definition path.
        arguments.replace(arguments.find("%FILE%"), 6, Definition);
        EXPECT_EQ(Run(arguments), 0);
        // The definition is read back; App1 has no AdoptedFrom, so only adopted tasks are
        // collected.
        TStartupTaskList tasks(Definition);
        std::vector<std::string> adopted;
        for (std::int32_t at = 0; at < tasks.TaskCount(); ++at)
            if (!tasks.Tasks(at)->Options().AdoptedFrom.empty())
                adopted.emplace_back(tasks.Tasks(at)->Options().AdoptedFrom);
        EXPECT_EQ(adopted, row.AdoptedFrom);
        const auto boxes = model::MessageBoxes();
        ASSERT_EQ(boxes.size(), row.Box ? 1u : 0u);
        if (row.Box) {
            // rfind(..., 0) == 0 tests that the box text begins with the header and the first
            // adopted item, App2.
            EXPECT_EQ(boxes[0].Text.rfind("Adopted into \"" + Definition +
                                              "\":\r\n  [App2] HKCU\\Run\\Mail: mail.exe\r\n",
                                          0),
                      0u)
                << boxes[0].Text;
        }
        // /adopt logs when Protocol=1 is set, so here the log folder beside the executable is
        // expected.
        ExpectNoLauncher(true);
        std::ifstream log(Folder / "Program Files" / "Brantor" / "Logs" / "Brantor.exe-2024.01.31.log");
        const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("Adopt: File=" + Definition + "\r\n"), std::string::npos) << text;
        // Removing the log folder means that the next row's log check sees only a log written by
        // that row.
        std::filesystem::remove_all(Folder / "Program Files" / "Brantor" / "Logs");
    }

    // Runs on the file left by the last row, in which App2 is Agent and App3 is Chat.
    EXPECT_EQ(Run("/restore \"" + Definition + "\" /only Chat"), 0);
    EXPECT_TRUE(model::GetRegistryValue(
        "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run",
        "Agent"));
    EXPECT_FALSE(model::GetRegistryValue(UserApprovedKey, "Chat"));
    TStartupTaskList tasks(Definition);
    // Tasks(0) is App1, so indexes 1 and 2 are Agent and Chat.
    EXPECT_FALSE(tasks.Tasks(2)->Enabled); // Chat
    EXPECT_TRUE(tasks.Tasks(1)->Enabled);  // Agent
    const auto boxes = model::MessageBoxes();
    ASSERT_FALSE(boxes.empty());
    EXPECT_NE(boxes.back().Text.find("[App3] HKCU\\Run\\Chat"), std::string::npos) << boxes.back().Text;
}

TEST_F(LogonCommands, AdoptWithoutAReadableFileShowsTheErrorAndChangesNothing) {
    model::SetRegistryValue(RunKey, "Mail", Text("mail.exe"));
    // Covers no file with and without /quiet, and a relative file that does not exist; each ends
    // with exit code 1 and an error box.
    for (const std::string arguments : {"/adopt", "/adopt /quiet", "/restore \"missing.sdf\""}) {
        SCOPED_TRACE(arguments);
        model::ClearCalls();
        EXPECT_EQ(Run(arguments), 1);
        const auto boxes = model::MessageBoxes();
        ASSERT_FALSE(boxes.empty());
        EXPECT_EQ(boxes.back().Caption, "Application Error");
    }
    // No failing command wrote a StartupApproved value, so Mail's Run entry still starts as
    // before.
    EXPECT_FALSE(model::RegistryKeyExists(UserApprovedKey));
}

} // namespace
