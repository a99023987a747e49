// file_later <seconds> <path>: after the given seconds creates the file (empty) and ends.
#include "win32.h"

#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    Sleep(static_cast<DWORD>(std::atoi(argv[1]) * 1000));
    HANDLE file =
        CreateFileA(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    CloseHandle(file);
    return 0;
}
