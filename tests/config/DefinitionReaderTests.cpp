/*
 * Checks TDefinitionReader, which turns a section-and-key definition text into sections, entries
 * and lines skipped before the first header, and answers look-ups on them. Most tests are tables
 * of rows. Each row is parsed with FromText and queried through ReadText, HasSection, FindEntry,
 * ReadNumber or ReadFlag under a SCOPED_TRACE that names it. ExpectSameParse compares two readers
 * field by field, so text holding a 0 byte, or text read back from a file, can be checked against
 * the same text given directly. The DefinitionFile fixture resets the model, makes a temporary
 * folder per process, writes files into it through Win32 calls and deletes them in TearDown.
 */
#include "config/BrantorTypes.h"

#include "model.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <unistd.h>

using namespace std::string_literals;

namespace {

// One look-up in a definition text: the value that ReadText finds, or nullopt when nothing matches.
struct TextCase {
    // Used only as the trace label of a failing row; it never reaches the reader.
    const char* Name;
    // A std::string rather than const char*, so rows written with the s suffix keep their embedded
    // 0 byte instead of ending at it.
    std::string Text;
    const char* Section;
    const char* Key;
    // nullopt means no value is found, so the test expects the default passed to ReadText.
    std::optional<std::string> Expected;
};

// Some rows come in pairs over the same text: "[A]\n[S] ;c\nk=v" is checked under A and under S.
// The second line has text behind its bracket, so it is no header, k stays in A and S never
// exists. Rows with the s suffix keep their 0 byte: in "k=ab\0cd" the reader stops after "ab", and
// nothing later, not even a following header, is seen.
const TextCase TextCases[] = {
    {"line feeds", "[S]\nk=v\n", "S", "k", "v"},
    {"carriage returns", "[S]\rk=v\r", "S", "k", "v"},
    {"carriage return line feed", "[S]\r\nk=v\r\n", "S", "k", "v"},
    {"mixed breaks", "[S]\ra=1\nb=2\r\nk=v", "S", "k", "v"},
    {"last line without break", "[S]\nk=v", "S", "k", "v"},
    {"zero byte ends the text", "[S]\nk=ab\0cd\n"s, "S", "k", "ab"},
    {"nothing after a zero byte exists", "[S]\nk=v\n\0\n[T]\nk=w\n"s, "T", "k", std::nullopt},
    {"control bytes are trimmed", "[S]\n\x01\t k \x1f=\x0b v \x7f\x02", "S", "k", "v \x7f"},
    {"bytes above 127 are not trimmed", "[S]\nk=\xa0v\xa0", "S", "k", "\xa0v\xa0"},
    {"blanks inside a value remain", "[S]\n  k  =  a  b  ", "S", "k", "a  b"},
    {"quote marks stay", "[S]\nk=\"C:\\a b\\c.exe\" /x", "S", "k", "\"C:\\a b\\c.exe\" /x"},
    {"value may hold equals", "[S]\nk=a=b", "S", "k", "a=b"},
    {"empty value is not the default", "[S]\nk=", "S", "k", ""},
    {"line beginning with equals has an empty name", "[S]\n=v", "S", "", "v"},
    {"semicolon starts a comment", "[S]\n;k=v", "S", "k", std::nullopt},
    {"semicolon after blanks starts a comment", "[S]\n \t;k=v", "S", "k", std::nullopt},
    {"no comment at the end of a line", "[S]\nk=v ;c", "S", "k", "v ;c"},
    {"number sign is an ordinary character", "[S]\n#k=v", "S", "#k", "v"},
    {"header with blanks and lower case", "[ s ]\nk=v", "S", "k", "v"},
    {"key matches in any case", "[S]\ncmdline=v", "S", "CmdLine", "v"},
    {"case of code-page letters",
     "[gr\xfc\xdf"
     "e]\n\xe4=v",
     "GR\xdc\xdf"
     "E",
     "\xc4", "v"},
    {"header with text behind it is no header", "[A]\n[S] ;c\nk=v", "A", "k", "v"},
    {"text behind a header hides the section", "[A]\n[S] ;c\nk=v", "S", "k", std::nullopt},
    {"line before the first header is skipped", "k=v\n[S]\nj=w", "S", "k", std::nullopt},
    {"last key wins", "[S]\nk=1\nK=2\nj=3", "S", "k", "2"},
    {"last section wins", "[S]\nk=1\n[T]\nj=2\n[s]\nm=3", "S", "m", "3"},
    {"repeated header starts afresh", "[S]\nk=1\n[T]\nj=2\n[s]\nm=3", "S", "k", std::nullopt},
    {"bare line is no key", "[S]\nk", "S", "k", std::nullopt},
    {"empty section name", "[]\nk=v", "", "k", "v"},
    {"unknown section", "[S]\nk=v", "T", "k", std::nullopt},
};

// value_or turns a nullopt row into "<default>", so such a row passes only when ReadText found
// nothing and fell back.
TEST(DefinitionReader, FindsValuesByTheSyntaxRules) {
    for (const TextCase& row : TextCases) {
        SCOPED_TRACE(row.Name);
        // FromText parses from memory; no file is involved.
        auto reader = TDefinitionReader::FromText(row.Text);
        EXPECT_EQ(reader.ReadText(row.Section, row.Key, "<default>"), row.Expected.value_or("<default>"));
    }
}

// A section counts as existing only when at least one key or bare line follows its header; blank
// and comment lines don't count.
struct ExistenceCase {
    const char* Name;
    const char* Text;
    const char* Section;
    bool Expected;
};

// Section look-up ignores case ("s" finds "[S]"). A repeated header starts the section afresh, so
// the row "[S]\nk=v\n[S]\n; nothing" reports false: the last [S] has no entry even though an
// earlier one had.
const ExistenceCase ExistenceCases[] = {
    {"key entry", "[S]\nk=v", "S", true},
    {"bare entry alone", "[S]\njust text", "s", true},
    {"number sign line", "[S]\n# note", "S", true},
    {"header at the end", "[S]", "S", false},
    {"only blanks and comments", "[S]\n\n; note\n  \n", "S", false},
    {"directly followed by a header", "[S]\n[T]\nk=v", "S", false},
    {"repeated empty header hides the first", "[S]\nk=v\n[S]\n; nothing", "S", false},
    {"repeated header with content", "[S]\n[T]\nk=v\n[S]\nj=w", "S", true},
    {"never written", "[S]\nk=v", "T", false},
};

TEST(DefinitionReader, SectionExistsOnlyWithAnEntry) {
    for (const ExistenceCase& row : ExistenceCases) {
        SCOPED_TRACE(row.Name);
        auto reader = TDefinitionReader::FromText(row.Text);
        EXPECT_EQ(reader.HasSection(row.Section), row.Expected);
    }
}

TEST(DefinitionReader, CountsLinesByTheirBreaks) {
    struct Row {
        const char* Name;
        const char* Text;
        std::int32_t Line;
    };
    const Row rows[] = {
        {"carriage return line feed is one break", "[S]\r\nk=v", 2},
        {"line feed carriage return is two breaks", "[S]\n\rk=v", 3},
        {"carriage returns alone", "[S]\r\r\rk=v", 4},
        {"comments and blanks count", "; c\n\n[S]\n\nk=v", 5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        auto reader = TDefinitionReader::FromText(row.Text);
        // FindEntry gives nullopt for a missing key, so the ASSERT stops the row before entry is
        // dereferenced.
        const std::optional<TDefinitionEntry> entry = reader.FindEntry("S", "k");
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->Line, row.Line);
    }
}

TEST(DefinitionReader, KeepsSectionsEntriesAndSkippedLinesInFileOrder) {
    auto reader = TDefinitionReader::FromText("early=1\n[A]\nk=1\nbare\n[b]\n[A]\nK=2\n");
    // A repeated header gets its own record, so there are three sections although only two names
    // are used.
    ASSERT_EQ(reader.Sections().size(), 3u);
    EXPECT_EQ(reader.Sections()[1].Name, "b");
    EXPECT_EQ(reader.Sections()[1].UpperName, "B");
    EXPECT_EQ(reader.Sections()[2].Line, 6);
    const std::vector<TDefinitionEntry> entries = reader.Entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].UpperName, "K");
    EXPECT_TRUE(entries[1].Bare);
    EXPECT_EQ(entries[1].Value, "bare");
    EXPECT_EQ(entries[1].Line, 4);
    // Section is an index into Sections(); 2 is the second [A], not the first.
    EXPECT_EQ(entries[2].Section, 2);
    EXPECT_EQ(entries[2].Name, "K");
    ASSERT_EQ(reader.LinesBeforeFirstHeader().size(), 1u);
    EXPECT_EQ(reader.LinesBeforeFirstHeader()[0].Text, "early=1");
    // FindSection matches without regard to case and returns a pointer into Sections(), here to
    // the last header of that name.
    EXPECT_EQ(reader.FindSection("a"), &reader.Sections()[2]);
}

