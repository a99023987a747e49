// Last-error, module name and command line, the clock and locale overrides, system error texts and
// the 8-bit upper case.
#include "model.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class System : public ::testing::Test {
protected:
    void SetUp() override { model::Reset(); }
    void TearDown() override { model::Reset(); }
};

TEST_F(System, LastErrorBelongsToEachThread) {
    SetLastError(ERROR_ACCESS_DENIED);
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

TEST_F(System, SystemTextsAreTheWindowsOnesWithCrLf) {
    struct Row {
        DWORD Code;
        const char* Text;
    };
    const Row rows[] = {
        {2, "The system cannot find the file specified.\r\n"},
        {3, "The system cannot find the path specified.\r\n"},
        {5, "Access is denied.\r\n"},
        {32, "The process cannot access the file because it is being used by another process.\r\n"},
        {193, "%1 is not a valid Win32 application.\r\n"},
        {267, "The directory name is invalid.\r\n"},
        {146, "The path specified is being used in a substitute.\r\n"},
    };
    const DWORD flags =
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ARGUMENT_ARRAY;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Code);
        char buffer[256];
        EXPECT_EQ(FormatMessageA(flags, nullptr, row.Code, 0, buffer, sizeof(buffer), nullptr),
                  std::string(row.Text).size());
        EXPECT_STREQ(buffer, row.Text);
    }
}

TEST_F(System, FormatMessageFailsForUnknownCodesAndShortBuffers) {
    const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    char buffer[256] = "old";
    EXPECT_EQ(FormatMessageA(flags, nullptr, 0xDEAD, 0, buffer, sizeof(buffer), nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
    // "Access is denied." and CR LF need 20 bytes with the terminating NUL.
    EXPECT_EQ(FormatMessageA(flags, nullptr, 5, 0, buffer, 19, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(FormatMessageA(flags, nullptr, 5, 0, buffer, 20, nullptr), 19u);
}

TEST_F(System, FormatMessageFillsInsertsFromAnArgumentArray) {
    const char* program = "C:\\x.exe";
    ULONG_PTR arguments[] = {reinterpret_cast<ULONG_PTR>(program)};
    char buffer[256];
    EXPECT_GT(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY, nullptr, 193, 0,
                             buffer, sizeof(buffer), arguments),
              0u);
    EXPECT_STREQ(buffer, "C:\\x.exe is not a valid Win32 application.\r\n");
}

TEST_F(System, CharUpperBuffUsesWindows1252) {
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
        EXPECT_EQ(CharUpperBuffA(text, 1), 1u);
        EXPECT_EQ(static_cast<unsigned char>(text[0]), row.To);
        EXPECT_EQ(text[1], 'q') << "changed beyond the given length";
    }
}

TEST_F(System, ModuleFileNameIsTheExecutableInWindowsFormAndTruncatesAsWindows) {
    char name[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, name, MAX_PATH);
    ASSERT_GT(length, 0u);
    EXPECT_EQ(std::string(name).find('/'), std::string::npos);
    EXPECT_EQ(model::HostPath(name).substr(model::HostPath(name).rfind('/') + 1), "tests_platform");
    EXPECT_EQ(GetModuleFileNameA(GetModuleHandleA(nullptr), name, MAX_PATH), length);
    EXPECT_NE(GetModuleHandleA(nullptr), nullptr);

    model::SetModuleFileName("C:\\Tools\\Brantor.exe");
    EXPECT_EQ(GetModuleFileNameA(nullptr, name, MAX_PATH), 20u);
    EXPECT_STREQ(name, "C:\\Tools\\Brantor.exe");
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameA(nullptr, name, 8), 8u);
    EXPECT_STREQ(name, "C:\\Tool");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(GetModuleFileNameA(nullptr, name, 20), 20u) << "no room for the terminating NUL";
    model::Reset();
    EXPECT_EQ(GetModuleFileNameA(nullptr, name, MAX_PATH), length);
}

TEST_F(System, CommandLineIsRebuiltFromTheRealArgumentsUnlessOverridden) {
    std::string real = GetCommandLineA();
    EXPECT_NE(real.find("tests_platform"), std::string::npos);
    EXPECT_EQ(real.find('/'), std::string::npos) << "the program is named in Windows form";
    model::SetCommandLine("Brantor.exe \"C:\\My Files\\a.sdf\"");
    EXPECT_STREQ(GetCommandLineA(), "Brantor.exe \"C:\\My Files\\a.sdf\"");
    model::Reset();
    EXPECT_EQ(GetCommandLineA(), real);
}

TEST_F(System, LocalTimeCanBeFrozen) {
    SYSTEMTIME frozen{2024, 2, 4, 29, 23, 59, 58, 999};
    model::SetLocalTime(frozen);
    SYSTEMTIME now{};
    GetLocalTime(&now);
    EXPECT_EQ(now.wDay, 29);
    EXPECT_EQ(now.wMilliseconds, 999);
    model::Reset();
    GetLocalTime(&now);
    EXPECT_GE(now.wYear, 2024);
    EXPECT_LT(now.wMilliseconds, 1000);
}

TEST_F(System, TimeSeparatorComesFromTheOverrideAndFailsWhenItDoesNotFit) {
    char buffer[2] = {};
    EXPECT_EQ(GetLocaleInfoA(GetThreadLocale(), LOCALE_STIME, buffer, sizeof(buffer)), 2);
    EXPECT_STREQ(buffer, ":");
    model::SetTimeSeparator(".");
    EXPECT_EQ(GetLocaleInfoA(GetThreadLocale(), LOCALE_STIME, buffer, sizeof(buffer)), 2);
    EXPECT_STREQ(buffer, ".");
    model::SetTimeSeparator("::");
    EXPECT_EQ(GetLocaleInfoA(GetThreadLocale(), LOCALE_STIME, nullptr, 0), 3) << "size 0 asks for the size";
    EXPECT_EQ(GetLocaleInfoA(GetThreadLocale(), LOCALE_STIME, buffer, sizeof(buffer)), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    model::SetTimeSeparator(std::nullopt);
    EXPECT_EQ(GetLocaleInfoA(GetThreadLocale(), LOCALE_STIME, buffer, sizeof(buffer)), 0);
    model::Reset();
    EXPECT_EQ(GetLocaleInfoA(GetThreadLocale(), LOCALE_STIME, buffer, sizeof(buffer)), 2);
    EXPECT_STREQ(buffer, ":");
}

} // namespace
