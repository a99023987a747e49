#include "check/DefinitionCheck.h"

#include "model.h"
#include "model_registry.h"
#include "model_shell.h"
#include "support/TempFolder.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

const std::string UserRun = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::string UserApproved =
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

model::RegistryValue Text(const std::string& text) {
    std::vector<unsigned char> data(text.begin(), text.end());
    data.push_back(0);
    return {REG_SZ, data};
}

class StartupCheck : public ::testing::Test {
protected:
    void SetUp() override {
        model::Reset();
        std::filesystem::create_directory(Root.HostPath("Startup"));
        std::filesystem::create_directory(Root.HostPath("Common"));
        model::SetFolderPath(CSIDL_STARTUP, Root.Path("Startup"));
        model::SetFolderPath(CSIDL_COMMON_STARTUP, Root.Path("Common"));
    }
    void TearDown() override { model::Reset(); }
    TempFolder Root;
};

TEST_F(StartupCheck, ListsEveryItemWithItsStateAndTheTaskThatAdoptedIt) {
    model::SetRegistryValue(UserRun, "Discord", Text("C:\\D\\Update.exe --start"));
    model::SetRegistryValue(UserApproved, "Discord", {REG_BINARY, {3, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 1}});
    model::SetRegistryValue(UserRun, "Empty", Text(""));
    model::SetRegistryValue(UserRun + "Once", "Setup", Text("C:\\setup.exe /finish"));
    Root.Write("tasks.sdf",
               "[App1]\nCmdLine=C:\\D\\Update.exe --start --minimized\nAdoptedFrom=HKCU\\Run\\Discord\n"
               "[App2]\nCmdLine=C:\\gone.exe\nAdoptedFrom=Startup\\Gone.lnk\n");
    std::string output, errors;
    EXPECT_EQ(RunCheck({"--startup", Root.Path("tasks.sdf")}, output, errors), 0);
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

    EXPECT_EQ(RunCheck({"--startup", "--json"}, output, errors), 0);
    EXPECT_NE(
        output.find(
            "{\"source\":\"HKCU\\\\Run\",\"name\":\"Discord\",\"adoptedFrom\":\"HKCU\\\\Run\\\\Discord\","
            "\"command\":\"C:\\\\D\\\\Update.exe --start\",\"shellTask\":false,\"startsAtLogon\":false,"
            "\"gone\":false,\"adoptable\":true,\"problem\":\"\",\"note\":\"\",\"adoptedBy\":null,"
            "\"taskCmdLine\":null}"),
        std::string::npos)
        << output;
    EXPECT_NE(output.find("\"name\":\"Setup\""), std::string::npos);
    EXPECT_EQ(output.rfind("{\"startupApproved\":true,\"items\":[", 0), 0u) << output;
}

TEST_F(StartupCheck, ASourceOrAFileThatCannotBeReadGivesExitCodeTwo) {
    model::FailRegistryCreate(UserRun, ERROR_ACCESS_DENIED);
    std::string output, errors;
    EXPECT_EQ(RunCheck({"--startup", "--json"}, output, errors), 2);
    EXPECT_NE(output.find("\"unreadable\":[\"HKCU\\\\Run: "), std::string::npos) << output;
    EXPECT_EQ(RunCheck({"--startup", Root.Path("missing.sdf")}, output, errors), 2);
    EXPECT_EQ(errors.rfind("Cannot open file \"", 0), 0u) << errors;
    EXPECT_EQ(RunCheck({"--startup", "--report", "x"}, output, errors), 2);
    EXPECT_EQ(errors.rfind("usage: ", 0), 0u);
}

TEST_F(StartupCheck, AnUnquotedProgramPathWithBlanksIsWarnedAboutAndLoudlyWhenAnEarlierCandidateExists) {
    std::filesystem::create_directories(Root.HostPath("Program Files/Tool"));
    Root.Write("Program Files/Tool/tool.exe", "MZ");
    const std::string program = Root.Path("Program Files\\Tool\\tool.exe");
    const std::string planted = Root.Path("Program.exe");
    struct Row {
        const char* Name;
        std::string CmdLine;
        bool Planted;
        std::string Warning; // empty: none
    };
    const Row rows[] = {
        {"quoted", "\"" + program + "\" /min", false, ""},
        {"no blank", Root.Path("Startup") + "\\x.exe /min", false, ""},
        {"unquoted", program + " /min", false,
         "the program's path \"" + program + "\" has blanks and no quotes: Windows tries \"" + planted +
             "\" first, and a file planted there would run instead; quote it"},
        {"unquoted with a planted program", program + " /min", true,
         "LOOK OUT: \"" + planted + "\" exists, and Windows starts it instead of \"" + program +
             "\": the program's path has blanks and no quotes; quote it"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        if (row.Planted)
            Root.Write("Program.exe", "MZ");
        const std::optional<std::string> warning = AmbiguityWarning(row.CmdLine);
        EXPECT_EQ(warning.value_or(""), row.Warning);
        Root.Write("tasks.sdf", "[App1]\nCmdLine=" + row.CmdLine + "\nStartDelay=0\n");
        const TCheckReport report = CheckDefinitionFile(Root.Path("tasks.sdf"));
        bool found = false;
        for (const TCheckWarning& shown : report.Warnings)
            found = found || shown.Message == row.Warning;
        EXPECT_EQ(found, !row.Warning.empty());
    }
}

TEST_F(StartupCheck, AnAdoptedFromThatNamesNoSourceIsWarnedAbout) {
    Root.Write("tasks.sdf", "[App1]\nCmdLine=x.exe\nAdoptedFrom=HKCU\\RunOnce\\Setup\n[App2]\nCmdLine=y.exe\n"
                            "AdoptedFrom=Startup\\Mail.lnk\n");
    const TCheckReport report = CheckDefinitionFile(Root.Path("tasks.sdf"));
    ASSERT_EQ(report.Warnings.size(), 1u);
    EXPECT_EQ(report.Warnings[0].Line, 3);
    EXPECT_EQ(
        report.Warnings[0].Message.rfind("AdoptedFrom \"HKCU\\RunOnce\\Setup\" names no startup item", 0), 0u)
        << report.Warnings[0].Message;
}

} // namespace
