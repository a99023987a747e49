// The model of window classes, windows, the message queue, popup menus, the cursor, the
// foreground window and message boxes. Window procedures are called as the real system would:
// DispatchMessageA calls the class's procedure on the caller's thread, as window creation and
// destruction do with their messages.
#include "model_shell.h"
#include "model_user.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>

namespace model {
namespace {

// Per-window record. ClassName keeps the case the creator passed, and lookups upper-case it. Show
// is the one source of visibility: GetWindowLongA derives WS_VISIBLE, WS_MINIMIZE and WS_MAXIMIZE
// from it rather than from Style.
struct WindowState {
    std::string ClassName;
    std::string Title;
    DWORD Style = 0;
    HINSTANCE Instance = nullptr;
    DWORD ExStyle = 0;
    HWND Owner = nullptr; // the parent given to a window that is no child
    // Starts as the creating process. SetWindowProcess can change it, and the process filters of
    // event hooks and GetWindowThreadProcessId then see the new value.
    DWORD ProcessId = 0;
    DWORD ThreadId = 0;
    ShowState Show = ShowState::Hidden;
    // When nonzero, ShowWindowAsync fails with this code as the last error and leaves Show
    // unchanged; ShowWindow does not consult it.
    DWORD ShowError = 0;
};

// A hook as SetWinEventHook stores it. Min and Max bound the events it takes, both inclusive.
// ProcessId 0 takes windows of every process. ThreadId is the thread that set the hook, and
// DeliverWinEvents calls Procedure only on that thread.
struct WinEventHook {
    DWORD Min;
    DWORD Max;
    WINEVENTPROC Procedure;
    DWORD ProcessId;
    DWORD Flags;
    DWORD ThreadId;
    HANDLE Input; // set while events wait for the hooking thread
};

// An event waiting for delivery. It names its hook by handle, so DeliverWinEvents drops an event
// whose hook was removed before delivery.
struct PendingEvent {
    HWINEVENTHOOK Hook;
    DWORD Event;
    HWND Window;
};

// All state of the model, one instance per process, guarded by Lock. Lock is recursive, so code
// that already holds it may call helpers that take it again.
struct UserState {
    std::recursive_mutex Lock;
    std::map<std::string, WNDCLASSEXA> Classes; // by upper-cased name
    std::map<HWND, WindowState> Windows;
    // Handles in creation order, oldest first. FindWindowA walks it forward and EnumWindows walks
    // it backward.
    std::vector<HWND> WindowOrder;
    // One queue for every thread: PeekMessageA on any thread sees messages posted for any window.
    std::deque<MSG> Queue;
    std::map<HMENU, std::vector<MenuItem>> Menus;
    std::map<std::string, UINT> WindowMessages; // by upper-cased name
    std::vector<MessageBoxCall> Boxes;
    POINT Cursor = {0, 0};
    HWND Foreground = nullptr;
    bool RegisterClassFails = false;
    bool CreateWindowFails = false;
    bool CreatePopupMenuFails = false;
    bool TrackFails = false;
    // The command TrackPopupMenu reports as chosen; 0 means the menu closes with nothing chosen.
    UINT TrackChoice = 0;
    std::map<int, int> Metrics; // GetSystemMetrics values a test chose; others are 0
    // One counter hands out windows, menus and hooks, adding 0x10 each time, so the first handle
    // is 0x10010 and no two objects of any kind share one. Resetter leaves it alone, so handles
    // from before a reset do not come back.
    std::uintptr_t NextHandle = 0x10000;
    std::map<HWINEVENTHOOK, WinEventHook> Hooks;
    std::vector<PendingEvent> Pending;
    bool WinEventsRaised = true;
};

// A function-local static, built on first use, so every caller in any translation unit shares the
// same state.
UserState& User() {
    static UserState state;
    return state;
}

// Only ASCII a to z change, e.g. "MyClass" becomes "MYCLASS". Class and message names are keyed
// this way, so they compare without regard to ASCII case.
std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Makes an argument recordable: null becomes "(null)" and a small integer passed as a pointer,
// such as 5, becomes "#5", so neither is read as characters.
std::string Text(LPCSTR text) {
    if (text == nullptr)
        return "(null)";
    // Resource ids travel as small integers in place of a text.
    if (reinterpret_cast<std::uintptr_t>(text) < 0x10000)
        return "#" + std::to_string(reinterpret_cast<std::uintptr_t>(text));
    return text;
}

// A handle as a signed integer for records; null becomes 0.
std::int64_t Number(const void* handle) {
    return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(handle));
}

// Runs on each model reset. Each hook's event handle is closed before the hooks are dropped, so a
// reset leaves no handle open.
void Resetter() {
    UserState& user = User();
    std::lock_guard guard(user.Lock);
    user.Classes.clear();
    user.Windows.clear();
    user.WindowOrder.clear();
    user.Queue.clear();
    user.Menus.clear();
    user.WindowMessages.clear();
    user.Boxes.clear();
    user.Cursor = {0, 0};
    user.Foreground = nullptr;
    user.RegisterClassFails = user.CreateWindowFails = user.CreatePopupMenuFails = user.TrackFails = false;
    user.TrackChoice = 0;
    for (const auto& [hook, entry] : user.Hooks)
        CloseHandle(entry.Input);
    user.Hooks.clear();
    user.Pending.clear();
    user.WinEventsRaised = true;
    user.Metrics.clear();
}

// The comma expression makes AddResetHook run during this file's static initialisation; the bool
// exists only to hold that call.
const bool Registered = (AddResetHook(&Resetter), true);

// Looks up the class at call time by the upper-cased name the window was created with. It returns
// null for an unknown window or a missing class, and it holds the lock only for the lookup, so
// callers run the procedure unlocked.
WNDPROC ProcedureOf(HWND window) {
    UserState& user = User();
    std::lock_guard guard(user.Lock);
    auto found = user.Windows.find(window);
    if (found == user.Windows.end())
        return nullptr;
    auto cls = user.Classes.find(Upper(found->second.ClassName));
    return cls == user.Classes.end() ? nullptr : cls->second.lpfnWndProc;
}

} // namespace

