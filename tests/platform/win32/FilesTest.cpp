// Files and folders: share modes between handles, Windows error codes, reading and writing,
// directory searches and full path names.
#include "Host.h"
#include "support/TempFolder.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Each case gets its own TempFolder, removed with its content when the fixture ends. Open reaches
// a file by its Windows path, with no security attributes, flags or template.
class Files : public ::testing::Test {
protected:
    HANDLE Open(const std::string& name, DWORD access, DWORD share, DWORD disposition = OPEN_EXISTING) const {
        return CreateFileA(Folder.Path(name).c_str(), access, share, nullptr, disposition, 0, nullptr);
    }

    TempFolder Folder;
};

// Short names for the access and share masks that the rows combine.
constexpr DWORD Read = GENERIC_READ;
constexpr DWORD Write = GENERIC_WRITE;
constexpr DWORD ShareRead = FILE_SHARE_READ;
constexpr DWORD ShareBoth = FILE_SHARE_READ | FILE_SHARE_WRITE;

// The second open fails when the first handle's share mode lacks the second's access, or the
// second's share mode lacks the first's access. Example: in "log writer while the log is written",
// the first writes and shares only reading, so a second writer is refused. In "reader allowing
// writers while the log is written", each grants what the other asks, so the open succeeds. An
// open with no access passes every share check, even against an exclusive second open.
TEST_F(Files, SecondOpenFailsWhenEitherShareModeRefusesTheOthersAccess) {
    struct Row {
        const char* Name;
        DWORD FirstAccess, FirstShare, SecondAccess, SecondShare;
        bool SecondOpens;
    };
    const Row rows[] = {
        {"two readers sharing read", Read, ShareRead, Read, ShareRead, true},
        {"writer while a reader refuses writers", Read, ShareRead, Write, ShareBoth, false},
        {"log writer while the log is written", Write, ShareRead, Write, ShareRead, false},
        {"reader allowing writers while the log is written", Write, ShareRead, Read, ShareBoth, true},
        {"reader refusing writers while the log is written", Write, ShareRead, Read, ShareRead, false},
        {"log writer while a reader allows writers", Read, ShareBoth, Write, ShareRead, true},
        {"reader while an exclusive open holds the file", Read, 0, Read, ShareBoth, false},
        {"exclusive open while a reader holds the file", Read, ShareBoth, Read, 0, false},
        {"attribute-only opens share with everything", 0, 0, Write, 0, true},
        {"read and write pairs sharing both", Read | Write, ShareBoth, Read | Write, ShareBoth, true},
    };
    Folder.Write("file", "x");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        HANDLE first = Open("file", row.FirstAccess, row.FirstShare);
        ASSERT_NE(first, INVALID_HANDLE_VALUE);
        // Cleared so that ERROR_SHARING_VIOLATION can only come from the second open.
        SetLastError(0);
        HANDLE second = Open("file", row.SecondAccess, row.SecondShare);
        EXPECT_EQ(second != INVALID_HANDLE_VALUE, row.SecondOpens);
        if (second != INVALID_HANDLE_VALUE)
            CloseHandle(second);
        else
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        // A first handle left open would make the following rows fail for the wrong reason, so
        // this case stops if it cannot be closed.
        ASSERT_TRUE(CloseHandle(first));
        // Closing the first handle lifts its refusal.
        second = Open("file", row.SecondAccess, row.SecondShare);
        EXPECT_NE(second, INVALID_HANDLE_VALUE);
        CloseHandle(second);
    }
}

