/*
 * Tests the text and file helpers adoption is built on. HighestTaskNumber finds the number new
 * sections continue from, AppendSections adds CRLF sections without touching existing bytes, and
 * SwitchTaskOff sets one section's Enabled value to 0. ReplaceFileText writes a file's new text
 * through a .new file, optionally keeps the old text as .bak, and returns a Win32 error code.
 */
#include "startup/DefinitionEdit.h"

#include "model.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Headers count regardless of case, blanks around the name and CRLF ends, and a leading zero still
// gives 12. Headers without digits and commented lines do not count, and a text with no App header
// gives 0.
TEST(DefinitionEdit, TheHighestTaskNumberOfAnySectionCounts) {
    const std::pair<const char*, std::int64_t> rows[] = {
        {"", 0},
        {"[Config]\nInitialDelay=3\n", 0},
        {"[App1]\n[app7]\r\n [ App3 ] \n", 7},
        {"[App1]\n[App12]\n[App012]\n[AppX]\n[App]\n", 12},
        {"; [App9] is a comment\n[App2]", 2},
    };
    for (const auto& [text, highest] : rows) {
        SCOPED_TRACE(text);
        EXPECT_EQ(HighestTaskNumber(text), highest);
    }
}

// A last line without a line end first gets one CRLF. Each section then follows a blank CRLF line,
// and an empty text starts directly with the first section.
TEST(DefinitionEdit, AppendedSectionsLeaveEveryExistingByte) {
    const std::vector<std::string> sections = {"[App2]\r\nCmdLine=a\r\n", "[App3]\r\nCmdLine=b\r\n"};
    const std::pair<const char*, const char*> rows[] = {
        {"", "[App2]\r\nCmdLine=a\r\n\r\n[App3]\r\nCmdLine=b\r\n"},
        {"[App1]\nCmdLine=x\n", "[App1]\nCmdLine=x\n\r\n[App2]\r\nCmdLine=a\r\n\r\n[App3]\r\nCmdLine=b\r\n"},
        {"[App1]\r\n; last line without its end", "[App1]\r\n; last line without its end\r\n\r\n[App2]\r\n"
                                                  "CmdLine=a\r\n\r\n[App3]\r\nCmdLine=b\r\n"},
    };
    for (const auto& [text, expected] : rows) {
        SCOPED_TRACE(text);
        EXPECT_EQ(AppendSections(text, sections), expected);
    }
}

// Names match regardless of case, and only the last Enabled of the last matching section changes;
// its value is replaced after the key as written. Without an Enabled key, Enabled=0 and a CRLF are
// inserted right after the header, with a CRLF added first when the header ends the text. A lone
// CR counts as a line end, and a missing section leaves the text as it is.
TEST(DefinitionEdit, SwitchingATaskOffChangesOnlyItsEnabledValue) {
    struct Row {
        const char* Name;
        const char* Text;
        const char* Expected;
    };
    const Row rows[] = {
        {"no Enabled key, LF ends", "[App1]\nCmdLine=a\n[App2]\nCmdLine=b\n",
         "[App1]\nCmdLine=a\n[App2]\nEnabled=0\r\nCmdLine=b\n"},
        {"Enabled=1 with blanks", "[App2]\r\nCmdLine=b\r\n  Enabled = 1  \r\n; after\r\n",
         "[App2]\r\nCmdLine=b\r\n  Enabled =0\r\n; after\r\n"},
        {"the last Enabled of the last section of the name",
         "[app2]\nEnabled=1\n[App1]\n[APP2]\nEnabled=1\nEnabled=1\n",
         "[app2]\nEnabled=1\n[App1]\n[APP2]\nEnabled=1\nEnabled=0\n"},
        {"the header as last line", "[App1]\nx=1\n[App2]", "[App1]\nx=1\n[App2]\r\nEnabled=0"},
        {"a CR alone ends a line", "[App2]\rCmdLine=b\r", "[App2]\rEnabled=0\r\nCmdLine=b\r"},
        {"no such section", "[App1]\nCmdLine=a\n", "[App1]\nCmdLine=a\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(SwitchTaskOff(row.Text, "App2"), row.Expected);
    }
}

class FileReplace : public ::testing::Test {
protected:
    void TearDown() override { model::Reset(); }
    TempFolder Folder;
};

// The old text is passed in rather than read. With true it overwrites an older .bak; with false
// the existing .bak stays. After success no .new file remains.
TEST_F(FileReplace, TheNewTextReplacesTheFileAndTheOldIsKeptBeside) {
    Folder.Write("tasks.sdf", "old\n");
    Folder.Write("tasks.sdf.bak", "older\n");
    EXPECT_EQ(ReplaceFileText(Folder.Path("tasks.sdf"), "new\r\n", "old\n", true), ERROR_SUCCESS);
    EXPECT_EQ(Folder.Read("tasks.sdf"), "new\r\n");
    EXPECT_EQ(Folder.Read("tasks.sdf.bak"), "old\n");
    EXPECT_FALSE(std::filesystem::exists(Folder.HostPath("tasks.sdf.new")));
    EXPECT_EQ(ReplaceFileText(Folder.Path("tasks.sdf"), "newer\r\n", "new\r\n", false), ERROR_SUCCESS);
    EXPECT_EQ(Folder.Read("tasks.sdf.bak"), "old\n");
}

// A read-only file and one held open each return their own Win32 error, keep the old text and
// leave no .new file behind.
TEST_F(FileReplace, AFileThatCannotBeReplacedStaysAsItWasWithNothingLeftBeside) {
    struct Row {
        const char* Name;
        DWORD Error;
    };
    for (const Row& row :
         {Row{"read-only", ERROR_ACCESS_DENIED}, Row{"held open", ERROR_SHARING_VIOLATION}}) {
        SCOPED_TRACE(row.Name);
        TempFolder folder;
        folder.Write("tasks.sdf", "old\n");
        HANDLE held = INVALID_HANDLE_VALUE;
        if (row.Error == ERROR_ACCESS_DENIED)
            std::filesystem::permissions(folder.HostPath("tasks.sdf"), std::filesystem::perms::owner_write,
                                         std::filesystem::perm_options::remove);
        else
            held = CreateFileA(folder.Path("tasks.sdf").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(ReplaceFileText(folder.Path("tasks.sdf"), "new\r\n", "old\n", false), row.Error);
        if (held != INVALID_HANDLE_VALUE)
            CloseHandle(held);
        EXPECT_EQ(folder.Read("tasks.sdf"), "old\n");
        EXPECT_FALSE(std::filesystem::exists(folder.HostPath("tasks.sdf.new")));
    }
}

TEST_F(FileReplace, AFolderThatTakesNoNewFileLeavesTheFileAsItWas) {
    Folder.Write("tasks.sdf", "old\n");
    // A folder in the temporary file's place: it cannot be written, as on a full disk.
    std::filesystem::create_directory(Folder.HostPath("tasks.sdf.new"));
    // Any failure code is accepted here. When the .new file cannot be written, the .bak is not
    // written either and the file keeps its old text.
    EXPECT_NE(ReplaceFileText(Folder.Path("tasks.sdf"), "new\r\n", "old\n", true), ERROR_SUCCESS);
    EXPECT_EQ(Folder.Read("tasks.sdf"), "old\n");
    EXPECT_FALSE(std::filesystem::exists(Folder.HostPath("tasks.sdf.bak")));
}

} // namespace