// These switches take effect on the next call of the matching function and last until they are
// changed or the model is reset.
void SetRegisterClassFails(bool fails) {
    User().RegisterClassFails = fails;
}
void SetCreateWindowFails(bool fails) {
    User().CreateWindowFails = fails;
}
void SetCreatePopupMenuFails(bool fails) {
    User().CreatePopupMenuFails = fails;
}
void SetTrackPopupMenuChoice(UINT command) {
    User().TrackChoice = command;
}
void SetTrackPopupMenuFails(bool fails) {
    User().TrackFails = fails;
}

// Compares names without regard to case.
bool ClassRegistered(const std::string& className) {
    std::lock_guard guard(User().Lock);
    return User().Classes.count(Upper(className)) != 0;
}

// An unknown name yields a zero-initialised structure.
WNDCLASSEXA RegisteredClass(const std::string& className) {
    std::lock_guard guard(User().Lock);
    auto found = User().Classes.find(Upper(className));
    return found == User().Classes.end() ? WNDCLASSEXA{} : found->second;
}

// A copy in creation order that includes child windows.
std::vector<HWND> Windows() {
    std::lock_guard guard(User().Lock);
    return User().WindowOrder;
}

std::string WindowClass(HWND window) {
    std::lock_guard guard(User().Lock);
    auto found = User().Windows.find(window);
    return found == User().Windows.end() ? std::string() : found->second.ClassName;
}

DWORD WindowStyle(HWND window) {
    std::lock_guard guard(User().Lock);
    auto found = User().Windows.find(window);
    return found == User().Windows.end() ? 0 : found->second.Style;
}

// An unknown window is ignored.
void SetWindowProcess(HWND window, DWORD processId) {
    std::lock_guard guard(User().Lock);
    auto found = User().Windows.find(window);
    if (found != User().Windows.end())
        found->second.ProcessId = processId;
}

// An unknown window reports Hidden, so it looks the same as a hidden one.
ShowState WindowShowState(HWND window) {
    std::lock_guard guard(User().Lock);
    auto found = User().Windows.find(window);
    return found == User().Windows.end() ? ShowState::Hidden : found->second.Show;
}

void SetShowWindowError(HWND window, DWORD error) {
    std::lock_guard guard(User().Lock);
    auto found = User().Windows.find(window);
    if (found != User().Windows.end())
        found->second.ShowError = error;
}

void SetWinEventsRaised(bool raised) {
    std::lock_guard guard(User().Lock);
    User().WinEventsRaised = raised;
}

// With the lock held: a window that has just become visible raises EVENT_OBJECT_SHOW for the hooks that
// take it, delivered when their thread next takes its messages.
void RaiseShow(HWND window) {
    // The caller holds the lock and the window is already in Windows, because its ProcessId
    // decides the filters below.
    UserState& user = User();
    if (!user.WinEventsRaised)
        return;
    const WindowState& state = user.Windows[window];
    for (const auto& [hook, entry] : user.Hooks) {
        if (EVENT_OBJECT_SHOW < entry.Min || EVENT_OBJECT_SHOW > entry.Max)
            continue;
        // A hook skips windows of other processes when it names a process, and windows of this
        // process when it sets WINEVENT_SKIPOWNPROCESS. For example, a hook with ProcessId 0 and
        // that flag sees only windows whose ProcessId was changed by SetWindowProcess.
        if ((entry.ProcessId != 0 && entry.ProcessId != state.ProcessId) ||
            ((entry.Flags & WINEVENT_SKIPOWNPROCESS) && state.ProcessId == GetCurrentProcessId()))
            continue;
        user.Pending.push_back({hook, EVENT_OBJECT_SHOW, window});
        // Signalling wakes the hook's thread if it waits in MsgWaitForMultipleObjects; the
        // procedure itself runs only when that thread calls DeliverWinEvents.
        SetEvent(entry.Input);
    }
}

