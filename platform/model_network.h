// Test controls of the network: Winsock's start-up, and the adapters GetAdaptersInfo reports. Sockets
// themselves are the host's real ones. Every control is put back by model::Reset().
#pragma once

#include "model.h"

#include <string>
#include <vector>

namespace model {

// What WSAStartup returns; 0 (the default) starts Winsock, any other value is its error.
void SetWinsockStartResult(int error);

// One adapter as GetAdaptersInfo lists it; an address or gateway of "0.0.0.0" or "" is none.
struct NetworkAdapter {
    std::string Name;
    UINT Type; // MIB_IF_TYPE_...
    std::string Address;
    std::string Gateway;
};
// The adapters, in order; none by default (GetAdaptersInfo then gives ERROR_NO_DATA).
void SetNetworkAdapters(std::vector<NetworkAdapter> adapters);
// A result GetAdaptersInfo gives instead of the list; ERROR_SUCCESS (the default) lists the adapters.
void SetAdaptersInfoResult(DWORD error);

} // namespace model