struct NumberCase {
    const char* Value;
    std::optional<std::int32_t> Expected;
};

// Decimal takes an optional sign. Hex is marked by $, 0x, 0X or a lone x. Hex keeps 32 bits and
// wraps into int32, so $FFFFFFFF is -1, and the sign is applied after: -$FFFFFFFF is -(-1) = 1,
// while -$80000000 stays INT_MIN. Leading zeros are allowed in both forms, but a ninth significant
// hex digit or a decimal beyond int32 is refused, as are blanks, fractions, exponents and trailing
// letters.
const NumberCase NumberCases[] = {
    {"30", 30},
    {"+30", 30},
    {"0030", 30},
    {"-5", -5},
    {"0", 0},
    {"-0", 0},
    {"$1E", 30},
    {"0x1E", 30},
    {"0X1e", 30},
    {"x1e", 30},
    {"X1E", 30},
    {"-$10", -16},
    {"+0x10", 16},
    {"$FFFFFFFF", -1},
    {"$80000000", INT_MIN},
    {"-$FFFFFFFF", 1},
    {"-$80000000", INT_MIN},
    {"$000000001", 1},
    {"$100000000", std::nullopt},
    {"2147483647", INT_MAX},
    {"-2147483648", INT_MIN},
    {"000002147483647", INT_MAX},
    {"2147483648", std::nullopt},
    {"-2147483649", std::nullopt},
    {"99999999999999999999", std::nullopt},
    {"1E", std::nullopt},
    {"1.5", std::nullopt},
    {"10 s", std::nullopt},
    {"1 0", std::nullopt},
    {"true", std::nullopt},
    {"", std::nullopt},
    {"+", std::nullopt},
    {"-", std::nullopt},
    {"$", std::nullopt},
    {"0x", std::nullopt},
    {"-x", std::nullopt},
    {"+-1", std::nullopt},
    {"0x-1", std::nullopt},
    {"$1G", std::nullopt},
    {"$1g", std::nullopt},
    {"0xg", std::nullopt},
    {"00x1", std::nullopt},
    {"1e3", std::nullopt},
};