// Calls the procedures of the events that wait for this thread, outside the lock, as the system does
// while a thread takes its messages.
void DeliverWinEvents() {
    // Hook entries are copied, so a procedure still runs after the lock is released even if its
    // hook is removed meanwhile.
    std::vector<std::pair<WinEventHook, PendingEvent>> due;
    {
        UserState& user = User();
        std::lock_guard guard(user.Lock);
        const DWORD thread = GetCurrentThreadId();
        // Events of removed hooks are dropped, events of other threads' hooks stay in their order,
        // and this thread's events move to due.
        std::erase_if(user.Pending, [&](const PendingEvent& event) {
            auto hook = user.Hooks.find(event.Hook);
            if (hook == user.Hooks.end())
                return true;
            if (hook->second.ThreadId != thread)
                return false;
            due.emplace_back(hook->second, event);
            return true;
        });
    }
    // Called without the lock, so a procedure may call back into the model. idThread is the hook's
    // thread, and the object and child are fixed to OBJID_WINDOW and CHILDID_SELF.
    for (const auto& [hook, event] : due)
        hook.Procedure(event.Hook, event.Event, event.Window, OBJID_WINDOW, CHILDID_SELF, hook.ThreadId,
                       GetTickCount());
}

// A copy, oldest message first.
std::vector<MSG> QueuedMessages() {
    std::lock_guard guard(User().Lock);
    return {User().Queue.begin(), User().Queue.end()};
}

// An unknown or destroyed menu gives an empty vector, like an empty menu; MenuExists tells the two
// apart.
std::vector<MenuItem> MenuItems(HMENU menu) {
    std::lock_guard guard(User().Lock);
    auto found = User().Menus.find(menu);
    return found == User().Menus.end() ? std::vector<MenuItem>{} : found->second;
}

bool MenuExists(HMENU menu) {
    std::lock_guard guard(User().Lock);
    return User().Menus.count(menu) != 0;
}

void SetSystemMetric(int index, int value) {
    std::lock_guard guard(User().Lock);
    User().Metrics[index] = value;
}

void SetCursorPosition(POINT point) {
    User().Cursor = point;
}

HWND ForegroundWindow() {
    std::lock_guard guard(User().Lock);
    return User().Foreground;
}

// Each MessageBoxA call in order; only a reset clears them.
std::vector<MessageBoxCall> MessageBoxes() {
    std::lock_guard guard(User().Lock);
    return User().Boxes;
}

} // namespace model

using model::Number;
using model::Text;
using model::User;

namespace {

// Takes the lock itself, so callers must not rely on the answer staying true after it returns.
bool Exists(HWND window) {
    std::lock_guard guard(User().Lock);
    return User().Windows.count(window) != 0;
}

// A message that goes to the procedure at once, without the queue, as the system sends WM_CREATE.
void Send(HWND window, UINT message) {
    // The procedure gets wParam and lParam of zero and runs without the lock; with no window or no
    // class nothing is called.
    if (WNDPROC procedure = model::ProcedureOf(window))
        procedure(window, message, 0, 0);
}

} // namespace

// The raw bytes are recorded before any check, so a rejected call's structure still shows.
// windowClass must not be null.
ATOM RegisterClassExA(const WNDCLASSEXA* windowClass) {
    auto& user = User();
    std::lock_guard guard(user.Lock);
    model::Record({"RegisterClassExA",
                   {},
                   {Text(windowClass->lpszClassName)},
                   std::vector<unsigned char>(reinterpret_cast<const unsigned char*>(windowClass),
                                              reinterpret_cast<const unsigned char*>(windowClass + 1))});
    const std::string name = model::Upper(windowClass->lpszClassName);
    // An existing name wins over the other errors: with RegisterClassFails set and the name taken,
    // the last error is ERROR_CLASS_ALREADY_EXISTS. A wrong cbSize or the fail flag alone gives
    // ERROR_INVALID_PARAMETER.
    if (user.RegisterClassFails || windowClass->cbSize != sizeof(WNDCLASSEXA) || user.Classes.count(name)) {
        SetLastError(user.Classes.count(name) ? ERROR_CLASS_ALREADY_EXISTS : ERROR_INVALID_PARAMETER);
        return 0;
    }
    user.Classes[name] = *windowClass;
    // The atom comes from the count after insertion: the first class gets 0xC001 and the second
    // 0xC002.
    return static_cast<ATOM>(0xC000 + user.Classes.size());
}

