// What reading and switching startup items relies on: registry values of any type and the 32-bit view,
// listing a folder, moving and replacing files, and the shell's shortcut reader.
#include "Host.h"
#include "support/TempFolder.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// A key of its own for each case, so that cases and runs never meet.
std::string FreshKey(const char* what) {
    return "Software\\BrantorTests\\" + std::string(what) + std::to_string(GetTickCount());
}

// Closes the key when the test leaves the scope, including an early return from a failed ASSERT.
struct TKey {
    HKEY Handle = nullptr;
    ~TKey() {
        if (Handle != nullptr)
            RegCloseKey(Handle);
    }
};

TEST(Registry, BinaryValuesReadBackWithTheirSizeAndTypeAndAskForMoreRoom) {
    TKey key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, FreshKey("Binary").c_str(), 0, nullptr, 0,
                              KEY_READ | KEY_WRITE, nullptr, &key.Handle, nullptr),
              ERROR_SUCCESS);
    const BYTE off[12] = {3, 0, 0, 0, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x01};
    ASSERT_EQ(RegSetValueExA(key.Handle, "Mail.lnk", 0, REG_BINARY, off, sizeof(off)), ERROR_SUCCESS);
    // sizeof includes the terminating NUL, so the stored expandable string is terminated.
    const char command[] = "%SystemRoot%\\notepad.exe";
    ASSERT_EQ(RegSetValueExA(key.Handle, "Pad", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(command),
                             sizeof(command)),
              ERROR_SUCCESS);

    DWORD type = REG_NONE;
    DWORD size = 0;
    // With a null data pointer, the call reports only the type and the size it needs.
    EXPECT_EQ(RegQueryValueExA(key.Handle, "Mail.lnk", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(size, 12u);
    BYTE small[4];
    size = sizeof(small);
    // A 4-byte buffer gets ERROR_MORE_DATA, and size is set to the 12 bytes the value holds.
    EXPECT_EQ(RegQueryValueExA(key.Handle, "Mail.lnk", nullptr, &type, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 12u);
    BYTE read[12] = {};
    size = sizeof(read);
    // Value names are matched regardless of case, so "MAIL.LNK" finds "Mail.lnk".
    EXPECT_EQ(RegQueryValueExA(key.Handle, "MAIL.LNK", nullptr, &type, read, &size), ERROR_SUCCESS);
    EXPECT_TRUE(std::equal(read, read + 12, off));
    EXPECT_EQ(RegQueryValueExA(key.Handle, "Missing", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);

    std::vector<std::pair<std::string, DWORD>> listed;
    for (DWORD index = 0;; ++index) {
        char name[256];
        // The call overwrites nameSize with the name's length, so it is reset to the buffer size
        // on every pass.
        DWORD nameSize = sizeof(name);
        const LONG result =
            RegEnumValueA(key.Handle, index, name, &nameSize, nullptr, &type, nullptr, nullptr);
        if (result == ERROR_NO_MORE_ITEMS)
            break;
        ASSERT_EQ(result, ERROR_SUCCESS);
        // The reported size leaves out the terminating NUL: "Pad" gives 3.
        EXPECT_EQ(nameSize, std::string(name).size());
        listed.emplace_back(name, type);
    }
    // The listing is sorted, so the enumeration order is not relied upon.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed,
              (std::vector<std::pair<std::string, DWORD>>{{"Mail.lnk", REG_BINARY}, {"Pad", REG_EXPAND_SZ}}));
    // Three chars leave no room for the NUL of either name, so even the shorter "Pad" gets
    // ERROR_MORE_DATA.
    char tooShort[3];
    DWORD tooShortSize = sizeof(tooShort);
    EXPECT_EQ(RegEnumValueA(key.Handle, 0, tooShort, &tooShortSize, nullptr, nullptr, nullptr, nullptr),
              ERROR_MORE_DATA);
}

TEST(Registry, TheMachinesThirtyTwoBitViewLiesUnderWow6432Node) {
    const std::string key = FreshKey("View");
    TKey written;
    // KEY_WOW64_32KEY writes the key into the machine's 32-bit view.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE | KEY_WOW64_32KEY,
                              nullptr, &written.Handle, nullptr),
              ERROR_SUCCESS);
    const char data[] = "tool.exe";
    ASSERT_EQ(
        RegSetValueExA(written.Handle, "Tool", 0, REG_SZ, reinterpret_cast<const BYTE*>(data), sizeof(data)),
        ERROR_SUCCESS);

    TKey redirected;
    // substr(9) drops "Software\\", which is 9 characters. The 64-bit view must then find the
    // value under Software\WOW6432Node.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, ("Software\\WOW6432Node\\" + key.substr(9)).c_str(), 0,
                            KEY_READ | KEY_WOW64_64KEY, &redirected.Handle),
              ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExA(redirected.Handle, "Tool", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    TKey native;
    // The same path opened in the 64-bit view does not exist.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &native.Handle),
              ERROR_FILE_NOT_FOUND);
}