// The reader refuses writers, so the CREATE_ALWAYS open must be refused before it empties the
// file; reading "keep" afterwards shows nothing was cut.
TEST_F(Files, SharingViolationIsDecidedBeforeCreateAlwaysTruncates) {
    Folder.Write("file", "keep");
    HANDLE reader = Open("file", Read, ShareRead);
    EXPECT_EQ(Open("file", Write, ShareRead, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    CloseHandle(reader);
    EXPECT_EQ(Folder.Read("file"), "keep");
}

TEST_F(Files, OpenFailuresReportTheWindowsErrors) {
    Folder.Write("file", "x");
    // The file and the folder exist beforehand so that the "file as folder", "new file that
    // exists" and "a folder" rows have something to hit.
    ASSERT_TRUE(CreateDirectoryA(Folder.Path("folder").c_str(), nullptr));
    struct Row {
        const char* Name;
        std::string Path;
        DWORD Access;
        DWORD Disposition;
        DWORD Expected;
    };
    // OPEN_ALWAYS does not create a missing parent folder, a path through a file counts as a
    // missing path, and a disposition value no known disposition uses is refused as a parameter.
    const Row rows[] = {
        {"missing file", Folder.Path("missing"), Read, OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
        {"missing folder", Folder.Path("missing\\file"), Write, OPEN_ALWAYS, ERROR_PATH_NOT_FOUND},
        {"file as folder", Folder.Path("file\\inner"), Read, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        {"new file that exists", Folder.Path("file"), Write, CREATE_NEW, ERROR_FILE_EXISTS},
        {"a folder", Folder.Path("folder"), Read, OPEN_EXISTING, ERROR_ACCESS_DENIED},
        {"empty name", "", Read, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        {"unknown disposition", Folder.Path("file"), Read, 9, ERROR_INVALID_PARAMETER},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        SetLastError(0);
        EXPECT_EQ(CreateFileA(row.Path.c_str(), row.Access, ShareRead, nullptr, row.Disposition, 0, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), row.Expected);
    }
}

// OPEN_ALWAYS succeeds either way and tells a created file (error 0) from an existing one
// (ERROR_ALREADY_EXISTS) through the last error. The reopened handle starts at offset 0, so moving
// to FILE_END returns 5, and the second write lands after the first.
TEST_F(Files, AppendingWritesAtTheEndOfAnOpenAlwaysFile) {
    HANDLE file = Open("log", Write, ShareRead, OPEN_ALWAYS);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), 0u) << "a created file reports no error";
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, "one\r\n", 5, &written, nullptr));
    EXPECT_EQ(written, 5u);
    CloseHandle(file);

    file = Open("log", Write, ShareRead, OPEN_ALWAYS);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS))
        << "an opened file reports it existed";
    EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_END), 5u);
    ASSERT_TRUE(WriteFile(file, "two\r\n", 5, &written, nullptr));
    // High is set to 7 and read to 9 beforehand, so the checks show that the calls overwrite them
    // with 0.
    DWORD high = 7;
    EXPECT_EQ(GetFileSize(file, &high), 10u);
    EXPECT_EQ(high, 0u);
    DWORD read = 9;
    char buffer[4];
    EXPECT_FALSE(ReadFile(file, buffer, sizeof(buffer), &read, nullptr)) << "read from a write-only handle";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(read, 0u);
    CloseHandle(file);
    EXPECT_EQ(Folder.Read("log"), "one\r\ntwo\r\n");
}

