// What the window helpers share: a top-level window of a class of their own, whose messages are taken
// for its lifetime.
#pragma once

#include "win32.h"

// Registers the class and makes a hidden top-level window of it; null when either fails.
inline HWND MakeHelperWindow(const char* className, const char* title, WNDPROC procedure, int width,
                             int height) {
    WNDCLASSEXA windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = className;
    if (RegisterClassExA(&windowClass) == 0)
        return nullptr;
    return CreateWindowExA(0, className, title, WS_OVERLAPPEDWINDOW, 0, 0, width, height, nullptr, nullptr,
                           windowClass.hInstance, nullptr);
}

// Takes the window's messages, calls afterMessages (with the milliseconds since the start) and sleeps for
// step, until lifetime milliseconds have passed; then destroys the window.
template <typename F> void KeepHelperWindow(HWND window, DWORD lifetime, DWORD step, F afterMessages) {
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < lifetime) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
        afterMessages(GetTickCount() - start);
        Sleep(step);
    }
    DestroyWindow(window);
}
