// Model windows of a test's own making, given to processes of its choosing, as a started program's windows.
#pragma once

#include "model_user.h"
#include "win32.h"

// Registers the window class "Program" of ProgramWindow's windows; its atom, 0 when it failed.
inline ATOM RegisterProgramWindowClass() {
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.lpszClassName = "Program";
    return RegisterClassExA(&windowClass);
}

// A 100 by 100 top-level window of the "Program" class that the model gives to processId.
inline HWND ProgramWindow(DWORD processId, const char* title = "Mail client", DWORD style = WS_VISIBLE,
                          DWORD exStyle = 0, HWND owner = nullptr) {
    HWND window = CreateWindowExA(exStyle, "Program", title, WS_OVERLAPPEDWINDOW | style, 0, 0, 100, 100,
                                  owner, nullptr, nullptr, nullptr);
    model::SetWindowProcess(window, processId);
    return window;
}
