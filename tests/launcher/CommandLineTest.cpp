#include "launcher/CommandLine.h"
#include "LauncherFixture.h"

TEST(RunControl, ArgumentSplitting) {
    struct Row {
        const char* CommandLine;
        int Index;
        const char* Expected;
    };
    const Row rows[] = {
        {"Brantor.exe", 1, ""},
        {"Brantor.exe tasks.sdf more", 1, "tasks.sdf"},
        {"Brantor.exe tasks.sdf more", 2, "more"},
        {"\"C:\\Program Files\\Brantor.exe\" \"C:\\My Files\\logon.sdf\"", 0,
         "C:\\Program Files\\Brantor.exe"},
        {"\"C:\\Program Files\\Brantor.exe\" \"C:\\My Files\\logon.sdf\"", 1, "C:\\My Files\\logon.sdf"},
        {"Brantor.exe \"\" tasks.sdf", 1, "tasks.sdf"},            // an empty pair of quotes is skipped
        {"Brantor.exe a\"b c\"d", 1, "ab cd"},                     // quotes open a stretch anywhere
        {"Brantor.exe \"unclosed stretch", 1, "unclosed stretch"}, // the end of the line closes it
        {"Brantor.exe\t\x01x.sdf", 1, "x.sdf"},                    // codes 1 to 32 separate
        {"  Brantor.exe   ", 1, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.CommandLine);
        EXPECT_EQ(ParamStr(row.CommandLine, row.Index), row.Expected);
    }
}

TEST_F(LauncherRun, DefinitionFileResolution) {
    std::ofstream(Folder / "beside.sdf") << "[App1]\nCmdLine=x\n";
    std::filesystem::create_directories(Folder / "folder.sdf");
    const std::string exe = model::WindowsPath((Folder / "Brantor.exe").string());
    const std::string beside = model::WindowsPath((Folder / "beside.sdf").string());
    struct Row {
        std::string Argument;
        std::string Expected;
    };
    const Row rows[] = {
        {beside, beside},                              // an existing path stands as it is
        {"beside.sdf", beside},                        // found behind the executable's folder
        {"", ""},                                      // the folder itself is no file
        {"folder.sdf", ""},                            // nor is any folder
        {model::WindowsPath("/no/such/file.sdf"), ""}, // an absolute path gets the prefix too, and fails
        {"*.sdf", ""},                                 // wildcards never count as a file
        {"beside.s?f", ""},
        {"beside<sdf", ""},
        {"beside.sd>", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Argument);
        const std::size_t handles = model::OpenHandleCount();
        EXPECT_EQ(ResolveDefinitionFile(row.Argument, exe), row.Expected);
        EXPECT_EQ(model::OpenHandleCount(), handles) << "a search handle stays open";
    }
}

TEST_F(LauncherRun, DefinitionFileBesideAnExecutableWithADoubleByteName) {
    std::ofstream(Folder / "beside.sdf") << "[App1]\nCmdLine=x\n";
    // "\x95\\" is one character of a double-byte code page whose second byte is a backslash: the
    // executable's folder ends before the file name, not inside it.
    const std::string exe = model::WindowsPath((Folder / "x").string()) + "\x95\\.exe";
    model::SetDbcsLeadBytes(std::pair<BYTE, BYTE>{0x81, 0xFE});
    EXPECT_EQ(ResolveDefinitionFile("beside.sdf", exe), model::WindowsPath((Folder / "beside.sdf").string()));
}
