/*
 * Thin wrappers over the host's POSIX IPv4 TCP calls for the Winsock model, in plain types. A
 * caller opens a stream socket, may make it non-blocking, starts a connect, then calls Finished
 * until the attempt ends, and turns the errno it got into a Winsock code with WinsockErrorOf.
 * Failures come back as errno values (negated only from OpenStream); nothing here sets a Winsock
 * last error itself.
 */
#include "host_net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace hostnet {

int OpenStream() {
    // SOCK_CLOEXEC closes the descriptor in any program this process starts through exec.
    const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    // errno is positive, so the negation keeps every failure apart from a valid descriptor, which
    // is 0 or more.
    return descriptor >= 0 ? descriptor : -errno;
}

void Close(int descriptor) {
    ::close(descriptor);
}

bool SetNonBlocking(int descriptor) {
    const int flags = ::fcntl(descriptor, F_GETFL);
    // The old flags are read first so that adding O_NONBLOCK keeps the others; a failure of either
    // fcntl gives false.
    return flags >= 0 && ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) == 0;
}

int Connect(int descriptor, std::uint32_t address, std::uint16_t port) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    // Port and address arrive in network byte order already, so they are stored unconverted.
    target.sin_port = port;
    target.sin_addr.s_addr = address;
    int result;
    do
        result = ::connect(descriptor, reinterpret_cast<const sockaddr*>(&target), sizeof target);
    while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

bool Finished(int descriptor, int milliseconds, int& result) {
    pollfd watched{descriptor, POLLOUT, 0};
    const int ready = ::poll(&watched, 1, milliseconds);
    // A timeout and an interrupted wait both count as still in progress, so the caller simply asks
    // again.
    if (ready == 0 || (ready < 0 && errno == EINTR))
        return false;
    if (ready < 0) {
        result = errno;
        return true;
    }
    int error = 0;
    socklen_t length = sizeof error;
    // If SO_ERROR cannot be read, the errno of getsockopt becomes the result.
    if (::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    result = error;
    return true;
}

bool Resolve(const std::string& name, std::uint32_t& address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // Only the first IPv4 entry is used; a failed lookup leaves address untouched.
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
        return false;
    address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(found);
    return true;
}

std::uint16_t NetworkOrder16(std::uint16_t value) {
    return htons(value);
}

int WinsockErrorOf(int error) {
    switch (error) {
    case ECONNREFUSED:
        return 10061; // WSAECONNREFUSED
    case ETIMEDOUT:
        return 10060; // WSAETIMEDOUT
    case ENETUNREACH:
        return 10051; // WSAENETUNREACH
    case EADDRNOTAVAIL:
        return 10049; // WSAEADDRNOTAVAIL
    case EAFNOSUPPORT:
        return 10047; // WSAEAFNOSUPPORT
    case EISCONN:
        return 10056; // WSAEISCONN
    case EINVAL:
        return 10022; // WSAEINVAL
    default:
        // Every errno not listed ends here, e.g. ENETDOWN also gives 10065.
        return 10065; // WSAEHOSTUNREACH
    }
}

} // namespace hostnet