TEST(DefinitionReader, ParsesNumbersByTheIntegerRule) {
    for (const NumberCase& row : NumberCases) {
        SCOPED_TRACE(row.Value);
        // Preset to 12345 so the second check shows that a refused value leaves the output
        // untouched and an accepted one overwrites it.
        std::int32_t result = 12345;
        EXPECT_EQ(TDefinitionReader::ParseNumber(row.Value, result), row.Expected.has_value());
        EXPECT_EQ(result, row.Expected.value_or(12345));
    }
}

// ReadNumber sees the trimmed value, so " \t 42 \t" gives 42. ReadFlag follows the number: 0 is
// false, any other number is true. A value that is no number, such as "true" or "yes", an empty
// value or a missing key gives the default, which is why those rows flip with it.
TEST(DefinitionReader, NumbersAndFlagsFallBackToTheirDefaults) {
    auto reader =
        TDefinitionReader::FromText("[S]\nspaced = \t 42 \t\nword=true\nempty=\nzero=0\ntwo=2\nyes=yes\n");
    struct Row {
        const char* Key;
        std::int32_t Number; // ReadNumber with default 7
        bool FlagTrue;       // ReadFlag with default true
        bool FlagFalse;      // ReadFlag with default false
    };
    const Row rows[] = {
        {"spaced", 42, true, true},  {"word", 7, true, false}, {"empty", 7, true, false},
        {"zero", 0, false, false},   {"two", 2, true, true},   {"yes", 7, true, false},
        {"missing", 7, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Key);
        EXPECT_EQ(reader.ReadNumber("S", row.Key, 7), row.Number);
        EXPECT_EQ(reader.ReadFlag("S", row.Key, true), row.FlagTrue);
        EXPECT_EQ(reader.ReadFlag("S", row.Key, false), row.FlagFalse);
    }
}

