// restore <title>: restores the window of the class "BrantorE2EStubborn" with the title from outside, as a
// person clicking it on the taskbar would. Exit code 0 when the window was found.
#include "win32.h"

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    HWND window = FindWindowA("BrantorE2EStubborn", argv[1]);
    if (window == nullptr)
        return 1;
    ShowWindowAsync(window, SW_RESTORE);
    return 0;
}
