// What the model's kernel objects promise beyond Windows, to find faults that Windows would hide.
#include "model.h"

#include <gtest/gtest.h>

namespace {

// Windows may hand a closed handle's value to the next object; the model never does, so that a use after
// close fails instead of reaching another object.
TEST(SyncModel, HandlesAreNotReusedAfterClose) {
    model::Reset();
    HANDLE first = CreateEventA(nullptr, TRUE, FALSE, "");
    CloseHandle(first);
    HANDLE second = CreateEventA(nullptr, TRUE, TRUE, "");
    EXPECT_NE(first, second);
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_FAILED);
    CloseHandle(second);
}

} // namespace
