#include "log/RunReport.h"

#include <gtest/gtest.h>

namespace {

constexpr std::int64_t KB = 1024;
constexpr std::int64_t MB = 1024 * KB;

} // namespace

TEST(Impact, FollowsTaskManagersThresholdsAtTheirBoundaries) {
    struct Row {
        std::int64_t Cpu; // milliseconds
        std::int64_t Io;  // bytes
        TImpact Impact;
    };
    const Row rows[] = {
        {0, 0, TImpact::Low},
        {299, 300 * KB - 1, TImpact::Low},
        {300, 0, TImpact::Medium}, // Low needs both below
        {0, 300 * KB, TImpact::Medium},
        {1000, 3 * MB, TImpact::Medium}, // High needs one above
        {1001, 0, TImpact::High},
        {0, 3 * MB + 1, TImpact::High},
        {1001, NotMeasured, TImpact::High}, // one figure over a High bound is enough
        {NotMeasured, 3 * MB + 1, TImpact::High},
        {100, NotMeasured, TImpact::NotMeasured}, // Low or Medium: the other figure decides
        {NotMeasured, 100, TImpact::NotMeasured},
        {NotMeasured, NotMeasured, TImpact::NotMeasured},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "cpu " << row.Cpu << " ms, io " << row.Io << " bytes");
        EXPECT_EQ(ImpactOf(row.Cpu, row.Io), row.Impact);
    }
    EXPECT_STREQ(ImpactText(TImpact::High), "High");
    EXPECT_STREQ(ImpactText(TImpact::Medium), "Medium");
    EXPECT_STREQ(ImpactText(TImpact::Low), "Low");
    EXPECT_STREQ(ImpactText(TImpact::NotMeasured), "not measured");
}