// instance is only recorded, and the name is compared without regard to case.
BOOL UnregisterClassA(LPCSTR className, HINSTANCE instance) {
    auto& user = User();
    std::lock_guard guard(user.Lock);
    model::Record({"UnregisterClassA", {Number(instance)}, {Text(className)}, {}});
    const std::string name = model::Upper(className);
    for (const auto& [window, state] : user.Windows)
        if (model::Upper(state.ClassName) == name)
            return FALSE; // a class with live windows stays
    // An unknown name returns FALSE without setting a last error.
    return user.Classes.erase(name) != 0;
}

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    auto& user = User();
    std::unique_lock guard(user.Lock);
    model::Record(
        {"CreateWindowExA",
         {exStyle, style, x, y, width, height, Number(parent), Number(menu), Number(instance), Number(param)},
         {Text(className), Text(windowName)},
         {}});
    // With the fail flag or an unknown class, no window is made and no last error is set.
    if (user.CreateWindowFails || !user.Classes.count(model::Upper(className)))
        return nullptr;
    HWND window = reinterpret_cast<HWND>(user.NextHandle += 0x10);
    model::WindowState state{className, windowName ? windowName : "", style, instance};
    state.ExStyle = exStyle;
    // A child's parent is not kept, so GetWindow with GW_OWNER gives null for a child; a top-level
    // window's parent becomes its owner.
    state.Owner = (style & WS_CHILD) ? nullptr : parent;
    state.ProcessId = GetCurrentProcessId();
    state.ThreadId = GetCurrentThreadId();
    // A window created with WS_VISIBLE starts Normal and queues EVENT_OBJECT_SHOW before WM_CREATE
    // is sent.
    state.Show = (style & WS_VISIBLE) ? model::ShowState::Normal : model::ShowState::Hidden;
    user.Windows[window] = state;
    user.WindowOrder.push_back(window);
    if (style & WS_VISIBLE)
        model::RaiseShow(window);
    // The window is already in the maps, so its procedure can query it. The lock is released first
    // so other threads are not held while WM_CREATE runs.
    guard.unlock();
    Send(window, WM_CREATE);
    return window;
}

BOOL DestroyWindow(HWND window) {
    // An unknown window is recorded and gets FALSE without any message.
    if (!Exists(window)) {
        model::Record({"DestroyWindow", {Number(window)}, {}, {}});
        return FALSE;
    }
    // WM_DESTROY goes out while the window still exists, so ProcedureOf finds the class and the
    // procedure can still query the window.
    Send(window, WM_DESTROY);
    auto& user = User();
    std::lock_guard guard(user.Lock);
    model::Record({"DestroyWindow", {Number(window)}, {}, {}});
    user.Windows.erase(window);
    std::erase(user.WindowOrder, window);
    // Messages posted to this window and not yet taken are dropped; thread messages with a null
    // hwnd and other windows' messages stay.
    std::erase_if(user.Queue, [window](const MSG& msg) { return msg.hwnd == window; });
    return TRUE;
}

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    model::Record(
        {"DefWindowProcA", {Number(window), message, static_cast<std::int64_t>(wParam), lParam}, {}, {}});
    // What the real default procedure answers to the messages that reach it here.
    return message == WM_QUERYENDSESSION ? TRUE : 0;
}

// A null window queues a thread message. An unknown handle returns FALSE and queues nothing. No
// Record call is made here.
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto& user = User();
    std::lock_guard guard(user.Lock);
    if (window != nullptr && !user.Windows.count(window))
        return FALSE;
    MSG msg = {};
    msg.hwnd = window;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    user.Queue.push_back(msg);
    return TRUE;
}

BOOL PeekMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT removeMsg) {
    // Events due to this thread are delivered first, outside the lock, even when no message
    // matches.
    model::DeliverWinEvents();
    auto& user = User();
    std::lock_guard guard(user.Lock);
    const HWND threadOnly = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1));
    for (auto it = user.Queue.begin(); it != user.Queue.end(); ++it) {
        // A null filter takes everything; -1 takes only messages posted without a window.
        const bool windowMatches =
            window == nullptr || (window == threadOnly ? it->hwnd == nullptr : it->hwnd == window);
        // Min and max both 0 take every message; otherwise the range is inclusive, so WM_USER to
        // WM_USER takes only WM_USER.
        const bool rangeMatches =
            (filterMin == 0 && filterMax == 0) || (it->message >= filterMin && it->message <= filterMax);
        if (!windowMatches || !rangeMatches)
            continue;
        *msg = *it;
        // Without PM_REMOVE the message keeps its place and the next peek returns it again. The
        // iterator is not used after erase because the function returns at once.
        if (removeMsg & PM_REMOVE)
            user.Queue.erase(it);
        return TRUE;
    }
    return FALSE;
}