TEST(FileMoves, MovingReplacesOnlyWhenAskedAndNeverAFileThatIsHeldOrReadOnly) {
    struct Row {
        const char* Name;
        bool TargetExists;
        DWORD Flags;
        bool HoldSource; // open without FILE_SHARE_DELETE
        bool TargetReadOnly;
        DWORD Error; // ERROR_SUCCESS: moved
    };
    const Row rows[] = {
        {"to a new name", false, 0, false, false, ERROR_SUCCESS},
        {"over a file, not asked", true, 0, false, false, ERROR_ALREADY_EXISTS},
        {"over a file, asked", true, MOVEFILE_REPLACE_EXISTING, false, false, ERROR_SUCCESS},
        {"a file held open", false, 0, true, false, ERROR_SHARING_VIOLATION},
        {"over a read-only file", true, MOVEFILE_REPLACE_EXISTING, false, true, ERROR_ACCESS_DENIED},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        TempFolder folder;
        folder.Write("from.txt", "new");
        if (row.TargetExists)
            folder.Write("to.txt", "old");
        if (row.TargetReadOnly)
            std::filesystem::permissions(folder.HostPath("to.txt"), std::filesystem::perms::owner_read |
                                                                        std::filesystem::perms::group_read |
                                                                        std::filesystem::perms::others_read);
        HANDLE held = INVALID_HANDLE_VALUE;
        // The source is opened without FILE_SHARE_DELETE, so a move of it is refused while this
        // handle is open.
        if (row.HoldSource)
            held = CreateFileA(folder.Path("from.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        // The error is cleared so that a refused move shows its own code.
        SetLastError(0);
        const BOOL moved =
            MoveFileExA(folder.Path("from.txt").c_str(), folder.Path("to.txt").c_str(), row.Flags);
        // Wine 8 replaces a read-only file; Windows refuses.
        const DWORD error = row.TargetReadOnly && host::OnWine() ? ERROR_SUCCESS : row.Error;
        // A move must succeed exactly when the expected error is ERROR_SUCCESS.
        EXPECT_EQ(moved != FALSE, error == ERROR_SUCCESS);
        if (!moved) {
            EXPECT_EQ(GetLastError(), error);
        }
        // The held handle is closed before the checks that read and test the files.
        if (held != INVALID_HANDLE_VALUE)
            CloseHandle(held);
        // "new" means the move happened. Otherwise a target that existed keeps "old", and a
        // missing target is expected to read as empty.
        EXPECT_EQ(folder.Read("to.txt"), moved ? "new" : row.TargetExists ? "old" : "");
        EXPECT_EQ(std::filesystem::exists(folder.HostPath("from.txt")), !moved);
        if (row.TargetReadOnly)
            std::filesystem::permissions(folder.HostPath("to.txt"), std::filesystem::perms::owner_write,
                                         std::filesystem::perm_options::add);
    }
}

TEST(FolderSearch, GivesEveryMatchingNameOnce) {
    TempFolder folder;
    for (const char* name : {"b.lnk", "A.txt", "c.url"})
        folder.Write(name, "x");
    // A subfolder is included, and it is listed with a trailing "/".
    CreateDirectoryA(folder.Path("Adopted by Brantor").c_str(), nullptr);
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA(folder.Path("*").c_str(), &found);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    std::vector<std::string> names;
    do {
        // The entries "." and ".." are skipped, so only real entries are compared.
        if (std::string(found.cFileName) != "." && std::string(found.cFileName) != "..")
            names.push_back(found.cFileName +
                            std::string((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? "/" : ""));
    } while (FindNextFileA(find, &found));
    // The loop must end because the names ran out, not because of some other error.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    FindClose(find);
    // Sorting compares bytes, so uppercase comes first: "A.txt" and "Adopted…" sort before
    // "b.lnk".
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"A.txt", "Adopted by Brantor/", "b.lnk", "c.url"}));
}

