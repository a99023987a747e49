/*
 * Tests the date-time formatter, the reading of the locale's time separator and the path helpers
 * that split a path and remove a trailing backslash. The DateTimePattern fixture sets ":" as the
 * model's separator and reads it in, then resets both afterwards. The path tests run without that
 * fixture. The double-byte test resets the model for each row and sets the lead-byte range before
 * splitting, so a backslash can be told apart from the second byte of a character.
 */
#include "log/guLog.h"

#include "LogTestSupport.h"

#include <gtest/gtest.h>

namespace {

// This single clock reading is used by every formatting row.
const SYSTEMTIME Afternoon = At(2024, 1, 31, 14, 3, 7, 45);

class DateTimePattern : public testing::Test {
protected:
    void SetUp() override {
        model::Reset();
        model::SetTimeSeparator(":");
        ReadTimeSeparator();
    }
    void TearDown() override {
        model::Reset();
        ReadTimeSeparator();
    }
};

TEST_F(DateTimePattern, FormatsTokensQuotesAndOtherCharacters) {
    struct Row {
        const char* Pattern;
        const char* Expected;
    };
    // Tokens match in either case. A run of three Ys and a run of five both give the year, while
    // shorter runs and M, MMM, Z, ZZ and ZZZZ are copied. Double or single quotes enclose literal
    // text, and a quote of the other kind inside them is copied. An empty pair of quotes gives
    // nothing. An unclosed quote makes the rest of the pattern literal.
    const Row rows[] = {
        {"YYYY.MM.DD", "2024.01.31"},
        {"yyyy-mm-dd hh:nn:ss.zzz", "2024-01-31 14:03:07.045"},
        {"YYY|YyYyY", "2024|2024"},
        {"HHNNSSZZZ", "140307045"},
        // Runs that are no token are copied as they stand.
        {"Y YY M MMM D H N S Z ZZ ZZZZ", "Y YY M MMM D H N S Z ZZ ZZZZ"},
        {"Logs\\Data-1.log", "Logs\\Data-1.log"},
        {"\"YYYY\"YYYY", "YYYY2024"},
        {"'MM:DD'MM", "MM:DD01"},
        {"\"it's\" 'a \"DD\"'", "it's a \"DD\""},
        {"\"\"DD''", "31"},
        {"DD'x:YYYY", "31x:YYYY"},
        {"DD\"x'HH", "31x'HH"},
        {"", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Pattern);
        EXPECT_EQ(FormatDateTime(row.Pattern, Afternoon), row.Expected);
    }
}

TEST_F(DateTimePattern, ResultIsCutAfter256Characters) {
    // The limit of 256 applies to the output. A year starting at position 255 gives only "20", and
    // a token that lies wholly beyond the limit is dropped.
    EXPECT_EQ(FormatDateTime(std::string(300, 'x'), Afternoon), std::string(256, 'x'));
    // The cut falls inside the year.
    EXPECT_EQ(FormatDateTime("\"" + std::string(254, 'x') + "\"YYYY.MM", Afternoon),
              std::string(254, 'x') + "20");
    EXPECT_EQ(FormatDateTime(std::string(256, 'x') + "YYYY", Afternoon), std::string(256, 'x'));
}

TEST_F(DateTimePattern, ColonIsTheLocaleTimeSeparatorReadOnce) {
    model::SetTimeSeparator(".");
    // The separator in effect is the one last taken in by ReadTimeSeparator. A colon inside quotes
    // is copied as ":" whatever the separator is.
    EXPECT_EQ(FormatDateTime("HH:NN", Afternoon), "14:03") << "read before the locale changed";
    ReadTimeSeparator();
    EXPECT_EQ(FormatDateTime("HH:NN '12:00'", Afternoon), "14.03 12:00");

    struct Row {
        const char* Name;
        std::optional<std::string> Separator;
    };
    // When the locale query fails, or gives anything other than exactly one character, the
    // separator falls back to ':'.
    const Row failures[] = {{"call fails", std::nullopt}, {"two characters", "::"}, {"empty", ""}};
    for (const Row& row : failures) {
        SCOPED_TRACE(row.Name);
        model::SetTimeSeparator(row.Separator);
        ReadTimeSeparator();
        EXPECT_EQ(TimeSeparator(), ':');
    }
}

TEST(PathParts, SplitAtTheLastBackslashOrColon) {
    struct Row {
        const char* Path;
        const char* Folder;
        const char* File;
    };
    // The split falls after the last backslash or colon, and the folder part keeps that separator.
    // A '/' is no separator, so "dir/a.log" has no folder part.
    const Row rows[] = {
        {"C:\\Tools\\Logs\\a.log", "C:\\Tools\\Logs\\", "a.log"},
        {"C:a.log", "C:", "a.log"},
        {"C:\\Tools\\", "C:\\Tools\\", ""},
        {"\\\\server\\share\\a:b", "\\\\server\\share\\a:", "b"},
        {"dir/a.log", "", "dir/a.log"},
        {"", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Path);
        EXPECT_EQ(ExtractFolderPart(row.Path), row.Folder);
        EXPECT_EQ(ExtractFilePart(row.Path), row.File);
    }
}

TEST(PathParts, RemoveTrailingSeparatorTakesOneBackslashOnly) {
    struct Row {
        const char* Path;
        const char* Expected;
    };
    // Only one trailing backslash is removed. A bare "C:" and a trailing '/' are left as they are.
    const Row rows[] = {
        {"C:\\Tools\\", "C:\\Tools"},
        {"C:\\Tools\\\\", "C:\\Tools\\"},
        {"C:\\", "C:"},
        {"C:", "C:"},
        {"C:\\Tools/", "C:\\Tools/"},
        {"", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Path);
        EXPECT_EQ(RemoveTrailingSeparator(row.Path), row.Expected);
    }
}

// In the double-byte code pages (lead bytes 0x81 to 0xFE in 936, 949 and 950; 0x95 0x5C is a
// character of 932 as well) the second byte of a character may be 0x5C, the code of "\".
TEST(PathParts, SecondByteOfADoubleByteCharacterIsNoSeparator) {
    const std::string doubleByte = "\x95\\"; // one character whose second byte is "\"
    struct Row {
        bool DoubleByteCodePage;
        std::string Path;
        std::string Folder;
        std::string WithoutTrailingSeparator;
    };
    // With lead bytes set, a backslash that follows a lead byte is the second byte of that
    // character. It neither splits the path nor counts as a trailing separator. The last row,
    // without lead bytes, treats that same backslash as a separator and cuts it.
    const Row rows[] = {
        {true, "C:\\Tools\\" + doubleByte + ".exe", "C:\\Tools\\", "C:\\Tools\\" + doubleByte + ".exe"},
        {true, "C:\\" + doubleByte + "\\Logs\\a.log", "C:\\" + doubleByte + "\\Logs\\",
         "C:\\" + doubleByte + "\\Logs\\a.log"},
        {true, "C:\\" + doubleByte, "C:\\", "C:\\" + doubleByte},
        {true, "C:\\" + doubleByte + "\\", "C:\\" + doubleByte + "\\", "C:\\" + doubleByte},
        {true, "\x95", "", "\x95"}, // a lead byte at the end stands alone
        {false, "C:\\" + doubleByte, "C:\\" + doubleByte, "C:\\\x95"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message()
                     << (row.DoubleByteCodePage ? "double-byte " : "single-byte ") << row.Path);
        // The model is reset for each row, so a lead-byte range set by one row does not carry into
        // the next.
        model::Reset();
        if (row.DoubleByteCodePage)
            model::SetDbcsLeadBytes(std::pair<BYTE, BYTE>{0x81, 0xFE});
        EXPECT_EQ(ExtractFolderPart(row.Path), row.Folder);
        // The file part is always the rest of the path after the folder part.
        EXPECT_EQ(ExtractFilePart(row.Path), row.Path.substr(row.Folder.size()));
        EXPECT_EQ(RemoveTrailingSeparator(row.Path), row.WithoutTrailingSeparator);
    }
    // The reset leaves the following tests with single-byte paths.
    model::Reset();
}

} // namespace