LRESULT DispatchMessageA(const MSG* msg) {
    model::Record({"DispatchMessageA",
                   {Number(msg->hwnd), msg->message, static_cast<std::int64_t>(msg->wParam), msg->lParam},
                   {},
                   {}});
    // The class is found at dispatch time. A message for an unknown window, including a thread
    // message with a null hwnd, returns 0 without calling anything.
    WNDPROC procedure = model::ProcedureOf(msg->hwnd);
    return procedure ? procedure(msg->hwnd, msg->message, msg->wParam, msg->lParam) : 0;
}

UINT RegisterWindowMessageA(LPCSTR name) {
    auto& user = User();
    std::lock_guard guard(user.Lock);
    model::Record({"RegisterWindowMessageA", {}, {Text(name)}, {}});
    // A null or empty name fails.
    if (name == nullptr || *name == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Registered messages take ids from 0xC000 up (here apart from the class atoms, so that a mix-up of
    // the two shows); a name, in any case, always gets the same one.
    auto [entry, added] = user.WindowMessages.try_emplace(
        model::Upper(name), static_cast<UINT>(0xC100 + user.WindowMessages.size()));
    return entry->second;
}

// The taskbar of the shell model by its class, then the model's own windows by class name and title,
// each compared without regard to case; a null text matches any.
HWND FindWindowA(LPCSTR className, LPCSTR windowName) {
    model::Record({"FindWindowA",
                   {windowName != nullptr ? 1 : 0},
                   {className != nullptr ? className : "", windowName != nullptr ? windowName : ""},
                   {}});
    // Only a taskbar query without a title takes this path; with a title, the model's own windows
    // are searched.
    if (className != nullptr && model::Upper(className) == "SHELL_TRAYWND" && windowName == nullptr)
        return model::CurrentTaskbarWindow();
    auto& user = User();
    std::lock_guard guard(user.Lock);
    // The search runs oldest first and the first match wins, so with both texts null the oldest
    // window is returned, or null when there is none.
    for (HWND window : user.WindowOrder) {
        const model::WindowState& state = user.Windows[window];
        if ((className == nullptr || model::Upper(className) == model::Upper(state.ClassName)) &&
            (windowName == nullptr || model::Upper(windowName) == model::Upper(state.Title)))
            return window;
    }
    return nullptr;
}

BOOL SetForegroundWindow(HWND window) {
    auto& user = User();
    std::lock_guard guard(user.Lock);
    model::Record({"SetForegroundWindow", {Number(window)}, {}, {}});
    // An unknown window returns FALSE and leaves the foreground unchanged; visibility is not
    // checked.
    if (!user.Windows.count(window))
        return FALSE;
    user.Foreground = window;
    return TRUE;
}

int GetSystemMetrics(int index) {
    model::Record({"GetSystemMetrics", {index}, {}, {}});
    std::lock_guard guard(User().Lock);
    const auto found = User().Metrics.find(index);
    // An index no test set gives 0.
    return found != User().Metrics.end() ? found->second : 0;
}

BOOL GetCursorPos(LPPOINT point) {
    model::Record({"GetCursorPos", {}, {}, {}});
    *point = User().Cursor;
    return TRUE;
}

HMENU CreatePopupMenu() {
    auto& user = User();
    std::lock_guard guard(user.Lock);
    model::Record({"CreatePopupMenu", {}, {}, {}});
    if (user.CreatePopupMenuFails)
        return nullptr;
    // A new menu starts empty and lasts until DestroyMenu or a reset.
    HMENU menu = reinterpret_cast<HMENU>(user.NextHandle += 0x10);
    user.Menus[menu] = {};
    return menu;
}

BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR id, LPCSTR text) {
    auto& user = User();
    std::lock_guard guard(user.Lock);
    model::Record({"AppendMenuA", {Number(menu), flags, static_cast<std::int64_t>(id)}, {Text(text)}, {}});
    auto found = user.Menus.find(menu);
    if (found == user.Menus.end()) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    // The text is copied, and separators or null text are stored as empty. Ids are stored as
    // given, so duplicates are allowed.
    found->second.push_back({flags, id, (flags & MF_SEPARATOR) || text == nullptr ? "" : text});
    return TRUE;
}

BOOL DrawMenuBar(HWND window) {
    model::Record({"DrawMenuBar", {Number(window)}, {}, {}});
    // Only checks that the window exists.
    return Exists(window);
}

BOOL DestroyMenu(HMENU menu) {
    auto& user = User();
    std::lock_guard guard(user.Lock);
    model::Record({"DestroyMenu", {Number(menu)}, {}, {}});
    // The menu's items go with it; an unknown menu gives FALSE.
    return user.Menus.erase(menu) != 0;
}

BOOL SetMenuItemInfoA(HMENU menu, UINT item, BOOL byPosition, LPCMENUITEMINFOA info) {
    auto& user = User();
    std::lock_guard guard(user.Lock);
    // info must not be null, because it is recorded before any check.
    model::Record({"SetMenuItemInfoA",
                   {Number(menu), item, byPosition, info->cbSize, info->fMask, info->cch},
                   {info->dwTypeData ? info->dwTypeData : "(null)"},
                   {}});
    auto found = user.Menus.find(menu);
    if (found == user.Menus.end() || info->cbSize != sizeof(MENUITEMINFOA))
        return FALSE;
    auto& items = found->second;
    // By position the item indexes the list, so item 2 of a three-item menu is the last and item 3
    // fails. By command the first item with that id is taken.
    auto target = byPosition ? (item < items.size() ? items.begin() + item : items.end())
                             : std::find_if(items.begin(), items.end(), [item](const model::MenuItem& entry) {
                                   return entry.Id == item;
                               });
    if (target == items.end())
        return FALSE;
    // Exactly cch bytes are copied from dwTypeData, so "Open" with cch 2 stores "Op", and cch must
    // not exceed the text's length.
    if ((info->fMask & MIIM_STRING) && info->dwTypeData)
        target->Text.assign(info->dwTypeData, info->cch);
    // Masks other than MIIM_STRING are accepted but change nothing.
    return TRUE;
}

BOOL EnableMenuItem(HMENU menu, UINT item, UINT enable) {
    auto& user = User();
    std::lock_guard guard(user.Lock);
    model::Record({"EnableMenuItem", {Number(menu), item, enable}, {}, {}});
    auto found = user.Menus.find(menu);
    // An unknown menu or item gives -1.
    if (found == user.Menus.end())
        return -1;
    auto& items = found->second;
    // MF_BYPOSITION in enable selects by index, as in SetMenuItemInfoA.
    auto target = (enable & MF_BYPOSITION)
                      ? (item < items.size() ? items.begin() + item : items.end())
                      : std::find_if(items.begin(), items.end(),
                                     [item](const model::MenuItem& entry) { return entry.Id == item; });
    if (target == items.end())
        return -1;
    // Only the grey and disabled bits are replaced. For example, flags MF_STRING|MF_GRAYED with
    // enable MF_BYCOMMAND|MF_ENABLED become MF_STRING, and the call returns MF_GRAYED.
    // MF_BYPOSITION is never stored.
    constexpr UINT stateBits = MF_GRAYED | MF_DISABLED;
    const UINT previous = target->Flags & stateBits;
    target->Flags = (target->Flags & ~stateBits) | (enable & stateBits);
    return static_cast<BOOL>(previous);
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND window, const RECT* rect) {
    auto& user = User();
    std::unique_lock guard(user.Lock);
    model::Record(
        {"TrackPopupMenu", {Number(menu), flags, x, y, reserved, Number(window), Number(rect)}, {}, {}});
    // With the fail flag, an unknown menu or an unknown window, the call returns FALSE and posts
    // nothing. flags, the position and rect are only recorded.
    if (user.TrackFails || !user.Menus.count(menu) || !user.Windows.count(window))
        return FALSE;
    UINT choice = user.TrackChoice;
    // A greyed or disabled item cannot be chosen: the menu stays open, and closing it chooses nothing.
    for (const model::MenuItem& entry : user.Menus[menu])
        if (entry.Id == choice && (entry.Flags & (MF_GRAYED | MF_DISABLED)))
            choice = 0;
    // PostMessageA takes the lock itself. flags are not consulted, so a choice always arrives as a
    // posted WM_COMMAND with the id in wParam, and TRUE is returned whether or not the post
    // succeeds.
    guard.unlock();
    if (choice != 0)
        PostMessageA(window, WM_COMMAND, choice, 0);
    return TRUE;
}

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    auto& user = User();
    std::lock_guard guard(user.Lock);
    model::Record({"MessageBoxA", {Number(owner), type}, {Text(text), Text(caption)}, {}});
    // Null texts are stored as empty, and nothing is shown.
    user.Boxes.push_back({owner, text ? text : "", caption ? caption : "", type});
    return 1; // IDOK
}

