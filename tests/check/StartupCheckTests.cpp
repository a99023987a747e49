/*
 * Tests the startup check on the model's machine, where each test first sets registry values and
 * files in Folder and then calls the code under test. RunCheck with --startup lists the Run,
 * RunOnce and Startup items, each with its state and the task whose AdoptedFrom names it, in text
 * or in JSON. Any source or file that cannot be read, and any bad argument, give exit code 2.
 * AmbiguityWarning and CheckDefinitionFile must agree on the warning for an unquoted program path
 * with blanks, and CheckDefinitionFile also warns about an AdoptedFrom that names no item.
 */
#include "check/DefinitionCheck.h"

#include "startup/StartupFixture.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// The model's machine of the startup tests: two empty Startup folders, an empty registry.
class StartupCheck : public StartupMachine {};

// The four items cover four states: switched off by StartupApproved, empty, RunOnce, and a Startup
// link that only a task's AdoptedFrom names.
TEST_F(StartupCheck, ListsEveryItemWithItsStateAndTheTaskThatAdoptedIt) {
    model::SetRegistryValue(UserRunKey, "Discord", Text("C:\\D\\Update.exe --start"));
    // The StartupApproved flag turns "starts at logon" to "no (switched off)", even though the Run
    // value itself is still there.
    model::SetRegistryValue(UserApproved + "Run", "Discord", SwitchedOffFlag);
    // An empty command still starts at logon, but it is reported as not adoptable, and no command
    // line is printed for it.
    model::SetRegistryValue(UserRunKey, "Empty", Text(""));
    model::SetRegistryValue(UserRunKey + "Once", "Setup", Text("C:\\setup.exe /finish"));
    // [App1]'s CmdLine differs from the registry command, so the output shows both. [App2] names a
    // link that no Startup folder holds, which makes that item listed as gone.
    Folder.Write("tasks.sdf",
                 "[App1]\nCmdLine=C:\\D\\Update.exe --start --minimized\nAdoptedFrom=HKCU\\Run\\Discord\n"
                 "[App2]\nCmdLine=C:\\gone.exe\nAdoptedFrom=Startup\\Gone.lnk\n");
    std::string output, errors;
    EXPECT_EQ(RunCheck({"--startup", Folder.Path("tasks.sdf")}, output, errors), 0);
    EXPECT_EQ(errors, "");
    EXPECT_EQ(output, "Startup items (Windows 8 and later: switched off by their StartupApproved value)\n"
                      "  HKCU\\Run\\Discord\n"
                      "    command: C:\\D\\Update.exe --start\n"
                      "    starts at logon: no (switched off)\n"
                      "    adopted by [App1]\n"
                      "    the task's CmdLine: C:\\D\\Update.exe --start --minimized\n"
                      "  HKCU\\Run\\Empty\n"
                      "    starts at logon: yes\n"
                      "    cannot be adopted: it is empty\n"
                      "  HKCU\\RunOnce\\Setup\n"
                      "    command: C:\\setup.exe /finish\n"
                      "    starts at logon: once, at the next logon (never adopted)\n"
                      "  Startup\\Gone.lnk\n"
                      "    starts at logon: gone\n"
                      "    adopted by [App2]\n");

    // Without a definition file nothing is adopted, so adoptedBy and taskCmdLine are null while
    // adoptedFrom is still the item's own name.
    EXPECT_EQ(RunCheck({"--startup", "--json"}, output, errors), 0);
    EXPECT_NE(
        output.find(
            "{\"source\":\"HKCU\\\\Run\",\"name\":\"Discord\",\"adoptedFrom\":\"HKCU\\\\Run\\\\Discord\","
            "\"command\":\"C:\\\\D\\\\Update.exe --start\",\"shellTask\":false,\"startsAtLogon\":false,"
            "\"gone\":false,\"adoptable\":true,\"problem\":\"\",\"note\":\"\",\"adoptedBy\":null,"
            "\"taskCmdLine\":null}"),
        std::string::npos)
        << output;
    // The RunOnce item is in the JSON form too, not only in the text.
    EXPECT_NE(output.find("\"name\":\"Setup\""), std::string::npos);
    // rfind with position 0 tests for a prefix: the JSON object must open with startupApproved
    // before the items array.
    EXPECT_EQ(output.rfind("{\"startupApproved\":true,\"items\":[", 0), 0u) << output;
}

