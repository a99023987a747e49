// The shell's own shortcuts for the end-to-end suite:
//   shortcut folder                                      prints the user's Startup folder
//   shortcut write <file.lnk> <target> [arguments] [working folder] [show command]
// Exit code 0 when done, 1 when the shell refused.
#include "win32.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const std::string action = argc > 1 ? argv[1] : "";
    if (action == "folder") {
        char folder[MAX_PATH];
        if (FAILED(SHGetFolderPathA(nullptr, CSIDL_STARTUP, nullptr, SHGFP_TYPE_CURRENT, folder)))
            return 1;
        std::printf("%s\n", folder);
        return 0;
    }
    if (action != "write" || argc < 4)
        return 2;
    CoInitialize(nullptr);
    IShellLinkA* link = nullptr;
    IPersistFile* file = nullptr;
    bool done = SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                           reinterpret_cast<void**>(&link))) &&
                SUCCEEDED(link->SetPath(argv[3])) && SUCCEEDED(link->SetArguments(argc > 4 ? argv[4] : "")) &&
                SUCCEEDED(link->SetWorkingDirectory(argc > 5 ? argv[5] : "")) &&
                SUCCEEDED(link->SetShowCmd(argc > 6 ? std::atoi(argv[6]) : SW_SHOWNORMAL)) &&
                SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)));
    if (done) {
        WCHAR wide[MAX_PATH];
        MultiByteToWideChar(CP_ACP, 0, argv[2], -1, wide, MAX_PATH);
        done = SUCCEEDED(file->Save(wide, TRUE));
    }
    if (file != nullptr)
        file->Release();
    if (link != nullptr)
        link->Release();
    CoUninitialize();
    return done ? 0 : 1;
}