// ---- the windows of other programs ---------------------------------------------------------------------

namespace {

// The window's state under the lock, or null for no window.
model::WindowState* StateOf(HWND window) {
    // The caller holds the lock, and the pointer stays valid until the window is erased.
    auto found = User().Windows.find(window);
    return found == User().Windows.end() ? nullptr : &found->second;
}

// What a show command does to a window: the commands that name a size take it, the others keep it.
BOOL ApplyShow(HWND window, int command) {
    // The caller holds the lock and the window exists. It returns whether the window was visible
    // before. For example, SW_SHOW, which falls to default, leaves a minimized window minimized
    // and returns TRUE, while SW_SHOWNOACTIVATE makes a hidden window Normal.
    model::WindowState* state = StateOf(window);
    const bool wasVisible = state->Show != model::ShowState::Hidden;
    model::ShowState next = state->Show;
    switch (command) {
    case SW_HIDE:
        next = model::ShowState::Hidden;
        break;
    case SW_SHOWNORMAL:
    case SW_RESTORE:
        next = model::ShowState::Normal;
        break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
        next = model::ShowState::Minimized;
        break;
    case SW_SHOWMAXIMIZED:
        next = model::ShowState::Maximized;
        break;
    default:
        if (next == model::ShowState::Hidden)
            next = model::ShowState::Normal;
    }
    state->Show = next;
    // Only a change from hidden to visible raises the event; restoring a minimized window does
    // not.
    if (!wasVisible && next != model::ShowState::Hidden)
        model::RaiseShow(window);
    return wasVisible;
}

} // namespace

