// The windows of a program as another program sees them: owner, styles, show state, the process they
// belong to, the list of top-level windows, and show commands sent without waiting.
#include "win32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// Passes every message to the default handling, so the windows get standard show and state
// behaviour.
LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

class Windows : public ::testing::Test {
protected:
    // The result is ignored. When a later test registers the same class name again, that call
    // fails while the class stays registered, so Make still works.
    void SetUp() override {
        WNDCLASSEXA windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = Procedure;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = "BrantorPlatformWindow";
        RegisterClassExA(&windowClass);
    }
    void TearDown() override {
        // Destroys in reverse creation order, so an owned window such as the dialog goes before
        // its owner.
        for (auto it = Made.rbegin(); it != Made.rend(); ++it)
            DestroyWindow(*it);
    }

    // WS_OVERLAPPEDWINDOW is always added. For such a window, parent becomes the owner, as the
    // GW_OWNER check below shows.
    HWND Make(const char* title, DWORD style, DWORD exStyle = 0, HWND parent = nullptr) {
        HWND window = CreateWindowExA(exStyle, "BrantorPlatformWindow", title, WS_OVERLAPPEDWINDOW | style, 0,
                                      0, 120, 90, parent, nullptr, GetModuleHandleA(nullptr), nullptr);
        EXPECT_NE(window, nullptr);
        Made.push_back(window);
        return window;
    }

    // A show command sent without waiting arrives with the window's messages.
    static void TakeMessages() {
        MSG msg;
        for (int round = 0; round < 5; ++round) {
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageA(&msg);
            Sleep(10);
        }
    }

    std::vector<HWND> Made;
};

// lParam carries the vector that collects the windows. Returning TRUE keeps the enumeration going.
BOOL CALLBACK Collect(HWND window, LPARAM list) {
    reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
    return TRUE;
}

TEST_F(Windows, OwnerStylesAndProcessAreWhatTheWindowWasMadeWith) {
    const HWND main = Make("Main", WS_VISIBLE);
    const HWND dialog = Make("Dialog", WS_VISIBLE, 0, main);
    const HWND tool = Make("Tool", WS_VISIBLE, WS_EX_TOOLWINDOW);
    const HWND hidden = Make("Hidden", 0);
    EXPECT_EQ(GetWindow(main, GW_OWNER), nullptr);
    EXPECT_EQ(GetWindow(dialog, GW_OWNER), main);
    EXPECT_TRUE(static_cast<DWORD>(GetWindowLongA(tool, GWL_EXSTYLE)) & WS_EX_TOOLWINDOW);
    EXPECT_FALSE(static_cast<DWORD>(GetWindowLongA(main, GWL_EXSTYLE)) & WS_EX_TOOLWINDOW);
    EXPECT_TRUE(IsWindowVisible(main));
    EXPECT_FALSE(IsWindowVisible(hidden));
    DWORD processId = 0;
    // Returns the thread that made the window and writes its process id through the pointer.
    EXPECT_EQ(GetWindowThreadProcessId(main, &processId), GetCurrentThreadId());
    EXPECT_EQ(processId, GetCurrentProcessId());
    char title[16] = {};
    // The return value excludes the NUL: "Main" gives 4.
    EXPECT_EQ(GetWindowTextA(main, title, sizeof title), 4);
    EXPECT_STREQ(title, "Main");
    std::vector<HWND> listed;
    EXPECT_TRUE(EnumWindows(&Collect, reinterpret_cast<LPARAM>(&listed)));
    for (HWND window : {main, dialog, tool, hidden})
        EXPECT_NE(std::find(listed.begin(), listed.end(), window), listed.end()) << "every top-level window";
}

TEST_F(Windows, ShowCommandsSentWithoutWaitingChangeTheState) {
    const HWND window = Make("Held", 0);
    // A synchronous show first gives every row the same visible, normal starting state.
    ShowWindow(window, SW_SHOWNORMAL);
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_FALSE(IsIconic(window));
    EXPECT_FALSE(IsZoomed(window));
    const struct {
        int Command;
        bool Visible;
        bool Minimized;
        bool Maximized;
    } rows[] = {
        {SW_SHOWMINNOACTIVE, true, true, false}, {SW_RESTORE, true, false, false},
        {SW_SHOWMAXIMIZED, true, false, true},   {SW_SHOWNORMAL, true, false, false},
        {SW_HIDE, false, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Command);
        // ShowWindowAsync only posts the command. The state changes once TakeMessages has
        // dispatched it.
        EXPECT_TRUE(ShowWindowAsync(window, row.Command));
        TakeMessages();
        EXPECT_EQ(IsWindowVisible(window) != FALSE, row.Visible);
        EXPECT_EQ(IsIconic(window) != FALSE, row.Minimized);
        EXPECT_EQ(IsZoomed(window) != FALSE, row.Maximized);
        // The style bits must agree with IsIconic and IsZoomed on every row.
        const DWORD style = static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE));
        EXPECT_EQ((style & WS_MINIMIZE) != 0, row.Minimized);
        EXPECT_EQ((style & WS_MAXIMIZE) != 0, row.Maximized);
    }
}

} // namespace
