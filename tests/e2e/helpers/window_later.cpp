// window_later <seconds> <title> [lifetime seconds]: after the given seconds creates a hidden top-level
// window of the class "BrantorE2EWindow" with the title, then keeps it for the lifetime (60 s by default).
#include "HelperWindow.h"

#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    Sleep(static_cast<DWORD>(std::atoi(argv[1]) * 1000));
    HWND window = MakeHelperWindow("BrantorE2EWindow", argv[2], DefWindowProcA, 100, 100);
    if (window == nullptr)
        return 1;
    const DWORD lifetime = static_cast<DWORD>((argc > 3 ? std::atoi(argv[3]) : 60) * 1000);
    KeepHelperWindow(window, lifetime, 50, [](DWORD) {});
    return 0;
}
