// Holds every processor of the machine busy: spin <record file> <milliseconds> [<window at ms>]. One
// spinning thread per processor for the given wall-clock time, then one line appended to the record file:
// the start and the end, each in ms since 1601 (the recorder's clock). With a third number the line also
// holds the processor time its threads spent, in ms (their own times, which Wine reads right), and it
// then shows a visible top-level window that many milliseconds after its start and keeps it for 30 s.
#include "win32.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

unsigned long long NowMs() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return ((static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime) / 10000;
}

DWORD SpinFor = 0;

DWORD WINAPI Spin(LPVOID) {
    const DWORD began = GetTickCount();
    volatile unsigned long long sink = 0;
    while (GetTickCount() - began < SpinFor)
        for (int i = 0; i < 10000; ++i)
            sink = sink + static_cast<unsigned long long>(i);
    return 0;
}

// The user and kernel time of the thread in ms.
unsigned long long ThreadMs(HANDLE thread) {
    FILETIME created, ended, kernel, user;
    if (!GetThreadTimes(thread, &created, &ended, &kernel, &user))
        return 0;
    const auto value = [](const FILETIME& time) {
        return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    return (value(kernel) + value(user)) / 10000;
}

// Shows a visible window at the moment (ms since 1601) and keeps it, its messages served, for 30 s.
int ShowWindowAt(unsigned long long moment) {
    if (const unsigned long long now = NowMs(); now < moment)
        Sleep(static_cast<DWORD>(moment - now));
    WNDCLASSEXA windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "BrantorE2EBusy";
    if (RegisterClassExA(&windowClass) == 0)
        return 1;
    HWND window = CreateWindowExA(0, "BrantorE2EBusy", "Busy", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 100,
                                  100, nullptr, nullptr, windowClass.hInstance, nullptr);
    if (window == nullptr)
        return 1;
    const DWORD shown = GetTickCount();
    while (GetTickCount() - shown < 30000) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
        Sleep(50);
    }
    DestroyWindow(window);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    const unsigned long long start = NowMs();
    SpinFor = static_cast<DWORD>(std::atoi(argv[2]));
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    std::vector<HANDLE> threads;
    for (DWORD index = 1; index < info.dwNumberOfProcessors; ++index)
        if (HANDLE thread = CreateThread(nullptr, 0, Spin, nullptr, 0, nullptr))
            threads.push_back(thread);
    Spin(nullptr);
    unsigned long long spent = ThreadMs(GetCurrentThread());
    for (HANDLE thread : threads) {
        WaitForSingleObject(thread, INFINITE);
        spent += ThreadMs(thread);
        CloseHandle(thread);
    }
    std::string line = std::to_string(start) + " " + std::to_string(NowMs());
    if (argc > 3)
        line += " " + std::to_string(spent);
    line += "\n";
    HANDLE file =
        CreateFileA(argv[1], FILE_APPEND_DATA, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
    return argc > 3 ? ShowWindowAt(start + static_cast<unsigned long long>(std::atoi(argv[3]))) : 0;
}
