#include "support/HostListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The port is both input and output. Passing 0 lets the system choose a free port, and getsockname
// writes the bound port back into it.
int BoundLoopbackSocket(std::uint16_t& port) {
    const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int reuse = 1;
    ::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (descriptor < 0 || ::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no loopback socket");
    port = ntohs(address.sin_port);
    return descriptor;
}

} // namespace

THostListener::THostListener(std::uint16_t port) : FPort(port) {
    FDescriptor = BoundLoopbackSocket(FPort);
    if (::listen(FDescriptor, 16) != 0)
        throw std::runtime_error("cannot listen");
    ::fcntl(FDescriptor, F_SETFL, ::fcntl(FDescriptor, F_GETFL) | O_NONBLOCK);
}

THostListener::~THostListener() {
    ::close(FDescriptor);
}

int THostListener::Accepted() {
    // Because the socket is non-blocking, accept returns -1 as soon as the backlog is empty, so
    // each call drains the waiting connections and returns without waiting.
    for (int connection; (connection = ::accept(FDescriptor, nullptr, nullptr)) >= 0;) {
        ::close(connection);
        ++FAccepted;
    }
    return FAccepted;
}

std::uint16_t ClosedLoopbackPort() {
    std::uint16_t port = 0; // chosen by the system
    ::close(BoundLoopbackSocket(port));
    return port;
}
