// Last-error, system error texts, the 8-bit upper case and the module's file name.
#include "Host.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Last-error is per thread: the new thread starts with 0 rather than the caller's value, and its
// own SetLastError leaves the caller's value intact.
TEST(System, LastErrorBelongsToEachThread) {
    SetLastError(ERROR_ACCESS_DENIED);
    // seen starts at 1, so reading 0 proves the thread wrote its own last-error.
    DWORD seen = 1;
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID seen) -> DWORD {
            *static_cast<DWORD*>(seen) = GetLastError();
            SetLastError(ERROR_FILE_NOT_FOUND);
            return 0;
        },
        &seen, 0, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    EXPECT_EQ(seen, 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

// Wine has a message table of its own wording.
TEST(System, SystemTextsAreTheWindowsOnesWithCrLf) {
    // Text is the expected Windows wording, and WineText is the wording expected under Wine.
    struct Row {
        DWORD Code;
        const char* Text;
        const char* WineText;
    };
    const Row rows[] = {
        {2, "The system cannot find the file specified.", "File not found."},
        {3, "The system cannot find the path specified.", "Path not found."},
        {5, "Access is denied.", "Access denied."},
        {32, "The process cannot access the file because it is being used by another process.",
         "Sharing violation."},
        {193, "%1 is not a valid Win32 application.", "Bad EXE format for %1."},
        {267, "The directory name is invalid.", "Directory name invalid."},
        {146, "The path specified is being used in a substitute.", "Path is in use as a SUBST."},
    };
    // FROM_SYSTEM reads the system message table. IGNORE_INSERTS leaves %1 as literal text, as the
    // row for code 193 expects.
    const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Code);
        // Each system text ends in CR LF. FormatMessageA returns the length without the NUL, so it
        // is compared with expected.size().
        const std::string expected = std::string(host::OnWine() ? row.WineText : row.Text) + "\r\n";
        char buffer[256];
        EXPECT_EQ(FormatMessageA(flags, nullptr, row.Code, 0, buffer, sizeof(buffer), nullptr),
                  expected.size());
        // Comparing a char buffer with a std::string compares their contents.
        EXPECT_EQ(buffer, expected);
    }
}

TEST(System, FormatMessageFailsForUnknownCodesAndShortBuffers) {
    const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    char buffer[256] = "old";
    // A code with no message yields 0 and ERROR_MR_MID_NOT_FOUND.
    EXPECT_EQ(FormatMessageA(flags, nullptr, 0xDEAD, 0, buffer, sizeof(buffer), nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
    // length excludes the NUL. For example, "Access is denied.\r\n" is 19 characters, so a 19-byte
    // buffer fails and a 20-byte one returns 19.
    const DWORD length = FormatMessageA(flags, nullptr, 5, 0, buffer, sizeof(buffer), nullptr);
    ASSERT_GT(length, 2u);
    EXPECT_EQ(FormatMessageA(flags, nullptr, 5, 0, buffer, length, nullptr), 0u) << "no room for the NUL";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(FormatMessageA(flags, nullptr, 5, 0, buffer, length + 1, nullptr), length);
}

TEST(System, CharUpperBuffUsesWindows1252) {
    struct Row {
        unsigned char From, To;
    };
    const Row rows[] = {
        {'a', 'A'},   {'z', 'Z'},   {'A', 'A'},   {'{', '{'},   {'@', '@'},   {0xE0, 0xC0}, {0xFE, 0xDE},
        {0xF7, 0xF7}, {0xFF, 0x9F}, {0x9A, 0x8A}, {0x9C, 0x8C}, {0x9E, 0x8E}, {0xB5, 0xB5}, {0xDF, 0xDF},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.From));
        char text[] = {static_cast<char>(row.From), 'q', '\0'};
        // Only the first byte is converted. The 'q' after it shows nothing past the given length
        // is touched.
        EXPECT_EQ(CharUpperBuffA(text, 1), 1u);
        EXPECT_EQ(static_cast<unsigned char>(text[0]), row.To);
        EXPECT_EQ(text[1], 'q') << "changed beyond the given length";
    }
}

TEST(System, ModuleFileNameIsTheExecutableInWindowsFormAndTruncatesAsWindows) {
    char name[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, name, MAX_PATH);
    ASSERT_GT(length, 0u);
    const std::string full = name;
    // Windows form means backslash separators and no forward slash anywhere in the path.
    EXPECT_EQ(full.find('/'), std::string::npos);
    EXPECT_NE(full.find("\\tests_platform_win32"), std::string::npos) << full;
    // The module handle of the executable gives the same name as a null handle.
    EXPECT_EQ(GetModuleFileNameA(GetModuleHandleA(nullptr), name, MAX_PATH), length);
    EXPECT_NE(GetModuleHandleA(nullptr), nullptr);
    // A cut name: Windows from Vista on ends it with a NUL in the last place; Windows XP and Wine fill every
    // place with the name, without NUL.
    EXPECT_EQ(GetModuleFileNameA(nullptr, name, 8), 8u);
    // Only the first 7 characters are compared, since the eighth place may hold either a NUL or a
    // name character.
    EXPECT_EQ(std::string(name, 7), full.substr(0, 7));
    // A buffer of exactly the full length leaves no room for the NUL, yet the call still returns
    // length.
    EXPECT_EQ(GetModuleFileNameA(nullptr, name, length), length) << "no room for the terminating NUL";
}

// The predefined keys are negative numbers widened to a pointer: on 64-bit Windows their upper half is set.
TEST(System, PredefinedRegistryKeysAreSignExtended) {
    const bool wide = sizeof(void*) == 8;
    struct Row {
        HKEY Key;
        std::uint64_t Value;
    };
    for (const Row& row : {Row{HKEY_CLASSES_ROOT, 0x80000000u}, Row{HKEY_CURRENT_USER, 0x80000001u},
                           Row{HKEY_LOCAL_MACHINE, 0x80000002u}}) {
        SCOPED_TRACE(row.Value);
        // Example: HKEY_LOCAL_MACHINE reads 0xFFFFFFFF80000002 with 8-byte pointers and 0x80000002
        // with 4-byte ones.
        EXPECT_EQ(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(row.Key)),
                  (wide ? 0xFFFFFFFF00000000u : 0u) | row.Value);
    }
}

} // namespace

// A restart is refused while this reads other than 0; no session ends while the tests run.
TEST(System, NoSessionEndsWhileTheTestsRun) {
    // SM_SHUTTINGDOWN reads nonzero only while the current session is ending.
    EXPECT_EQ(GetSystemMetrics(SM_SHUTTINGDOWN), 0);
}
