// Does from outside what a person would do to a running Brantor: finds its hidden window and posts
// the tray icon's mouse messages, menu commands and session-end messages. Exit code 0 on success.
//   poke exists | tray | untray | taskbarcreated | menu | rclick | dblclick | pause | exit | queryend |
//        endsession | errorbox
//   poke send <action>            sends what <action> posts and waits until Brantor has handled it, then
//                                 prints the local time as the run report writes it
//   poke alive <process id> ...   prints those of the processes that still run
//   poke box <caption>
//   poke end <pid>                ends the process of that id; exit code 1 when none runs by it
//   poke icon <exe> <id> <size>   prints the icon as the system draws it: one line per row, "." for a
//                                 transparent pixel, RRGGBB otherwise
#include "win32.h"

#include <cstdio>
#include <cstdlib>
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

// Draws the icon twice, on black and on white: a pixel that differs is transparent.
int PrintIcon(const char* exe, int id, int size) {
    HMODULE module = LoadLibraryExA(exe, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (module == nullptr)
        return 1;
    HICON icon = static_cast<HICON>(LoadImageA(module, MAKEINTRESOURCEA(id), IMAGE_ICON, size, size, 0));
    int result = 1;
    if (icon != nullptr) {
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = size;
        info.bmiHeader.biHeight = -size;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        HDC screen = GetDC(nullptr);
        HDC dc = CreateCompatibleDC(screen);
        void* bits[2] = {};
        HBITMAP bitmaps[2] = {CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits[0], nullptr, 0),
                              CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits[1], nullptr, 0)};
        if (bitmaps[0] != nullptr && bitmaps[1] != nullptr) {
            for (int ground = 0; ground < 2; ++ground) {
                HGDIOBJ old = SelectObject(dc, bitmaps[ground]);
                std::memset(bits[ground], ground == 0 ? 0x00 : 0xFF, size * size * 4);
                DrawIconEx(dc, 0, 0, icon, size, size, 0, nullptr, DI_NORMAL);
                GdiFlush();
                SelectObject(dc, old);
            }
            const auto* black = static_cast<const unsigned char*>(bits[0]);
            const auto* white = static_cast<const unsigned char*>(bits[1]);
            for (int y = 0; y < size; ++y) {
                for (int x = 0; x < size; ++x) {
                    const unsigned char* b = black + (y * size + x) * 4;
                    const unsigned char* w = white + (y * size + x) * 4;
                    if (std::memcmp(b, w, 3) != 0)
                        std::printf(".");
                    else
                        std::printf("%02X%02X%02X", b[2], b[1], b[0]);
                    std::printf(x + 1 < size ? " " : "\n");
                }
            }
            result = 0;
        }
        for (HBITMAP bitmap : bitmaps)
            if (bitmap != nullptr)
                DeleteObject(bitmap);
        DeleteDC(dc);
        ReleaseDC(nullptr, screen);
        DestroyIcon(icon);
    }
    FreeLibrary(module);
    return result;
}

// "2024-01-31T12:00:05.123", the run report's form, so that the two compare as texts.
void PrintLocalTime() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    std::printf("%04u-%02u-%02uT%02u:%02u:%02u.%03u\n", now.wYear, now.wMonth, now.wDay, now.wHour,
                now.wMinute, now.wSecond, now.wMilliseconds);
}

bool StillRuns(DWORD processId) {
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, processId);
    if (process == nullptr)
        return false;
    const bool runs = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return runs;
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
    if (std::strcmp(action, "icon") == 0 && argc > 4)
        return PrintIcon(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if (std::strcmp(action, "end") == 0 && argc > 2) {
        // By the id the test read, never by a program's name: other runs may start the same program.
        HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE,
                                     static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)));
        if (process == nullptr)
            return 1;
        DWORD code = 0;
        const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
        const bool ended =
            running && TerminateProcess(process, 1) && WaitForSingleObject(process, 10000) == WAIT_OBJECT_0;
        CloseHandle(process);
        return ended ? 0 : 1;
    }
    if (std::strcmp(action, "alive") == 0) {
        for (int i = 2; i < argc; ++i)
            if (StillRuns(static_cast<DWORD>(std::atoi(argv[i]))))
                std::printf("%s\n", argv[i]);
        return 0;
    }
    const bool send = std::strcmp(action, "send") == 0 && argc > 2;
    if (send)
        action = argv[2];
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
    for (const Post& post : posts) {
        if (std::strcmp(action, post.Action) != 0)
            continue;
        if (!send)
            return PostMessageA(window, post.Message, post.WParam, post.LParam) ? 0 : 1;
        DWORD_PTR answer = 0;
        if (SendMessageTimeoutA(window, post.Message, post.WParam, post.LParam, SMTO_NORMAL, 60000,
                                &answer) == 0)
            return 1;
        PrintLocalTime();
        return 0;
    }
    return 2;
}