// Trace: seeking to 4 and reading 3 gives "456" and leaves the pointer at 7. Moving back 2 puts it
// at 5, and the larger buffer then takes the rest, "56789". Moving 11 back from the 10-byte end
// would reach -1, so the seek fails with ERROR_NEGATIVE_SEEK.
TEST_F(Files, ReadingMovesTheFilePointerAndStopsAtTheEnd) {
    Folder.Write("data", "0123456789");
    HANDLE file = Open("data", Read, ShareRead);
    char buffer[16] = {};
    DWORD read = 0;
    EXPECT_EQ(SetFilePointer(file, 4, nullptr, FILE_BEGIN), 4u);
    ASSERT_TRUE(ReadFile(file, buffer, 3, &read, nullptr));
    EXPECT_EQ(std::string(buffer, read), "456");
    EXPECT_EQ(SetFilePointer(file, -2, nullptr, FILE_CURRENT), 5u);
    ASSERT_TRUE(ReadFile(file, buffer, sizeof(buffer), &read, nullptr));
    EXPECT_EQ(std::string(buffer, read), "56789");
    ASSERT_TRUE(ReadFile(file, buffer, sizeof(buffer), &read, nullptr));
    EXPECT_EQ(read, 0u) << "end of file is a successful read of nothing";
    EXPECT_EQ(SetFilePointer(file, -11, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
    CloseHandle(file);
    EXPECT_EQ(GetFileSize(file, nullptr), INVALID_FILE_SIZE) << "a closed handle is invalid";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// A missing folder gives ERROR_FILE_NOT_FOUND, a second create gives ERROR_ALREADY_EXISTS, and a
// nested create fails because its parent is missing. A trailing backslash still finds the folder,
// whose attributes are exactly FILE_ATTRIBUTE_DIRECTORY.
TEST_F(Files, FoldersAttributesAndDeletion) {
    const std::string folder = Folder.Path("logs");
    EXPECT_EQ(GetFileAttributesA(folder.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    EXPECT_FALSE(CreateDirectoryA(folder.c_str(), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_FALSE(CreateDirectoryA(Folder.Path("a\\b").c_str(), nullptr)) << "parents are not created";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(GetFileAttributesA(folder.c_str()), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributesA((folder + "\\").c_str()), FILE_ATTRIBUTE_DIRECTORY);

    // Folder.Write takes a host path, so it uses a forward slash where the Windows path below uses
    // a backslash.
    Folder.Write("logs/file", "x");
    const std::string file = Folder.Path("logs\\file");
    EXPECT_EQ(GetFileAttributesA(file.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
    // RemoveDirectoryA refuses a folder that still holds a file with ERROR_DIR_NOT_EMPTY and a
    // plain file with ERROR_DIRECTORY.
    EXPECT_FALSE(RemoveDirectoryA(folder.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
    EXPECT_FALSE(RemoveDirectoryA(file.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));

    // The handle shares reading and writing but not deleting, so DeleteFileA fails until it is
    // closed. A second delete then finds nothing, and the emptied folder can be removed.
    HANDLE held = CreateFileA(file.c_str(), Read, ShareBoth, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_FALSE(DeleteFileA(file.c_str())) << "deleted while open without delete sharing";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    CloseHandle(held);
    EXPECT_TRUE(DeleteFileA(file.c_str()));
    EXPECT_FALSE(DeleteFileA(file.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(RemoveDirectoryA(folder.c_str()));
}

TEST_F(Files, MovingReplacesAnExistingFileOnlyWhenAsked) {
    // The checker's outputs are written beside and then moved over: the old file stays whole until then.
    Folder.Write("new", "new text");
    Folder.Write("old", "old text");
    const std::string from = Folder.Path("new");
    const std::string to = Folder.Path("old");
    // Without MOVEFILE_REPLACE_EXISTING an existing target blocks the move. With it, the source
    // disappears and the target reads the new text. Moving the vanished source again gives
    // ERROR_FILE_NOT_FOUND, and a folder as target is refused with ERROR_ACCESS_DENIED even when
    // replacing.
    EXPECT_FALSE(MoveFileExA(from.c_str(), to.c_str(), 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    ASSERT_TRUE(MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetFileAttributesA(from.c_str()), INVALID_FILE_ATTRIBUTES);
    HANDLE file = Open("old", Read, ShareRead);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    char text[16] = {};
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(file, text, sizeof text, &got, nullptr));
    CloseHandle(file);
    EXPECT_EQ(std::string(text, got), "new text");
    EXPECT_FALSE(MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    ASSERT_TRUE(CreateDirectoryA(Folder.Path("folder").c_str(), nullptr));
    EXPECT_FALSE(MoveFileExA(to.c_str(), Folder.Path("folder").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

// Each pattern must give the expected first match in cFileName, compared without regard to case.
// Examples: "noext.*" matches a name with no dot, "App.sdf.*" matches "App.sdf", "?.sdf" finds
// nothing because "App" has three characters, and "*" first yields ".".
TEST_F(Files, DirectorySearchMatchesWildcardsInTheLastComponentAsWindowsDoes) {
    for (const char* name : {"App.sdf", "b.txt", "noext", "Zeta.TXT"})
        Folder.Write(name, "x");
    struct Row {
        const char* Pattern;
        const char* Expected; // nullptr: nothing found
    };
    const Row rows[] = {
        {"App.sdf", "App.sdf"},   {"*.sdf", "App.sdf"},     {"*.SDF", "App.sdf"},
        {"?.txt", "b.txt"},       {"z*.txt", "Zeta.TXT"},   {"noext.*", "noext"},
        {"noex?", "noext"},       {"noext?", "noext"},      {"*", "."},
        {"*t", "b.txt"},          {"nomatch*", nullptr},    {"?.sdf", nullptr},
        {"App.sdf.*", "App.sdf"}, {"missing.sdf", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Pattern);
        // Wine's "?" always takes one character; Windows lets a last one match none.
        if (host::OnWine() && std::string(row.Pattern) == "noext?")
            continue;
        WIN32_FIND_DATAA data{};
        // Cleared so that ERROR_FILE_NOT_FOUND on a failed search comes from FindFirstFileA.
        SetLastError(0);
        HANDLE find = FindFirstFileA(Folder.Path(row.Pattern).c_str(), &data);
        if (row.Expected == nullptr) {
            EXPECT_EQ(find, INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
            continue;
        }
        ASSERT_NE(find, INVALID_HANDLE_VALUE);
        EXPECT_STREQ(data.cFileName, row.Expected);
        EXPECT_TRUE(FindClose(find));
        // Wine ignores a search handle closed twice; Windows refuses it.
        EXPECT_EQ(FindClose(find), host::OnWine());
    }
    WIN32_FIND_DATAA data{};
    // A missing folder in the path gives ERROR_PATH_NOT_FOUND rather than ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(FindFirstFileA(Folder.Path("missing\\*.sdf").c_str(), &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    // Searching for the folder's own path with no pattern finds the folder itself.
    HANDLE find = FindFirstFileA(Folder.Path().c_str(), &data);
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY) << "a folder is found as a folder";
    FindClose(find);
}

// The current directory is put through GetFullPathNameA first, so its Windows form is the base the
// rows expect. Trace: "sub\.\x\..\a.sdf" drops "." and "x\.." to give current\sub\a.sdf. A
// trailing backslash leaves no file part, slashes and doubled separators become single
// backslashes, and ".." above the root stays at the root.
TEST_F(Files, FullPathNameResolvesAgainstTheCurrentDirectory) {
    char currentBuffer[MAX_PATH];
    const std::string current(
        currentBuffer,
        GetFullPathNameA(std::filesystem::current_path().string().c_str(), MAX_PATH, currentBuffer, nullptr));
    // A rooted path takes the current drive on Windows; the model has no drives.
    const std::string drive = current.size() > 1 && current[1] == ':' ? current.substr(0, 2) : "";
    struct Row {
        std::string Input;
        std::string Expected;
        const char* FilePart; // nullptr: none
    };
    const Row rows[] = {
        {"a.sdf", current + "\\a.sdf", "a.sdf"},
        {"sub\\.\\x\\..\\a.sdf", current + "\\sub\\a.sdf", "a.sdf"},
        {"\\one\\two\\", drive + "\\one\\two\\", nullptr},
        {"/one//two/../three", drive + "\\one\\three", "three"},
        {"C:\\Tools\\..\\Mail\\mail.exe", "C:\\Mail\\mail.exe", "mail.exe"},
        {"\\..\\..\\xyz", drive + "\\xyz", "xyz"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Input);
        char buffer[MAX_PATH];
        LPSTR filePart = nullptr;
        EXPECT_EQ(GetFullPathNameA(row.Input.c_str(), MAX_PATH, buffer, &filePart), row.Expected.size());
        EXPECT_EQ(buffer, row.Expected);
        EXPECT_STREQ(filePart, row.FilePart);
        // The short buffer holds "abc" beforehand, so the check shows a too-short call leaves it
        // untouched. That call returns the size needed including the NUL, one more than the length
        // returned on success.
        char small[4] = "abc";
        EXPECT_EQ(GetFullPathNameA(row.Input.c_str(), sizeof(small), small, nullptr), row.Expected.size() + 1)
            << "a short buffer gets the size it needs";
        EXPECT_STREQ(small, "abc");
    }
}

} // namespace
