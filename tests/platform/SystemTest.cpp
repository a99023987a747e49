// The model's overrides of the module name, the command line, the clock and the locale.
#include "model.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each case resets the model before and after, so an override of the module name, command line,
// clock or separator cannot leak into another case.
class SystemModel : public ::testing::Test {
protected:
    void SetUp() override { model::Reset(); }
    void TearDown() override { model::Reset(); }
};

// The programs ask for system texts with their inserts as they stand; the model offers nothing else.
TEST_F(SystemModel, FormatMessageOffersOnlySystemTextsWithoutInserts) {
    char buffer[256];
    // The three flag sets are tried with message 5 and no source; each must return 0 and set
    // ERROR_INVALID_PARAMETER.
    for (DWORD flags : {0u, static_cast<DWORD>(FORMAT_MESSAGE_FROM_SYSTEM),
                        static_cast<DWORD>(FORMAT_MESSAGE_IGNORE_INSERTS)}) {
        SCOPED_TRACE(flags);
        // Clearing the error first shows that the failing call set it, rather than an older value
        // remaining.
        SetLastError(0);
        EXPECT_EQ(FormatMessageA(flags, nullptr, 5, 0, buffer, sizeof(buffer), nullptr), 0u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
}

TEST_F(SystemModel, ModuleFileNameIsTheHostExecutableUnlessOverridden) {
    char name[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, name, MAX_PATH);
    ASSERT_GT(length, 0u);
    // Without an override the name is in Windows form with no slash, and model::HostPath turns it
    // back into a host path whose last component is this program.
    EXPECT_EQ(std::string(name).find('/'), std::string::npos);
    EXPECT_EQ(model::HostPath(name).substr(model::HostPath(name).rfind('/') + 1), "tests_platform");
    EXPECT_EQ(GetModuleFileNameA(GetModuleHandleA(nullptr), name, MAX_PATH), length);
    EXPECT_NE(GetModuleHandleA(nullptr), nullptr);

    model::SetModuleFileName("C:\\Tools\\Brantor.exe");
    // The overriding name has 20 characters, and the count leaves out the NUL.
    EXPECT_EQ(GetModuleFileNameA(nullptr, name, MAX_PATH), 20u);
    EXPECT_STREQ(name, "C:\\Tools\\Brantor.exe");
    SetLastError(0);
    // With room for 8, the name is cut to 7 characters plus NUL, the count equals the buffer size
    // of 8, and the error is ERROR_INSUFFICIENT_BUFFER.
    EXPECT_EQ(GetModuleFileNameA(nullptr, name, 8), 8u);
    EXPECT_STREQ(name, "C:\\Tool");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // A buffer of exactly 20 is still too small, because the NUL needs a 21st place.
    EXPECT_EQ(GetModuleFileNameA(nullptr, name, 20), 20u) << "no room for the terminating NUL";
    model::Reset();
    EXPECT_EQ(GetModuleFileNameA(nullptr, name, MAX_PATH), length);
}

TEST_F(SystemModel, CommandLineIsRebuiltFromTheRealArgumentsUnlessOverridden) {
    std::string real = GetCommandLineA();
    EXPECT_NE(real.find("tests_platform"), std::string::npos);
    EXPECT_EQ(real.find('/'), std::string::npos) << "the program is named in Windows form";
    // The override comes back exactly as given, with its quotes and space.
    model::SetCommandLine("Brantor.exe \"C:\\My Files\\a.sdf\"");
    EXPECT_STREQ(GetCommandLineA(), "Brantor.exe \"C:\\My Files\\a.sdf\"");
    model::Reset();
    EXPECT_EQ(GetCommandLineA(), real);
}

TEST_F(SystemModel, LocalTimeCanBeFrozen) {
    // Fields run in SYSTEMTIME order: year, month, day of week, day, hour, minute, second,
    // milliseconds.
    SYSTEMTIME frozen{2024, 2, 4, 29, 23, 59, 58, 999};
    model::SetLocalTime(frozen);
    SYSTEMTIME now{};
    GetLocalTime(&now);
    EXPECT_EQ(now.wDay, 29);
    EXPECT_EQ(now.wMilliseconds, 999);
    model::Reset();
    GetLocalTime(&now);
    // After the reset the real clock applies, so only bounds on the year and milliseconds can be
    // checked.
    EXPECT_GE(now.wYear, 2024);
    EXPECT_LT(now.wMilliseconds, 1000);
}

TEST_F(SystemModel, TimeSeparatorComesFromTheOverrideAndFailsWhenItDoesNotFit) {
    char buffer[2] = {};
    // The default ":" plus its NUL just fills the 2-byte buffer, and the returned count includes
    // the NUL.
    EXPECT_EQ(GetLocaleInfoA(GetThreadLocale(), LOCALE_STIME, buffer, sizeof(buffer)), 2);
    EXPECT_STREQ(buffer, ":");
    model::SetTimeSeparator(".");
    EXPECT_EQ(GetLocaleInfoA(GetThreadLocale(), LOCALE_STIME, buffer, sizeof(buffer)), 2);
    EXPECT_STREQ(buffer, ".");
    model::SetTimeSeparator("::");
    // "::" needs 3 bytes with its NUL, so the 2-byte buffer below fails.
    EXPECT_EQ(GetLocaleInfoA(GetThreadLocale(), LOCALE_STIME, nullptr, 0), 3) << "size 0 asks for the size";
    EXPECT_EQ(GetLocaleInfoA(GetThreadLocale(), LOCALE_STIME, buffer, sizeof(buffer)), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    model::SetTimeSeparator(std::nullopt);
    // std::nullopt makes the lookup fail, unlike Reset, which brings back the default ":".
    EXPECT_EQ(GetLocaleInfoA(GetThreadLocale(), LOCALE_STIME, buffer, sizeof(buffer)), 0);
    model::Reset();
    EXPECT_EQ(GetLocaleInfoA(GetThreadLocale(), LOCALE_STIME, buffer, sizeof(buffer)), 2);
    EXPECT_STREQ(buffer, ":");
}

} // namespace
