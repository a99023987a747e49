// The host's IPv4 stream sockets behind the Winsock model, in plain types: the Winsock declarations and
// the host's socket headers share names, so no file includes both. Internal to platform/posix.
#pragma once

#include <cstdint>
#include <string>

namespace hostnet {

// A new stream socket's descriptor, or -errno.
int OpenStream();
void Close(int descriptor);
bool SetNonBlocking(int descriptor);
// Connects to address and port (both in network byte order): 0 when connected, EINPROGRESS when a
// non-blocking attempt goes on, or the errno of the failure.
int Connect(int descriptor, std::uint32_t address, std::uint16_t port);
// Waits up to milliseconds for a non-blocking attempt: false while it goes on; true once it has
// ended, with its errno (0: connected) in result.
bool Finished(int descriptor, int milliseconds, int& result);
// The first IPv4 address of a name, in network byte order.
bool Resolve(const std::string& name, std::uint32_t& address);
// 32-bit and 16-bit values in network byte order.
std::uint16_t NetworkOrder16(std::uint16_t value);
// The Winsock error of an errno value from a connect.
int WinsockErrorOf(int error);

} // namespace hostnet
