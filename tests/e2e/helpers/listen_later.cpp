// listen_later <seconds> <port> [lifetime seconds]: after the given seconds listens on 127.0.0.1:<port>
// and takes connections for the lifetime (60 s by default), closing each at once.
#include "win32.h"

#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    Sleep(static_cast<DWORD>(std::atoi(argv[1]) * 1000));
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return 1;
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(std::atoi(argv[2])));
    address.sin_addr.s_addr = inet_addr("127.0.0.1");
    if (listener == INVALID_SOCKET ||
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 8) != 0)
        return 1;
    u_long nonBlocking = 1;
    ioctlsocket(listener, FIONBIO, &nonBlocking);
    const DWORD lifetime = static_cast<DWORD>((argc > 3 ? std::atoi(argv[3]) : 60) * 1000);
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < lifetime) {
        SOCKET connection = accept(listener, nullptr, nullptr);
        if (connection != INVALID_SOCKET)
            closesocket(connection);
        else
            Sleep(50);
    }
    closesocket(listener);
    WSACleanup();
    return 0;
}
