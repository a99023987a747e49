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
        std::string text = "App";
        AppendInteger(text, c.Value);
        EXPECT_EQ(text, std::string("App") + c.Text);
    }
}