// Upper-cases ASCII letters only, so paths read back from the shortcut compare without regard to
// case.
std::string UpperCase(std::string text) {
    for (char& c : text)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
    return text;
}

// Returns the asked interface with one reference the caller must Release, or nullptr when
// QueryInterface fails.
template <typename I> I* Interface(IUnknown* from, REFIID id) {
    void* object = nullptr;
    return SUCCEEDED(from->QueryInterface(id, &object)) ? static_cast<I*>(object) : nullptr;
}

std::wstring Wide(const std::string& text) {
    // A code-page string yields no more wide characters than it has bytes, so size + 1 always
    // fits. Trailing NULs stay in the string, so only c_str() is passed on.
    std::wstring wide(text.size() + 1, L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
    return wide;
}

TEST(Shortcuts, WhatTheShellWritesItsReaderGivesBack) {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    TempFolder folder;
    const std::string target = folder.Path("tool.exe");
    // Gives the shortcut a target file that exists.
    folder.Write("tool.exe", "MZ");
    const std::string shortcut = folder.Path("Tool.lnk");
    {
        void* object = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA, &object),
                  S_OK);
        auto* link = static_cast<IShellLinkA*>(object);
        EXPECT_EQ(link->SetPath(target.c_str()), S_OK);
        EXPECT_EQ(link->SetArguments("/min --tray"), S_OK);
        EXPECT_EQ(link->SetWorkingDirectory(folder.Path().c_str()), S_OK);
        EXPECT_EQ(link->SetShowCmd(SW_SHOWMINNOACTIVE), S_OK);
        IPersistFile* file = Interface<IPersistFile>(link, IID_IPersistFile);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->Save(Wide(shortcut).c_str(), TRUE), S_OK);
        file->Release();
        link->Release();
    }
    void* object = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA, &object),
              S_OK);
    auto* link = static_cast<IShellLinkA*>(object);
    IPersistFile* file = Interface<IPersistFile>(link, IID_IPersistFile);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->Load(Wide(shortcut).c_str(), STGM_READ), S_OK);
    // One buffer is reused for each read, and each Get call overwrites it before the check.
    char text[MAX_PATH] = "";
    EXPECT_EQ(link->GetPath(text, MAX_PATH, nullptr, 0), S_OK);
    EXPECT_EQ(UpperCase(text), UpperCase(target));
    EXPECT_EQ(link->GetArguments(text, MAX_PATH), S_OK);
    EXPECT_STREQ(text, "/min --tray");
    EXPECT_EQ(link->GetWorkingDirectory(text, MAX_PATH), S_OK);
    EXPECT_EQ(UpperCase(text), UpperCase(folder.Path()));
    int show = 0;
    EXPECT_EQ(link->GetShowCmd(&show), S_OK);
    // Wine's reader gives 1 for a shortcut saved with 7; Windows gives 7 back.
    EXPECT_EQ(show, host::OnWine() ? SW_SHOWNORMAL : SW_SHOWMINNOACTIVE);

    folder.Write("Broken.lnk", "not a shortcut");
    // Both a file that is not a shortcut and a missing file make Load fail.
    EXPECT_TRUE(FAILED(file->Load(Wide(folder.Path("Broken.lnk")).c_str(), STGM_READ)));
    EXPECT_TRUE(FAILED(file->Load(Wide(folder.Path("Missing.lnk")).c_str(), STGM_READ)));
    file->Release();
    link->Release();
    CoUninitialize();
}

} // namespace
