// Does from outside what a person would do to a running Brantor: finds its hidden window and posts
// the tray icon's mouse messages, menu commands and session-end messages. Exit code 0 on success.
//   poke exists | tray | untray | taskbarcreated | menu | rclick | dblclick | pause | exit | queryend |
//        endsession | errorbox
//   poke box <caption>
#include "win32.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr UINT WmTrayIcon = WM_USER + 400;

HWND Brantor() {
    return FindWindowA("BrantorWndClass", nullptr);
}

// The open popup menu's window, waited for up to two seconds.
HWND OpenMenu() {
    for (int i = 0; i < 100; ++i) {
        if (HWND menu = FindWindowA("#32768", nullptr); menu != nullptr && IsWindowVisible(menu))
            return menu;
        Sleep(20);
    }
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    const char* action = argv[1];
    HWND window = Brantor();
    if (std::strcmp(action, "exists") == 0)
        return window != nullptr ? 0 : 1;
    if (std::strcmp(action, "errorbox") == 0 || (std::strcmp(action, "box") == 0 && argc > 2)) {
        // A message box: print its text and press its button. A busy Wine may take a while to show it.
        const char* caption = std::strcmp(action, "box") == 0 ? argv[2] : "Application Error";
        for (int i = 0; i < 1500; ++i) {
            if (HWND box = FindWindowA("#32770", caption)) {
                char text[1024] = {};
                GetDlgItemTextA(box, 0xFFFF, text, sizeof(text));
                std::printf("%s\n", text);
                PostMessageA(box, WM_COMMAND, IDOK, 0);
                return 0;
            }
            Sleep(20);
        }
        return 1;
    }
    if (window == nullptr)
        return 1;
    if (std::strcmp(action, "tray") == 0) {
        // Modifying an icon succeeds only while it exists.
        NOTIFYICONDATAA data = {};
        data.cbSize = NOTIFYICONDATAA_V1_SIZE;
        data.hWnd = window;
        data.uID = 0;
        return Shell_NotifyIconA(NIM_MODIFY, &data) ? 0 : 1;
    }
    if (std::strcmp(action, "untray") == 0) {
        // What a restarting shell does to Brantor's icon: it is gone without Brantor being told.
        NOTIFYICONDATAA data = {};
        data.cbSize = NOTIFYICONDATAA_V1_SIZE;
        data.hWnd = window;
        data.uID = 0;
        return Shell_NotifyIconA(NIM_DELETE, &data) ? 0 : 1;
    }
    if (std::strcmp(action, "taskbarcreated") == 0) {
        // The shell's announcement of a new taskbar, to Brantor's window alone.
        const UINT message = RegisterWindowMessageA("TaskbarCreated");
        return message != 0 && PostMessageA(window, message, 0, 0) ? 0 : 1;
    }
    if (std::strcmp(action, "menu") == 0) {
        // Opens the tray menu as a right-button release does, then closes it with Escape.
        PostMessageA(window, WmTrayIcon, 0, WM_RBUTTONUP);
        HWND menu = OpenMenu();
        if (menu == nullptr)
            return 1;
        std::printf("opened\n");
        PostMessageA(menu, WM_KEYDOWN, VK_ESCAPE, 0);
        for (int i = 0; i < 100 && IsWindowVisible(menu); ++i)
            Sleep(20);
        if (IsWindowVisible(menu))
            return 1;
        std::printf("closed\n");
        return 0;
    }
    struct Post {
        const char* Action;
        UINT Message;
        WPARAM WParam;
        LPARAM LParam;
    };
    const Post posts[] = {
        {"rclick", WmTrayIcon, 0, WM_RBUTTONUP}, {"dblclick", WmTrayIcon, 0, WM_LBUTTONDBLCLK},
        {"pause", WM_COMMAND, 101, 0},           {"exit", WM_COMMAND, 100, 0},
        {"startnow", WM_COMMAND, 102, 0},        {"skip", WM_COMMAND, 103, 0},
        {"queryend", WM_QUERYENDSESSION, 0, 0},  {"endsession", WM_ENDSESSION, TRUE, 0},
    };
    for (const Post& post : posts)
        if (std::strcmp(action, post.Action) == 0)
            return PostMessageA(window, post.Message, post.WParam, post.LParam) ? 0 : 1;
    return 2;
}
