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

TEST_F(LauncherRun, NoDefinitionFileSetsStopAndStartsNothing) {
    model::SetCommandLine("Brantor.exe");
    EXPECT_FALSE(StartLauncher());
    EXPECT_EQ(LauncherThread, nullptr);
    EXPECT_EQ(WaitForSingleObject(StopEvent, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(ReadyEvent, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(RunEvent, 0), WAIT_OBJECT_0);
}

TEST(LauncherValueMaps, PriorityClassOf) {
    const std::pair<int, DWORD> rows[] = {
        {0, 0},
        {1, NORMAL_PRIORITY_CLASS},
        {2, IDLE_PRIORITY_CLASS},
        {3, HIGH_PRIORITY_CLASS},
        {4, REALTIME_PRIORITY_CLASS},
        {5, BELOW_NORMAL_PRIORITY_CLASS},
        {6, ABOVE_NORMAL_PRIORITY_CLASS},
        {7, 0},
        {255, 0},
    };
    for (auto [priority, flags] : rows) {
        SCOPED_TRACE(priority);
        EXPECT_EQ(TProcessLauncherThread::PriorityClassOf(static_cast<std::uint8_t>(priority)), flags);
    }
}

TEST(LauncherValueMaps, ShowCommandOf) {
    for (int state = 0; state <= 10; ++state)
        EXPECT_EQ(TProcessLauncherThread::ShowCommandOf(state), state);
    for (int state : {-1, 11, 2147483647, -2147483647 - 1})
        EXPECT_EQ(TProcessLauncherThread::ShowCommandOf(state), SW_SHOWNORMAL) << state;
}

// Seconds become 32-bit milliseconds; very large values must not wrap into short waits.
TEST(LauncherWaits, MillisecondsAreClampedNotWrapped) {
    EXPECT_EQ(WaitTimeoutMs(-1), INFINITE);
    EXPECT_EQ(WaitTimeoutMs(0), 0u);
    EXPECT_EQ(WaitTimeoutMs(30), 30000u);
    EXPECT_EQ(WaitTimeoutMs(4294967), 4294967000u);
    EXPECT_EQ(WaitTimeoutMs(4294968), LongestFiniteWait);
    EXPECT_EQ(WaitTimeoutMs(2147483647), LongestFiniteWait);

    EXPECT_EQ(DelayFallbackMs(1), 2000u);
    EXPECT_EQ(DelayFallbackMs(4294966), 4294967000u);
    EXPECT_EQ(DelayFallbackMs(4294967), LongestFiniteWait);
    EXPECT_EQ(DelayFallbackMs(2147483647), LongestFiniteWait);
}
