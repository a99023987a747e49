/*
 * Checks the file logs against a modelled clock and locale: SetUp fixes the local time at
 * 2024-01-31 14:03:07.045 and the time separator at ":", and ReadTimeSeparator takes that
 * separator in. Each test writes through tFileLog or tTimeSeparatedFileLog and then reads the
 * bytes back from the scratch folder. The tests cover line layout, the cut of long lines, the
 * prefixed file beside the log, missing folders, empty paths, the day file's folder, the single
 * clock reading per write and concurrent writers. TearDown resets the model and reads the
 * separator again, so a separator changed inside a test does not reach the next test.
 */
#include "log/guLog.h"

#include "LogTestSupport.h"

#include <gtest/gtest.h>

#include <latch>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// The 13-byte prefix that WriteLine puts before each message at the fixture's clock reading. Its
// colons come from the separator set in SetUp.
const std::string Stamp = "14:03:07.045 ";

class FileLogs : public testing::Test {
protected:
    void SetUp() override {
        model::Reset();
        model::SetTimeSeparator(":");
        // The separator is read once and kept, as PatternTests shows, so setting it in the model
        // alone would not change the stamps.
        ReadTimeSeparator();
        model::SetLocalTime(At(2024, 1, 31, 14, 3, 7, 45));
    }
    void TearDown() override {
        model::Reset();
        ReadTimeSeparator();
    }

    // Paths are Windows-style with backslashes. ReadFile and HostExists map them to the host
    // through model::HostPath.
    std::string InRoot(const std::string& name) const { return Root.Path() + "\\" + name; }

    TempFolder Root;
};

// A message of the given length whose every position is recognisable after a cut.
std::string Message(std::size_t length) {
    // The filler is overwritten with a cycling alphabet, so a cut at any length shows in the
    // comparison; for example, position 27 holds 'b'.
    std::string text(length, ' ');
    for (std::size_t i = 0; i < length; ++i)
        text[i] = static_cast<char>('a' + i % 26);
    return text;
}

TEST_F(FileLogs, StampedAndRawLinesHaveTheirLayout) {
    tFileLog log(InRoot("a.log"));
    EXPECT_TRUE(log.WriteLine("Launcher: initialized"));
    EXPECT_TRUE(log.WriteLine(""));
    EXPECT_TRUE(log.WriteRawLine(""));
    EXPECT_TRUE(log.WriteRawLine("raw \x01\xff"));
    EXPECT_EQ(ReadFile(InRoot("a.log")),
              Stamp + "Launcher: initialized\r\n" + Stamp + "\r\n" + "\r\n" + "raw \x01\xff\r\n");
    // A 13-byte stamp plus CR LF makes 15 bytes, and the cut arithmetic in the next test builds on
    // this.
    EXPECT_EQ((Stamp + "\r\n").size(), 15u);

    // The stamp's colons are the locale's time separator.
    model::SetTimeSeparator(".");
    ReadTimeSeparator();
    tFileLog dotted(InRoot("b.log"));
    EXPECT_TRUE(dotted.WriteLine("dotted"));
    EXPECT_EQ(ReadFile(InRoot("b.log")), "14.03.07.045 dotted\r\n");
}

TEST_F(FileLogs, LongLinesAreCutBefore8191BytesAndKeepTheirLineEnd) {
    struct Row {
        bool Stamped;
        std::size_t MessageLength;
        std::size_t KeptLength;
    };
    // A written line may hold at most 8191 bytes, counting the stamp and CR LF. A stamped line
    // therefore keeps 8191 - 13 - 2 = 8176 message bytes and a raw line keeps 8191 - 2 = 8189. A
    // longer message is cut to that length and still ends with CR LF.
    const Row rows[] = {
        {true, 8176, 8176},  // 13 + 8176 + 2 = 8191: whole
        {true, 8177, 8176},  // one byte over
        {true, 20000, 8176}, //
        {false, 8189, 8189}, // 8189 + 2 = 8191: whole
        {false, 8190, 8189}, //
        {false, 9000, 8189}, //
    };
    int file = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << (row.Stamped ? "stamped " : "raw ") << row.MessageLength);
        const std::string name = InRoot(std::to_string(++file) + ".log");
        tFileLog log(name);
        const std::string message = Message(row.MessageLength);
        EXPECT_TRUE(row.Stamped ? log.WriteLine(message) : log.WriteRawLine(message));
        // The following line shows that the cut line was closed and that none of its cut tail
        // spilled into the next line.
        EXPECT_TRUE(log.WriteRawLine("next"));
        const std::string first = (row.Stamped ? Stamp : "") + message.substr(0, row.KeptLength) + "\r\n";
        EXPECT_LE(first.size(), 8191u);
        EXPECT_EQ(ReadFile(name), first + "next\r\n");
    }
}

// A prefix such as "ERR" sends the line to "ERR_a.log" in the same folder, while an empty prefix
// writes to the log file itself.
TEST_F(FileLogs, PrefixedWritesGoBesideTheFile) {
    tFileLog log(InRoot("a.log"));
    EXPECT_TRUE(log.WritePrefixedLine("m", "ERR"));
    EXPECT_TRUE(log.WritePrefixedRawLine("r", "ERR"));
    EXPECT_TRUE(log.WritePrefixedLine("plain", ""));
    EXPECT_EQ(ReadFile(InRoot("ERR_a.log")), Stamp + "m\r\nr\r\n");
    EXPECT_EQ(ReadFile(InRoot("a.log")), Stamp + "plain\r\n");
}