// Top-level windows are those without WS_CHILD; the newest lies on top.
BOOL EnumWindows(WNDENUMPROC procedure, LPARAM argument) {
    model::Record({"EnumWindows", {argument}, {}, {}});
    std::vector<HWND> windows;
    {
        std::lock_guard guard(User().Lock);
        // The walk runs newest first and skips windows whose creation-time style has WS_CHILD. The
        // list is copied under the lock and the procedure runs without it, so the procedure may
        // create or destroy windows, and windows created meanwhile are not visited.
        for (auto it = User().WindowOrder.rbegin(); it != User().WindowOrder.rend(); ++it)
            if (!(User().Windows[*it].Style & WS_CHILD))
                windows.push_back(*it);
    }
    // The walk stops when the procedure returns FALSE, yet EnumWindows still returns TRUE.
    for (HWND window : windows)
        if (!procedure(window, argument))
            break;
    return TRUE;
}

// An unknown window gives thread 0 and process 0. processId may be null.
DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId) {
    std::lock_guard guard(User().Lock);
    const model::WindowState* state = StateOf(window);
    if (processId != nullptr)
        *processId = state != nullptr ? state->ProcessId : 0;
    return state != nullptr ? state->ThreadId : 0;
}

BOOL IsWindow(HWND window) {
    return Exists(window);
}

BOOL IsWindowVisible(HWND window) {
    std::lock_guard guard(User().Lock);
    const model::WindowState* state = StateOf(window);
    return state != nullptr && state->Show != model::ShowState::Hidden;
}

BOOL IsIconic(HWND window) {
    std::lock_guard guard(User().Lock);
    const model::WindowState* state = StateOf(window);
    return state != nullptr && state->Show == model::ShowState::Minimized;
}

BOOL IsZoomed(HWND window) {
    std::lock_guard guard(User().Lock);
    const model::WindowState* state = StateOf(window);
    return state != nullptr && state->Show == model::ShowState::Maximized;
}

HWND GetWindow(HWND window, UINT relation) {
    std::lock_guard guard(User().Lock);
    const model::WindowState* state = StateOf(window);
    // Only GW_OWNER is answered; any other relation gives null.
    return state != nullptr && relation == GW_OWNER ? state->Owner : nullptr;
}

