// The Windows program's entry point.
#include "launcher/Program.h"
#include "win32.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    return Brantor();
}