TEST(DefinitionReader, LooksUpManySectionsAndKeys) {
    // Enough names to make the index tables collide and wrap.
    std::string text;
    // 300 sections of 20 keys give 6000 entries. Every seventh section and every third key are
    // checked, with names in a different case from how they were written.
    for (int section = 0; section < 300; ++section) {
        text += "[Sec" + std::to_string(section) + "]\n";
        for (int key = 0; key < 20; ++key)
            text += "Key" + std::to_string(key) + "=" + std::to_string(section * 100 + key) + "\n";
    }
    auto reader = TDefinitionReader::FromText(text);
    for (int section = 0; section < 300; section += 7)
        for (int key = 0; key < 20; key += 3)
            ASSERT_EQ(reader.ReadNumber("SEC" + std::to_string(section), "key" + std::to_string(key), -1),
                      section * 100 + key);
    // Sec300 and Key20 lie just past the written ranges, so both fall back to -1.
    EXPECT_EQ(reader.ReadNumber("Sec300", "Key0", -1), -1);
    EXPECT_EQ(reader.ReadNumber("Sec0", "Key20", -1), -1);
}

// Both readers found the same sections, entries and skipped lines.
void ExpectSameParse(const TDefinitionReader& reader, const TDefinitionReader& expected) {
    // A failed size ASSERT returns from this void helper, so the indexed loops below stay in range
    // of both readers.
    ASSERT_EQ(reader.Sections().size(), expected.Sections().size());
    for (std::size_t index = 0; index < expected.Sections().size(); ++index) {
        EXPECT_EQ(reader.Sections()[index].Name, expected.Sections()[index].Name);
        EXPECT_EQ(reader.Sections()[index].Line, expected.Sections()[index].Line);
        EXPECT_EQ(reader.Sections()[index].EntryCount, expected.Sections()[index].EntryCount);
    }
    // Entries are compared by raw text, value and line. Skipped lines are compared only by their
    // line numbers.
    const std::vector<TDefinitionEntry> entries = reader.Entries();
    const std::vector<TDefinitionEntry> expectedEntries = expected.Entries();
    ASSERT_EQ(entries.size(), expectedEntries.size());
    for (std::size_t index = 0; index < entries.size(); ++index) {
        EXPECT_EQ(entries[index].Text, expectedEntries[index].Text);
        EXPECT_EQ(entries[index].Value, expectedEntries[index].Value);
        EXPECT_EQ(entries[index].Line, expectedEntries[index].Line);
    }
    ASSERT_EQ(reader.LinesBeforeFirstHeader().size(), expected.LinesBeforeFirstHeader().size());
    for (std::size_t index = 0; index < expected.LinesBeforeFirstHeader().size(); ++index)
        EXPECT_EQ(reader.LinesBeforeFirstHeader()[index].Line, expected.LinesBeforeFirstHeader()[index].Line);
}

// A 0 byte ends the text wherever it lies, also far into a big text, beside a line break or inside a
// line: what the reader sees is what it sees of the text cut before the 0 byte.
TEST(DefinitionReader, ReadsATextWithAZeroByteAsTheTextBeforeIt) {
    // A 9000-byte value line comes first. Then keys follow with every seventh ending in CR, every
    // fifth in LF and the rest in CR LF, and every fortieth adds a [T] header, until the text
    // reaches 22000 bytes.
    std::string text = "early\n[S]\r\nlong=" + std::string(9000, 'x') + "\r\n";
    for (int key = 0; text.size() < 22000; ++key)
        text += "key" + std::to_string(key) + " = value " + std::string(key % 50, 'v') +
                (key % 7 == 0   ? "\r"
                 : key % 5 == 0 ? "\n"
                                : "\r\n") +
                (key % 40 == 0 ? "[T]\n" : "");
    // Zero positions include 0 (an empty text), 11 to 13 inside the name "long", points around
    // 4096, one inside the long value, and others further in up to 21998.
    for (std::size_t zero : {0u, 1u, 11u, 12u, 13u, 4094u, 4095u, 4096u, 4097u, 9000u, 13100u, 13101u, 13102u,
                             17191u, 17192u, 17193u, 21000u, 21998u}) {
        SCOPED_TRACE(zero);
        std::string cut = text.substr(0, zero);
        std::string withZero = text;
        // The 0 byte replaces a byte rather than cutting, so withZero keeps the full length.
        withZero[zero] = '\0';
        auto expected = TDefinitionReader::FromText(cut);
        auto reader = TDefinitionReader::FromText(withZero);
        // Bytes() still holds every byte, including those after the 0 byte; only the parse stops
        // there.
        EXPECT_EQ(reader.Bytes().size(), text.size());
        ExpectSameParse(reader, expected);
    }
}