// The style holds the show state as Windows keeps it: WS_VISIBLE, WS_MINIMIZE, WS_MAXIMIZE.
LONG GetWindowLongA(HWND window, int index) {
    std::lock_guard guard(User().Lock);
    const model::WindowState* state = StateOf(window);
    if (state == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // The extended style is returned as given at creation.
    if (index == GWL_EXSTYLE)
        return static_cast<LONG>(state->ExStyle);
    // Any other index gives 0 without setting an error.
    if (index != GWL_STYLE)
        return 0;
    // For example, a window created with WS_VISIBLE|WS_CAPTION and then given SW_MINIMIZE reads
    // WS_CAPTION|WS_VISIBLE|WS_MINIMIZE, and after SW_HIDE it reads WS_CAPTION alone.
    DWORD style = state->Style & ~(WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE);
    if (state->Show != model::ShowState::Hidden)
        style |= WS_VISIBLE;
    if (state->Show == model::ShowState::Minimized)
        style |= WS_MINIMIZE;
    if (state->Show == model::ShowState::Maximized)
        style |= WS_MAXIMIZE;
    return static_cast<LONG>(style);
}

int GetWindowTextA(HWND window, LPSTR text, int size) {
    std::lock_guard guard(User().Lock);
    const model::WindowState* state = StateOf(window);
    // A null buffer or a size of 0 or less returns 0 and writes nothing. An unknown window yields
    // an empty string.
    if (text == nullptr || size <= 0)
        return 0;
    const std::string title = state != nullptr ? state->Title : std::string();
    // size - 1 leaves room for the terminator: "Hello" with size 4 becomes "Hel" and returns 3.
    const std::size_t length = std::min(title.size(), static_cast<std::size_t>(size - 1));
    title.copy(text, length);
    text[length] = '\0';
    return static_cast<int>(length);
}

BOOL ShowWindow(HWND window, int command) {
    std::lock_guard guard(User().Lock);
    model::Record({"ShowWindow", {Number(window), command}, {}, {}});
    // Returns the previous visibility and does not consult ShowError; an unknown window gives
    // FALSE.
    return StateOf(window) != nullptr ? ApplyShow(window, command) : FALSE;
}

// The change is made at once: the window's thread is taken to be taking its messages.
BOOL ShowWindowAsync(HWND window, int command) {
    std::lock_guard guard(User().Lock);
    model::Record({"ShowWindowAsync", {Number(window), command}, {}, {}});
    model::WindowState* state = StateOf(window);
    // An unknown window gives ERROR_INVALID_WINDOW_HANDLE. A window with ShowError set fails with
    // that code, and its state is left untouched.
    if (state == nullptr || state->ShowError != 0) {
        SetLastError(state == nullptr ? ERROR_INVALID_WINDOW_HANDLE : state->ShowError);
        return FALSE;
    }
    // Success is TRUE whatever the previous visibility.
    ApplyShow(window, command);
    return TRUE;
}

HWINEVENTHOOK SetWinEventHook(DWORD eventMin, DWORD eventMax, HMODULE module, WINEVENTPROC procedure,
                              DWORD processId, DWORD threadId, DWORD flags) {
    auto& user = User();
    std::lock_guard guard(user.Lock);
    model::Record(
        {"SetWinEventHook", {eventMin, eventMax, Number(module), processId, threadId, flags}, {}, {}});
    // A null procedure or a reversed range fails before any event is created.
    if (procedure == nullptr || eventMin > eventMax) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // An auto-reset event that starts unsignalled, so each signal wakes one wait and is then
    // consumed.
    HANDLE input = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (input == nullptr)
        return nullptr;
    HWINEVENTHOOK hook = reinterpret_cast<HWINEVENTHOOK>(user.NextHandle += 0x10);
    // The delivering thread is always the caller; the threadId argument and module are only
    // recorded.
    user.Hooks[hook] = {eventMin, eventMax, procedure, processId, flags, GetCurrentThreadId(), input};
    return hook;
}

BOOL UnhookWinEvent(HWINEVENTHOOK hook) {
    auto& user = User();
    std::lock_guard guard(user.Lock);
    model::Record({"UnhookWinEvent", {Number(hook)}, {}, {}});
    auto found = user.Hooks.find(hook);
    if (found == user.Hooks.end())
        return FALSE;
    // Events still pending for this hook are dropped by the next DeliverWinEvents on any thread,
    // and MsgWaitForMultipleObjects skips them because the hook lookup fails.
    CloseHandle(found->second.Input);
    user.Hooks.erase(found);
    return TRUE;
}

// Input here is the hooks' events: the queue is shared by every thread of the model.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                DWORD wakeMask) {
    // The caller's handles come first, so their indices keep their meaning in the result.
    std::vector<HANDLE> all(handles, handles + count);
    {
        std::lock_guard guard(User().Lock);
        const DWORD thread = GetCurrentThreadId();
        for (const auto& [hook, entry] : User().Hooks)
            if (entry.ThreadId == thread)
                all.push_back(entry.Input);
        // An event already pending for this thread reports input at once without waiting. This
        // covers a signal an earlier wait already consumed.
        for (const model::PendingEvent& event : User().Pending)
            if (auto hook = User().Hooks.find(event.Hook);
                hook != User().Hooks.end() && hook->second.ThreadId == thread)
                return WAIT_OBJECT_0 + count;
    }
    (void)wakeMask;
    const DWORD result =
        WaitForMultipleObjects(static_cast<DWORD>(all.size()), all.data(), waitAll, milliseconds);
    // Each index past count maps to count. For example, with count 2 and hook events at 2 and 3, a
    // result of 3 becomes 2; timeouts and the caller's own indices pass through.
    return result > WAIT_OBJECT_0 + count && result < WAIT_OBJECT_0 + all.size() ? WAIT_OBJECT_0 + count
                                                                                 : result;
}
