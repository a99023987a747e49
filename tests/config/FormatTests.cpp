/*
 * Checks the formatting helpers. FormatInteger and AppendInteger write a 64-bit integer in
 * decimal, and Divide splits an unsigned 64-bit number into quotient and rest. Joined concatenates
 * texts and whole numbers of several widths, and AppendJsonText adds a quoted JSON string behind
 * existing text.
 */
#include "config/Format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

TEST(FormatInteger, WritesDecimalDigitsWithASignOnlyWhenNegative) {
    struct Case {
        std::int64_t Value;
        const char* Text;
    };
    // The int64 minimum has no positive counterpart in int64, so "-9223372036854775808" checks the
    // widest negative case. 4294967295 checks a value above 32 bits of sign.
    const Case cases[] = {
        {0, "0"},
        {7, "7"},
        {-1, "-1"},
        {10, "10"},
        {-60, "-60"},
        {4294967295, "4294967295"},
        {std::numeric_limits<std::int32_t>::min(), "-2147483648"},
        {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(FormatInteger(c.Value), c.Text);
        // Starting from "App" shows that AppendInteger adds behind existing text rather than
        // replacing it.
        std::string text = "App";
        AppendInteger(text, c.Value);
        EXPECT_EQ(text, std::string("App") + c.Text);
    }
}

TEST(Divide, GivesTheQuotientAndTheRestOfWideNumbers) {
    struct Case {
        std::uint64_t Dividend;
        std::uint64_t Divisor;
        std::uint64_t Quotient;
        std::uint64_t Rest;
    };
    constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    // Worked numbers: most is 18446744073709551615 = 1844674407370955161 × 10 + 5. most >> 1 is
    // 9223372036854775807, twice that is most - 1, so the rest is 1. 23 × 4294967296 =
    // 98784247808, leaving 1215752191 of 99999999999.
    const Case cases[] = {
        {0, 1, 0, 0},
        {9, 10, 0, 9},
        {10, 10, 1, 0},
        {1234567, 1000, 1234, 567},
        {4294967296, 10, 429496729, 6},     // just above 32 bits
        {most, 10, 1844674407370955161, 5}, // the widest number
        {most, 1, most, 0},
        {most, most >> 1, 2, 1},
        {99999999999, 4294967296, 23, 1215752191}, // a divisor above 32 bits
        {5, std::uint64_t{1} << 63, 0, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.Dividend) + " / " + std::to_string(c.Divisor));
        // Preset to 12345 so a rest that was never written shows up as a mismatch.
        std::uint64_t rest = 12345;
        EXPECT_EQ(Divide(c.Dividend, c.Divisor, &rest), c.Quotient);
        EXPECT_EQ(rest, c.Rest);
        // The overload without a rest pointer must give the same quotient.
        EXPECT_EQ(Divide(c.Dividend, c.Divisor), c.Quotient);
    }
}

TEST(Joined, PutsTextsAndNumbersOneAfterTheOther) {
    const std::string name = "Mail";
    const std::string_view unit = " s";
    EXPECT_EQ(Joined({}), "");
    EXPECT_EQ(Joined({""}), "");
    EXPECT_EQ(Joined({"Launcher: Task->Name=", name}), "Launcher: Task->Name=Mail");
    // std::uint8_t{3} must come out as the digit 3, not as the character with code 3.
    EXPECT_EQ(Joined({"Retry ", 1, " of ", std::uint8_t{3}, " in ", std::int64_t{-60}, unit}),
              "Retry 1 of 3 in -60 s");
    // Every width of whole number, at its limits.
    EXPECT_EQ(
        Joined({std::numeric_limits<std::uint32_t>::max(), ",", std::numeric_limits<std::int32_t>::min(), ",",
                std::numeric_limits<std::int64_t>::min(), ",", std::size_t{0}}),
        "4294967295,-2147483648,-9223372036854775808,0");
    EXPECT_EQ(Joined({name, name}), "MailMail");
}

TEST(AppendJsonText, EscapesQuotesBackslashesAndControlsAndKeepsBytesAbove127) {
    struct Case {
        std::string Text;
        std::string Json;
    };
    const Case cases[] = {
        {"", "\"\""},
        {"plain", "\"plain\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"\n\r\t", "\"\\n\\r\\t\""},
        {std::string("\x00\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
        {"\x7f", "\"\x7f\""},
        // The code page's own bytes: "\xe9" is é in 1252, \u0439 in 1251; "\xc3\xa9" is é in UTF-8.
        {"\x80\xe9\xff", "\"\x80\xe9\xff\""},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Json);
        std::string json = "x";
        AppendJsonText(json, c.Text);
        EXPECT_EQ(json, "x" + c.Json) << "appended behind what is there";
    }
}
