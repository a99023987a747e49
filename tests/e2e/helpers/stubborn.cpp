// stubborn <seconds> <title> <record file> [lifetime seconds]: a program that ignores the show state it is
// started with. It makes a hidden top-level window of the class "BrantorE2EStubborn" with the title, shows
// it normal after the given seconds, and keeps it for the lifetime (60 s by default). Each change of the
// window's state is appended to the record file as "<ms since 1601> <hidden|normal|minimized|maximized>",
// and "<ms> shown" just before it shows the window. Without arguments (a shell start passes none) it is
// "stubborn 1 "Held window via shell" stubborn.txt 20", the record in its current folder.
#include "HelperWindow.h"

#include <cstdlib>
#include <string>

namespace {

const char* StateOf(HWND window) {
    if (!IsWindowVisible(window))
        return "hidden";
    if (IsIconic(window))
        return "minimized";
    return IsZoomed(window) ? "maximized" : "normal";
}

void Record(const char* path, const char* state) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const unsigned long long ms =
        ((static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime) / 10000;
    const std::string line = std::to_string(ms) + " " + state + "\n";
    HANDLE file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
}

const char* RecordPath = nullptr;
std::string Last;

// Records the window's state when it differs from the last one recorded.
void RecordChange(HWND window) {
    if (const char* state = StateOf(window); Last != state) {
        Record(RecordPath, state);
        Last = state;
    }
}

// Changes are recorded as the window takes them, so that one undone within the same batch of messages
// (Wine's X11 driver can restore a maximize sent while the window is being mapped) is still seen.
LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const LRESULT result = DefWindowProcA(window, message, wParam, lParam);
    if (message == WM_WINDOWPOSCHANGED && RecordPath != nullptr)
        RecordChange(window);
    return result;
}

} // namespace

int main(int argc, char** argv) {
    char* byShell[] = {argv[0], const_cast<char*>("1"), const_cast<char*>("Held window via shell"),
                       const_cast<char*>("stubborn.txt"), const_cast<char*>("20")};
    if (argc == 1) {
        argc = 5;
        argv = byShell;
    }
    if (argc < 4)
        return 2;
    HWND window = MakeHelperWindow("BrantorE2EStubborn", argv[2], WindowProc, 200, 150);
    if (window == nullptr)
        return 1;
    const DWORD showAfter = static_cast<DWORD>(std::atoi(argv[1]) * 1000);
    const DWORD lifetime = static_cast<DWORD>((argc > 4 ? std::atoi(argv[4]) : 60) * 1000);
    Record(argv[3], "hidden");
    Last = "hidden";
    bool shown = false;
    KeepHelperWindow(window, lifetime, 10, [&](DWORD since) {
        if (shown) {
            RecordChange(window);
        } else if (since >= showAfter) {
            // What a stubborn program does: its own state, whatever it was started with.
            Record(argv[3], "shown");
            RecordPath = argv[3];
            ShowWindow(window, SW_SHOWNORMAL);
            shown = true;
            // Before the messages are taken: a change that others ask for arrives with them.
            RecordChange(window);
        }
    });
    return 0;
}