// Sections of every size, and keys repeated in them: look-ups find each key's last entry.
TEST(DefinitionReader, FindsTheLastKeyInSectionsOfEverySize) {
    for (int keys : {1, 15, 16, 17, 60}) {
        SCOPED_TRACE(keys);
        std::string text = "[Before]\nk0=before\n[S]\n";
        for (int key = 0; key < keys; ++key)
            text += "k" + std::to_string(key) + "=" + std::to_string(key) + "\n";
        // "bare" lands on line keys+4 and "K0=last" on line keys+5. That later K0 overrides k0 by
        // case-insensitive match, which is what line keys+5 in the FindEntry check expects.
        text += "bare\nK0=last\n[After]\nk1=after\n";
        auto reader = TDefinitionReader::FromText(text);
        EXPECT_EQ(reader.ReadText("S", "k0", "-"), "last");
        EXPECT_EQ(reader.ReadText("s", "K" + std::to_string(keys - 1), "-"),
                  keys > 1 ? std::to_string(keys - 1) : "last");
        EXPECT_EQ(reader.ReadText("S", "k" + std::to_string(keys), "-"), "-");
        // A bare line is no key, so looking up its text finds nothing.
        EXPECT_EQ(reader.ReadText("S", "bare", "-"), "-");
        EXPECT_EQ(reader.FindEntry("S", "k0")->Line, keys + 5);
        EXPECT_EQ(reader.ReadText("After", "k1", "-"), "after");
    }
}

// ---- the file step ----------------------------------------------------------------------------

const std::string DataFolder = BRANTOR_TEST_DATA;

class DefinitionFile : public ::testing::Test {
protected:
    void SetUp() override {
        // Resets model state at the start of each test so settings left by an earlier test don't
        // carry over.
        model::Reset();
        Folder =
            ::testing::TempDir() + "brantor-config-" + std::to_string(::getpid()); // one per test process
        CreateDirectoryA(Folder.c_str(), nullptr);
    }
    void TearDown() override {
        for (const std::string& file : Files)
            DeleteFileA(file.c_str());
        // RemoveDirectoryA removes only an empty folder, so the files written are deleted first.
        RemoveDirectoryA(Folder.c_str());
    }
    std::string Write(const std::string& name, const std::string& bytes) {
        std::string path = Folder + "/" + name;
        // CREATE_ALWAYS overwrites an existing file, so the same name can be written again for
        // each row of a test.
        HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        // EXPECT rather than ASSERT, because a fatal assertion can't return from a function that
        // returns a value.
        EXPECT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        CloseHandle(file);
        Files.push_back(path);
        return path;
    }

    std::string Folder;
    std::vector<std::string> Files;
};

TEST_F(DefinitionFile, ReadsTheWholeFile) {
    // CR LF breaks, with the last line ending without one.
    std::string path = Write("whole.sdf", "[Config]\r\nInitialDelay=5\r\n[App1]\r\nCmdLine=notepad.exe");
    TDefinitionReader reader(path);
    EXPECT_EQ(reader.ReadNumber("Config", "InitialDelay", 0), 5);
    EXPECT_EQ(reader.ReadText("App1", "CmdLine", ""), "notepad.exe");
}

// A big file reads as the same text in memory, also with lines longer than any buffer of a reader that
// read in pieces, and breaks where such pieces would end.
TEST_F(DefinitionFile, ReadsABigFileAsTheSameTextInMemory) {
    std::string text = "early=1\r\n";
    // Section names repeat modulo 700, value lengths vary with section and key, key 3 ends in CR,
    // key 4 in LF and the rest in CR LF. Every fiftieth section adds a bare line and a comment.
    for (int section = 0; text.size() < 200000; ++section) {
        text += "[S" + std::to_string(section % 700) + "]\r\n";
        for (int key = 0; key < 5; ++key)
            text += "k" + std::to_string(key) + " = " + std::string((section * 7 + key) % 90, 'v') +
                    (key == 3   ? "\r"
                     : key == 4 ? "\n"
                                : "\r\n");
        text += section % 50 == 0 ? "bare line\r\n; note\r\n" : "";
    }
    // A carriage return that ends one piece with its line feed in the next, and a line longer than a piece.
    const std::size_t piece = 64 * 1024;
    std::string straddling = text;
    straddling.replace(piece - 6, 8, "=x\r\n[T]\r\n");
    std::string longLine = text;
    longLine.insert(piece + 100, "\r\nlong=" + std::string(150000, 'l') + "\r\n");
    std::string zero = text;
    // The 0 byte lies 5000 bytes into the second 64 KiB.
    zero[piece + 5000] = '\0';
    std::string carriageReturns = text;
    // Turning every LF into CR makes each CR LF pair two breaks, which shifts line numbers. The
    // comparison is therefore against FromText of the same bytes, not against the original text.
    for (char& c : carriageReturns)
        c = c == '\n' ? '\r' : c;
    const std::pair<const char*, const std::string*> rows[] = {
        {"lines", &text},
        {"a break across two pieces", &straddling},
        {"a line over three pieces", &longLine},
        {"a 0 byte in the second piece", &zero},
        {"carriage returns only", &carriageReturns},
    };
    for (const auto& [name, bytes] : rows) {
        SCOPED_TRACE(name);
        TDefinitionReader reader(Write("big.sdf", *bytes));
        // Bytes() must hold the whole file, also past a 0 byte.
        EXPECT_EQ(reader.Bytes(), *bytes);
        ExpectSameParse(reader, TDefinitionReader::FromText(*bytes));
    }
}

