// Holds every processor of the machine busy: spin <record file> <milliseconds>. One spinning thread per
// processor for the given wall-clock time, then one line appended to the record file: the start and the
// end, each in ms since 1601 (the recorder's clock).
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
    for (HANDLE thread : threads) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    const std::string line = std::to_string(start) + " " + std::to_string(NowMs()) + "\n";
    HANDLE file =
        CreateFileA(argv[1], FILE_APPEND_DATA, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
    return 0;
}
