/*
 * Tests the application log. OpenAppLog publishes a log through the atomic AppLog, and CloseAppLog
 * clears it. WriteLog appends a line to a per-day file in a Logs folder beside the executable.
 * Each line is the local time with milliseconds, a space, the text and CRLF. The fixture resets
 * the model and fixes the separator, module path and clock before each test, and closes the log
 * afterwards so no log outlives its test.
 */
#include "log/guLog.h"

#include "Guards.h"
#include "LogTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <utility>

namespace {

class AppLogs : public testing::Test {
protected:
    // The separator is set before ReadTimeSeparator is called, and the clock is pinned at
    // 14:03:07.045, so every expected line starts with that stamp unless a test moves the clock.
    void SetUp() override {
        model::Reset();
        model::SetTimeSeparator(":");
        ReadTimeSeparator();
        model::SetModuleFileName(Root.Path() + "\\Brantor.exe");
        model::SetLocalTime(At(2024, 1, 31, 14, 3, 7, 45));
    }
    void TearDown() override {
        // Closing before the model reset means a log a test left open is gone before the next test
        // starts.
        CloseAppLog();
        model::Reset();
        ReadTimeSeparator();
    }

    // For "2024.01.31" this gives the root path plus \Logs\Brantor.exe-2024.01.31.log, matching
    // the module name set in SetUp.
    std::string DayFile(const char* date) const {
        return Root.Path() + "\\Logs\\Brantor.exe-" + date + ".log";
    }

    TempFolder Root;
};

TEST_F(AppLogs, WriteLogWithoutAnOpenLogWritesNothing) {
    EXPECT_FALSE(WriteLog("lost"));
    EXPECT_FALSE(HostExists(Root.Path() + "\\Logs"));

    OpenAppLog();
    CloseAppLog();
    CloseAppLog();
    // After two closes AppLog holds null, so the following write fails.
    EXPECT_EQ(AppLog.load(), nullptr);
    EXPECT_FALSE(WriteLog("lost"));
    EXPECT_FALSE(HostExists(Root.Path() + "\\Logs")) << "opening touches no folder";
}

TEST_F(AppLogs, LinesGoToTheDayFileInLogsBesideTheExecutable) {
    OpenAppLog();
    tUniLog* opened = AppLog.load();
    ASSERT_NE(opened, nullptr);
    OpenAppLog();
    EXPECT_EQ(AppLog.load(), opened) << "a second open changes nothing";

    // An empty message still yields a line: the stamp, a space and CRLF.
    EXPECT_TRUE(WriteLog(""));
    EXPECT_TRUE(WriteLog("Launcher: initialized"));
    EXPECT_EQ(ReadFile(DayFile("2024.01.31")), "14:03:07.045 \r\n14:03:07.045 Launcher: initialized\r\n");

    // Letters of the date pattern in the folder's or the program's name stay as they are.
    CloseAppLog();
    std::filesystem::create_directories(Root.HostRoot + "/Daddy Mm");
    model::SetModuleFileName(Root.Path() + "\\Daddy Mm\\Hidden.exe");
    OpenAppLog();
    EXPECT_TRUE(WriteLog("named"));
    EXPECT_EQ(ReadFile(Root.Path() + "\\Daddy Mm\\Logs\\Hidden.exe-2024.01.31.log"),
              "14:03:07.045 named\r\n");
}

TEST_F(AppLogs, LinesAcrossMidnightGoToTheFileOfTheirDay) {
    OpenAppLog();
    // The day is taken at each write, not at open, so 23:59:59.500 lands in the January 31 file
    // and 00:00:01.000 in the February 1 file.
    model::SetLocalTime(At(2024, 1, 31, 23, 59, 59, 500));
    EXPECT_TRUE(WriteLog("before"));
    model::SetLocalTime(At(2024, 2, 1, 0, 0, 1, 0));
    EXPECT_TRUE(WriteLog("after"));
    EXPECT_EQ(ReadFile(DayFile("2024.01.31")), "23:59:59.500 before\r\n");
    EXPECT_EQ(ReadFile(DayFile("2024.02.01")), "00:00:01.000 after\r\n");
}

// The log shares its file with readers only: a holder that refuses writers, and a writer of its own
// (which the log's open must refuse, as it would refuse the log while a line is written), each cost a line.
TEST_F(AppLogs, FileHeldWithoutWriteSharingLosesOnlyThatLine) {
    OpenAppLog();
    EXPECT_TRUE(WriteLog("one"));
    for (auto [access, share] : {std::pair<DWORD, DWORD>{GENERIC_READ, FILE_SHARE_READ},
                                 {GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE}}) {
        SCOPED_TRACE(access == GENERIC_READ ? "a reader" : "a writer");
        THandleGuard holder(
            CreateFileA(DayFile("2024.01.31").c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(holder.Valid());
        EXPECT_FALSE(WriteLog("two"));
    }
    EXPECT_TRUE(WriteLog("three"));
    EXPECT_EQ(ReadFile(DayFile("2024.01.31")), "14:03:07.045 one\r\n14:03:07.045 three\r\n");
}

TEST_F(AppLogs, LogsFolderThatCannotBeCreatedLosesLinesSilently) {
    // A plain file named Logs blocks creating the folder, so the write fails and the file keeps
    // its text.
    std::ofstream(Root.HostRoot + "/Logs") << "a file in the way";
    OpenAppLog();
    EXPECT_FALSE(WriteLog("lost"));
    EXPECT_EQ(ReadFile(Root.Path() + "\\Logs"), "a file in the way");
}

} // namespace