// Three kinds of failure share exit code 2: an unreadable registry source, a definition file that
// cannot be opened, and an argument the check does not take.
TEST_F(StartupCheck, ASourceOrAFileThatCannotBeReadGivesExitCodeTwo) {
    // Opening the user Run key fails with access denied, so JSON reports that source under
    // unreadable, with the reason after the colon.
    model::FailRegistryCreate(UserRunKey, ERROR_ACCESS_DENIED);
    std::string output, errors;
    EXPECT_EQ(RunCheck({"--startup", "--json"}, output, errors), 2);
    EXPECT_NE(output.find("\"unreadable\":[\"HKCU\\\\Run: "), std::string::npos) << output;
    // A missing definition file is reported on the error stream, not in the output.
    EXPECT_EQ(RunCheck({"--startup", Folder.Path("missing.sdf")}, output, errors), 2);
    EXPECT_EQ(errors.rfind("Cannot open file \"", 0), 0u) << errors;
    // --report does not go with --startup, so only the usage text is printed.
    EXPECT_EQ(RunCheck({"--startup", "--report", "x"}, output, errors), 2);
    EXPECT_EQ(errors.rfind("usage: ", 0), 0u);
}

// Windows tries an unquoted command line with blanks up to each blank in turn. Here the first
// candidate is the part before "Program Files"'s blank with ".exe" added, which is planted.
TEST_F(StartupCheck, AnUnquotedProgramPathWithBlanksIsWarnedAboutAndLoudlyWhenAnEarlierCandidateExists) {
    std::filesystem::create_directories(Folder.HostPath("Program Files/Tool"));
    Folder.Write("Program Files/Tool/tool.exe", "MZ");
    const std::string program = Folder.Path("Program Files\\Tool\\tool.exe");
    // planted is the path that the warning names as Windows' first try for program's unquoted
    // path.
    const std::string planted = Folder.Path("Program.exe");
    struct Row {
        const char* Name;
        std::string CmdLine;
        bool Planted;
        std::string Warning; // empty: none
    };
    // A quoted path and a path without blanks give no warning. The last row differs from the one
    // before it only by the planted file, which changes the wording to the louder one.
    const Row rows[] = {
        {"quoted", "\"" + program + "\" /min", false, ""},
        {"no blank", Folder.Path("Startup") + "\\x.exe /min", false, ""},
        {"unquoted", program + " /min", false,
         "the program's path \"" + program + "\" has blanks and no quotes: Windows tries \"" + planted +
             "\" first, and a file planted there would run instead; quote it"},
        {"unquoted with a planted program", program + " /min", true,
         "LOOK OUT: \"" + planted + "\" exists, and Windows starts it instead of \"" + program +
             "\": the program's path has blanks and no quotes; quote it"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        // Folder.Write is never undone within the loop, so the row that plants Program.exe must
        // stay the last one.
        if (row.Planted)
            Folder.Write("Program.exe", "MZ");
        // An empty optional stands for no warning, which value_or turns into the empty Warning of
        // the row.
        const std::optional<std::string> warning = AmbiguityWarning(row.CmdLine);
        EXPECT_EQ(warning.value_or(""), row.Warning);
        // The same command line, run through the definition check, must show the identical message
        // among its warnings exactly when AmbiguityWarning gives one.
        Folder.Write("tasks.sdf", "[App1]\nCmdLine=" + row.CmdLine + "\nStartDelay=0\n");
        const TCheckReport report = CheckDefinitionFile(Folder.Path("tasks.sdf"));
        bool found = false;
        // found stays false for rows without a warning, which is what the check after the loop
        // expects.
        for (const TCheckWarning& shown : report.Warnings)
            found = found || shown.Message == row.Warning;
        EXPECT_EQ(found, !row.Warning.empty());
    }
}

// The model's machine has no RunOnce value named Setup, yet only that AdoptedFrom is warned about;
// the Startup link name gives no warning here.
TEST_F(StartupCheck, AnAdoptedFromThatNamesNoSourceIsWarnedAbout) {
    Folder.Write("tasks.sdf",
                 "[App1]\nCmdLine=x.exe\nAdoptedFrom=HKCU\\RunOnce\\Setup\n[App2]\nCmdLine=y.exe\n"
                 "AdoptedFrom=Startup\\Mail.lnk\n");
    const TCheckReport report = CheckDefinitionFile(Folder.Path("tasks.sdf"));
    ASSERT_EQ(report.Warnings.size(), 1u);
    EXPECT_EQ(report.Warnings[0].Line, 3);
    EXPECT_EQ(
        report.Warnings[0].Message.rfind("AdoptedFrom \"HKCU\\RunOnce\\Setup\" names no startup item", 0), 0u)
        << report.Warnings[0].Message;
}

} // namespace
