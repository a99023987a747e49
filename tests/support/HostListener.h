// A TCP listener on the host's 127.0.0.1, for tests of the Winsock layer. Its own file because the
// host's socket headers and the Winsock declarations share names.
#pragma once

#include <cstdint>

class THostListener {
public:
    // Listens on the port; 0: one the system chooses.
    explicit THostListener(std::uint16_t port = 0);
    ~THostListener();
    THostListener(const THostListener&) = delete;
    THostListener& operator=(const THostListener&) = delete;

    std::uint16_t Port() const { return FPort; }
    // Connections taken so far (each is accepted and closed at once).
    int Accepted();

private:
    int FDescriptor = -1;
    std::uint16_t FPort = 0;
    int FAccepted = 0;
};

// A port on 127.0.0.1 that was free a moment ago, so that a connection to it is refused.
std::uint16_t ClosedLoopbackPort();
