// GoogleTest's Notification on a Win32 event: its own one needs std::mutex, which the win32 thread model of
// MinGW lacks. Included before GoogleTest's headers, which then leave theirs out.
#pragma once

#include "../../../../platform/win32.h"

#define GTEST_HAS_NOTIFICATION_ 1

namespace testing::internal {

class Notification {
public:
    Notification() : Event(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    ~Notification() { CloseHandle(Event); }
    Notification(const Notification&) = delete;
    Notification& operator=(const Notification&) = delete;
    void Notify() { SetEvent(Event); }
    void WaitForNotification() { WaitForSingleObject(Event, INFINITE); }

private:
    HANDLE Event;
};

} // namespace testing::internal