TEST_F(FileLogs, PlainLogWithAMissingFolderNeitherWritesNorCreatesIt) {
    tFileLog log(InRoot("missing\\a.log"));
    EXPECT_FALSE(log.WriteLine("lost"));
    EXPECT_FALSE(log.WriteRawLine("lost"));
    // Unlike tTimeSeparatedFileLog below, the plain log does not create a missing folder.
    EXPECT_FALSE(HostExists(InRoot("missing")));
}

TEST_F(FileLogs, EmptyPathTouchesNoFile) {
    tFileLog log("");
    EXPECT_FALSE(log.WriteLine("lost"));
    EXPECT_FALSE(log.WriteRawLine("lost"));
    EXPECT_FALSE(log.WritePrefixedLine("lost", "ERR"));
    EXPECT_FALSE(log.WritePrefixedRawLine("lost", "ERR"));
    // This is checked in the current directory, where an empty path with the "ERR" prefix would
    // have put its file.
    EXPECT_FALSE(std::filesystem::exists("ERR_"));
}

TEST_F(FileLogs, TimeSeparatedLogCreatesTheFolderOfTheDayFile) {
    // Quoted runs of the pattern are copied as they stand, and YYYY.MM.DD becomes the fixture's
    // date. GetFileName gives the resulting path.
    tTimeSeparatedFileLog log(std::string("\"") + InRoot("logs\\deep\\day-") + "\"YYYY.MM.DD\".log\"");
    const std::string day = InRoot("logs\\deep\\day-2024.01.31.log");
    EXPECT_EQ(log.GetFileName(), day);
    EXPECT_TRUE(log.WriteLine("one"));
    // The folder is removed between writes to check that each write creates it again, so the file
    // holds only "two".
    std::filesystem::remove_all(Root.HostRoot + "/logs");
    EXPECT_TRUE(log.WriteLine("two")) << "a removed folder comes back";
    EXPECT_EQ(ReadFile(day), Stamp + "two\r\n");

    // Without a folder part no file is ever written.
    tTimeSeparatedFileLog bare("\"bare-\"YYYY\".log\"");
    EXPECT_FALSE(bare.WriteLine("lost"));
    EXPECT_EQ(bare.GetFileName(), "");
    EXPECT_FALSE(std::filesystem::exists("bare-2024.log"));
}

// Midnight passes while the write works out its path.
class tMidnightLog : public tTimeSeparatedFileLog {
public:
    using tTimeSeparatedFileLog::tTimeSeparatedFileLog;

protected:
    // This runs inside WriteLine after the clock has been read, and moves the model clock past
    // midnight. Any second reading would give 2024-02-01.
    std::string GetFileNameAt(const SYSTEMTIME& Now) override {
        std::string name = tTimeSeparatedFileLog::GetFileNameAt(Now);
        model::SetLocalTime(At(2024, 2, 1, 0, 0, 0, 1));
        return name;
    }
};

// The stamp 23:59:59.999 and the file of Jan 31 must come from the same reading. A second reading
// would give either the Feb 1 file or a 00:00:00.001 stamp.
TEST_F(FileLogs, StampAndFileDateComeFromOneClockReading) {
    model::SetLocalTime(At(2024, 1, 31, 23, 59, 59, 999));
    tMidnightLog log(std::string("\"") + InRoot("day-") + "\"YYYY.MM.DD\".log\"");
    EXPECT_TRUE(log.WriteLine("last"));
    EXPECT_EQ(ReadFile(InRoot("day-2024.01.31.log")), "23:59:59.999 last\r\n");
    EXPECT_FALSE(HostExists(InRoot("day-2024.02.01.log")));
}

TEST_F(FileLogs, TwoThreadsThroughOneLogLeaveOnlyWholeLines) {
    tFileLog log(InRoot("a.log"));
    constexpr int linesPerThread = 400;
    const std::string messages[] = {std::string(1000, 'a'), std::string(1000, 'b')};
    // Both threads wait at the latch, so their writes start together and are likely to overlap.
    std::latch start(2);
    std::vector<std::thread> writers;
    for (const std::string& message : messages)
        writers.emplace_back([&log, &message, &start] {
            start.arrive_and_wait();
            for (int i = 0; i < linesPerThread; ++i)
                log.WriteLine(message);
        });
    for (std::thread& writer : writers)
        writer.join();

    int counts[2] = {};
    std::istringstream file(ReadFile(InRoot("a.log")));
    std::string line;
    // getline splits at LF, so each whole line keeps its CR. Any line that is not one whole
    // message is reported.
    while (std::getline(file, line)) {
        if (line == Stamp + messages[0] + "\r")
            ++counts[0];
        else if (line == Stamp + messages[1] + "\r")
            ++counts[1];
        else
            ADD_FAILURE() << "broken line of " << line.size() << " bytes";
    }
    // A count of 400 for each thread shows that no line was lost or merged into another.
    EXPECT_EQ(counts[0], linesPerThread);
    EXPECT_EQ(counts[1], linesPerThread);
}

} // namespace
