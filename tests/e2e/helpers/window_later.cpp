// window_later <seconds> <title> [lifetime seconds]: after the given seconds creates a hidden top-level
// window of the class "BrantorE2EWindow" with the title, then keeps it for the lifetime (60 s by default).
#include "win32.h"

#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    Sleep(static_cast<DWORD>(std::atoi(argv[1]) * 1000));
    WNDCLASSEXA windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "BrantorE2EWindow";
    if (RegisterClassExA(&windowClass) == 0)
        return 1;
    HWND window = CreateWindowExA(0, "BrantorE2EWindow", argv[2], WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                  nullptr, nullptr, windowClass.hInstance, nullptr);
    if (window == nullptr)
        return 1;
    const DWORD lifetime = static_cast<DWORD>((argc > 3 ? std::atoi(argv[3]) : 60) * 1000);
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < lifetime) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
        Sleep(50);
    }
    DestroyWindow(window);
    return 0;
}
