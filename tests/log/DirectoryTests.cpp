#include "log/guLog.h"

#include "LogTestSupport.h"

#include <gtest/gtest.h>

namespace {

class Directories : public testing::Test {
protected:
    void SetUp() override {
        model::Reset();
        std::filesystem::create_directory(Root.HostRoot + "/existing");
        std::ofstream(Root.HostRoot + "/file.txt") << "text";
    }

    TempFolder Root;
};

TEST_F(Directories, IsDirectoryOnlyForExistingFolders) {
    EXPECT_TRUE(IsDirectory(Root.Path()));
    EXPECT_TRUE(IsDirectory(Root.Path() + "\\existing"));
    EXPECT_FALSE(IsDirectory(Root.Path() + "\\file.txt"));
    EXPECT_FALSE(IsDirectory(Root.Path() + "\\missing"));
}

TEST_F(Directories, CreateDirectoryPathMakesEveryMissingParent) {
    struct Row {
        const char* Path; // below Root
        bool Expected;
        bool IsFolderAfterwards;
    };
    const Row rows[] = {
        {"\\existing", true, true},
        {"\\a\\b\\c", true, true},
        {"\\d\\e\\", true, true},
        // One separator goes; the path is then its own folder part and counts as a root.
        {"\\f\\\\", true, false},
        {"\\file.txt", false, false},
        {"\\file.txt\\sub", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Path);
        const std::string path = Root.Path() + row.Path;
        EXPECT_EQ(CreateDirectoryPath(path), row.Expected);
        EXPECT_EQ(IsDirectory(RemoveTrailingSeparator(path)), row.IsFolderAfterwards);
    }
    EXPECT_EQ(ReadFile(Root.Path() + "\\file.txt"), "text");
}

TEST_F(Directories, CreateDirectoryPathRefusesEmptyTextAndAcceptsDriveRoots) {
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(CreateDirectoryPath(""));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IS_SUBST_PATH));

    EXPECT_TRUE(CreateDirectoryPath("C:"));
    EXPECT_TRUE(CreateDirectoryPath("C:\\"));
    // Nothing was asked of the file system, so no folder "C:" appeared in the current folder.
    EXPECT_FALSE(std::filesystem::exists("C:"));
    // A relative name has no parent to create and so ends at the empty text.
    EXPECT_FALSE(CreateDirectoryPath("relative"));
    EXPECT_FALSE(std::filesystem::exists("relative"));
}

TEST_F(Directories, MakeDirectoryCountsAFolderThatAlreadyExistsAsCreated) {
    const std::string existing = Root.Path() + "\\existing";
    EXPECT_FALSE(CreateDirectoryA(existing.c_str(), nullptr)) << "the system refuses it";
    EXPECT_TRUE(MakeDirectory(existing));
    EXPECT_TRUE(MakeDirectory(Root.Path() + "\\new"));
    EXPECT_TRUE(IsDirectory(Root.Path() + "\\new"));
    EXPECT_FALSE(MakeDirectory(Root.Path() + "\\file.txt"));
    EXPECT_FALSE(MakeDirectory(Root.Path() + "\\missing\\child"));
}

} // namespace