// Empty names, missing files, folders and wildcard patterns all fail FileExists, even when a
// pattern matches one.sdf. A reader built from any of them is expected to construct without
// throwing and hold no sections.
TEST_F(DefinitionFile, NamesWithoutAFileGiveNoSections) {
    Write("one.sdf", "[S]\nk=v\n");
    struct Row {
        const char* Name;
        std::string Path;
    };
    const Row rows[] = {
        {"empty name", ""},
        {"missing file", Folder + "/missing.sdf"},
        {"folder", Folder},
        {"wildcard star matching a file", Folder + "/*.sdf"},
        {"wildcard question mark matching a file", Folder + "/on?.sdf"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_FALSE(FileExists(row.Path));
        TDefinitionReader reader(row.Path);
        EXPECT_TRUE(reader.Sections().empty());
        EXPECT_FALSE(reader.HasSection("S"));
    }
    // Confirms that one.sdf is really there, so the wildcard rows fail because of the pattern and
    // not for want of a file.
    EXPECT_TRUE(FileExists(Folder + "/one.sdf"));
}

TEST_F(DefinitionFile, HeldWithoutReadSharingFailsWithTheSystemText) {
    std::string path = Write("held.sdf", "[S]\nk=v\n");
    // Share mode 0 denies every other open, so the reader's attempt meets a sharing violation.
    HANDLE holder =
        CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    // The expected message quotes the full path, which is built here with GetFullPathNameA.
    char full[MAX_PATH];
    ASSERT_GT(GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr), 0u);
    // When nothing is thrown, ADD_FAILURE marks the test failed. An exception of another type
    // leaves the test uncaught and fails it.
    try {
        TDefinitionReader reader(path);
        ADD_FAILURE() << "a file held without read sharing was read";
    } catch (const EBrantorError& error) {
        EXPECT_STREQ(error.Kind(), "EFOpenError");
        EXPECT_EQ(error.what(), "Cannot open file \""s + full +
                                    "\". The process cannot access the file because it is being used by "
                                    "another process");
    }
    // Closed after the try so TearDown can delete the file.
    CloseHandle(holder);
}

TEST_F(DefinitionFile, ClosesTheFileAfterReading) {
    std::string path = Write("closed.sdf", "[S]\nk=v\n");
    { TDefinitionReader reader(path); }
    HANDLE exclusive =
        CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(exclusive, INVALID_HANDLE_VALUE);
    CloseHandle(exclusive);
}

TEST_F(DefinitionFile, ByteOrderMarkHidesTheFirstHeader) {
    TDefinitionReader reader(DataFolder + "/utf8-bom.sdf");
    // The mark's bytes come before the "[" of the first line, so that line is no header and Config
    // never starts.
    EXPECT_FALSE(reader.HasSection("Config"));
    EXPECT_EQ(reader.ReadNumber("Config", "InitialDelay", 0), 0);
    EXPECT_EQ(reader.LinesBeforeFirstHeader().size(), 3u); // the broken header and its two keys
    EXPECT_EQ(reader.ReadText("App1", "CmdLine", ""), "notepad.exe");
}

TEST_F(DefinitionFile, SixteenBitTextHasNoSections) {
    // 16-bit text puts 0 bytes beside its ASCII characters, and a 0 byte ends the text, so the
    // parse finds no header.
    TDefinitionReader reader(DataFolder + "/utf16.sdf");
    EXPECT_TRUE(reader.Sections().empty());
    // Bytes() still holds the whole file even though the parse saw almost none of it.
    EXPECT_GT(reader.Bytes().size(), 40u);
}

} // namespace
