// The model of the user32 calls the tray icon needs: the taskbar lookup, timers, icons and cursors.
#include "model_shell.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace model {
namespace {

// Icon and cursor handles are a base plus the resource id, so the same id gives distinct handles.
// For example, id 32512 gives 0x1C007F00 as an icon and 0x1D007F00 as a cursor.
constexpr ULONG_PTR IconBase = 0x1C000000;
constexpr ULONG_PTR CursorBase = 0x1D000000;
constexpr UINT FirstSystemResource = 32512; // IDI_APPLICATION and IDC_ARROW; the system's own start here
constexpr UINT_PTR FirstThreadTimer = 0x7000;

// Running holds each (window, id) pair once; every read and write of Running and NextThreadTimer
// happens under Lock.
struct TimerState {
    std::mutex Lock;
    std::vector<std::pair<HWND, UINT_PTR>> Running;
    UINT_PTR NextThreadTimer = FirstThreadTimer;
};

TimerState& Timers() {
    static TimerState state;
    return state;
}

void ResetTimers() {
    TimerState& state = Timers();
    std::lock_guard guard(state.Lock);
    state.Running.clear();
    state.NextThreadTimer = FirstThreadTimer;
}

// Registers ResetTimers through AddResetHook during static initialisation; the comma expression
// exists only so that call runs.
[[maybe_unused]] const bool Registered = (AddResetHook(&ResetTimers), true);

std::int64_t Value(const void* handle) {
    return static_cast<std::int64_t>(reinterpret_cast<ULONG_PTR>(handle));
}

// Values up to 0xFFFF are resource ids made by MAKEINTRESOURCEA, not pointers to names, and must
// never be read as strings.
bool IsNumeric(LPCSTR name) {
    return reinterpret_cast<ULONG_PTR>(name) <= 0xFFFF;
}

} // namespace

// Returns a copy taken under the lock, so callers can look at it without holding Lock.
std::vector<std::pair<HWND, UINT_PTR>> RunningTimers() {
    TimerState& state = Timers();
    std::lock_guard guard(state.Lock);
    return state.Running;
}

HICON IconHandle(UINT resourceId) {
    return reinterpret_cast<HICON>(IconBase + resourceId);
}

HCURSOR CursorHandle(UINT resourceId) {
    return reinterpret_cast<HCURSOR>(CursorBase + resourceId);
}

} // namespace model

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC timerProc) {
    model::Record(
        {"SetTimer",
         {model::Value(window), static_cast<std::int64_t>(id), elapse, timerProc != nullptr ? 1 : 0},
         {},
         {}});
    model::TimerState& state = model::Timers();
    std::lock_guard guard(state.Lock);
    // Without a window the system chooses the id.
    if (window == nullptr)
        id = state.NextThreadTimer++;
    // Setting a running pair again leaves one entry and returns the same id.
    auto running = std::find(state.Running.begin(), state.Running.end(), std::make_pair(window, id));
    if (running == state.Running.end())
        state.Running.emplace_back(window, id);
    return id;
}

BOOL KillTimer(HWND window, UINT_PTR id) {
    model::Record({"KillTimer", {model::Value(window), static_cast<std::int64_t>(id)}, {}, {}});
    model::TimerState& state = model::Timers();
    std::lock_guard guard(state.Lock);
    // A window-less timer is found only with a null window and the id SetTimer returned; an
    // unknown pair gives FALSE.
    auto running = std::find(state.Running.begin(), state.Running.end(), std::make_pair(window, id));
    if (running == state.Running.end())
        return FALSE;
    state.Running.erase(running);
    return TRUE;
}

HICON LoadIconA(HINSTANCE instance, LPCSTR name) {
    const bool numeric = model::IsNumeric(name);
    const UINT id = numeric ? static_cast<UINT>(reinterpret_cast<ULONG_PTR>(name)) : 0;
    model::Record(
        {"LoadIconA", {model::Value(instance), id}, {numeric ? std::string() : std::string(name)}, {}});
    // Named resources and id 0 get no handle.
    if (!numeric || id == 0)
        return nullptr;
    // Without an instance only the system's icons exist.
    if (instance == nullptr && id < model::FirstSystemResource)
        return nullptr;
    return model::IconHandle(id);
}

HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name) {
    const bool numeric = model::IsNumeric(name);
    const UINT id = numeric ? static_cast<UINT>(reinterpret_cast<ULONG_PTR>(name)) : 0;
    model::Record(
        {"LoadCursorA", {model::Value(instance), id}, {numeric ? std::string() : std::string(name)}, {}});
    if (!numeric || id == 0)
        return nullptr;
    // As in LoadIconA: with a null instance, id 101 gives null, while with an instance it gives
    // 0x1D000065.
    if (instance == nullptr && id < model::FirstSystemResource)
        return nullptr;
    return model::CursorHandle(id);
}
