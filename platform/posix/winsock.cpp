// Winsock 2 on the host's sockets, as far as Brantor uses it: IPv4 stream sockets that connect, blocking
// or with FD_CONNECT reported through WSAEventSelect, names resolved to IPv4, and the start-up count.
#include "host_net.h"
#include "kernel_objects.h"
#include "model_network.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// State behind one SOCKET handle, shared by the handle table and, during a non-blocking connect, a
// detached watcher thread. Mask holds the events chosen by WSAEventSelect, Recorded the events
// that happened and were not yet enumerated, and ConnectError the Winsock error that goes with
// FD_CONNECT, 0 for success.
struct TSocket {
    int Descriptor = -1;
    bool NonBlocking = false;
    HANDLE Event = nullptr;
    LONG Mask = 0;
    LONG Recorded = 0;
    int ConnectError = 0;
    bool Closed = false;
    bool Watched = false; // a watcher waits for the connect; it closes the descriptor if the socket is closed
};

// Process-wide state. Started counts successful WSAStartup calls not yet matched by WSACleanup; a
// non-zero StartResult makes every WSAStartup return it instead of starting.
struct TWinsock {
    std::mutex Lock;
    int Started = 0;
    int StartResult = 0;
    std::map<SOCKET, std::shared_ptr<TSocket>> Sockets;
    // The last handle given out; socket adds 4 before handing one out, so the first handle is
    // 0x104.
    SOCKET Next = 0x100;
};

TWinsock& Winsock() {
    static TWinsock* state = new TWinsock; // never destroyed: watcher threads may outlive main
    return *state;
}

// While a watcher runs, the descriptor is left to the watcher, which sees Closed on its next look
// and closes it, so only one of the two closes it. The caller holds the lock.
void CloseSocket(TSocket& socket) {
    socket.Closed = true;
    if (!socket.Watched)
        hostnet::Close(socket.Descriptor);
}

// Runs as a model reset hook: closes every socket and returns to the never-started state, forced
// start result included.
void ResetWinsock() {
    TWinsock& state = Winsock();
    std::lock_guard guard(state.Lock);
    for (auto& [handle, socket] : state.Sockets)
        CloseSocket(*socket);
    state.Sockets.clear();
    state.Started = 0;
    state.StartResult = 0;
}

const bool Registered = (model::AddResetHook(&ResetWinsock), true);

int Fail(int error) {
    SetLastError(static_cast<DWORD>(error));
    return SOCKET_ERROR;
}

SOCKET FailSocket(int error) {
    SetLastError(static_cast<DWORD>(error));
    return INVALID_SOCKET;
}

// The socket of a handle, with the lock held; null with the Winsock error set.
std::shared_ptr<TSocket> Find(TWinsock& state, SOCKET handle) {
    // An unstarted Winsock is reported before the handle is looked up, so every handle then gives
    // WSANOTINITIALISED.
    if (state.Started == 0) {
        SetLastError(WSANOTINITIALISED);
        return nullptr;
    }
    auto found = state.Sockets.find(handle);
    if (found == state.Sockets.end()) {
        SetLastError(WSAENOTSOCK);
        return nullptr;
    }
    return found->second;
}

void Record(TSocket& socket, int error) {
    socket.Recorded |= FD_CONNECT;
    socket.ConnectError = error;
}

// Runs on its own thread for a connect in progress: it polls hostnet::Finished until the attempt
// is reported done, then records FD_CONNECT and sets the socket's event. Its shared_ptr keeps the
// TSocket alive after closesocket or a cleanup has dropped it from the table.
void Watch(std::shared_ptr<TSocket> socket) {
    TWinsock& state = Winsock();
    for (;;) {
        int result = 0;
        const bool finished = hostnet::Finished(socket->Descriptor, 50, result);
        HANDLE event = nullptr;
        {
            std::lock_guard guard(state.Lock);
            // CloseSocket skipped the descriptor while Watched was set, so after a close during
            // the wait the descriptor is closed here and nothing is signalled.
            if (socket->Closed) {
                hostnet::Close(socket->Descriptor);
                return;
            }
            // continue leaves the block and so releases the lock, letting other calls run between
            // polls.
            if (!finished)
                continue;
            socket->Watched = false;
            Record(*socket, result == 0 ? 0 : hostnet::WinsockErrorOf(result));
            // The event is read under the lock, since WSAEventSelect may change it, and it is set
            // after the lock is released.
            event = socket->Event;
        }
        SetEvent(event);
        return;
    }
}

} // namespace

namespace model {

// Makes later WSAStartup calls fail with error until this is set back to 0.
void SetWinsockStartResult(int error) {
    TWinsock& state = Winsock();
    std::lock_guard guard(state.Lock);
    state.StartResult = error;
}

} // namespace model

int WSAStartup(WORD versionRequested, LPWSADATA data) {
    TWinsock& state = Winsock();
    std::lock_guard guard(state.Lock);
    if (state.StartResult != 0)
        return state.StartResult;
    if (data == nullptr)
        return WSAEFAULT;
    // The low byte is the major version and the high byte the minor, so a request for 0.x is
    // refused. MAKEWORD(3, 0) gets 2.2, while MAKEWORD(2, 1) keeps 2.1.
    if ((versionRequested & 0xFF) < 1)
        return WSAVERNOTSUPPORTED;
    std::memset(data, 0, sizeof *data);
    // The highest version is 2.2; a request above it gets 2.2.
    const WORD highest = MAKEWORD(2, 2);
    const bool above =
        (versionRequested & 0xFF) > 2 || ((versionRequested & 0xFF) == 2 && (versionRequested >> 8) > 2);
    data->wVersion = above ? highest : versionRequested;
    data->wHighVersion = highest;
    std::strcpy(data->szDescription, "WinSock 2.0");
    std::strcpy(data->szSystemStatus, "Running");
    // Each start needs its own WSACleanup before the sockets are closed.
    ++state.Started;
    return 0;
}

int WSACleanup() {
    TWinsock& state = Winsock();
    std::lock_guard guard(state.Lock);
    if (state.Started == 0)
        return Fail(WSANOTINITIALISED);
    // The last cleanup closes what is still open.
    if (--state.Started == 0) {
        for (auto& [handle, socket] : state.Sockets)
            CloseSocket(*socket);
        state.Sockets.clear();
    }
    return 0;
}

int WSAGetLastError() {
    return static_cast<int>(GetLastError());
}

SOCKET socket(int family, int type, int protocol) {
    TWinsock& state = Winsock();
    std::lock_guard guard(state.Lock);
    if (state.Started == 0)
        return FailSocket(WSANOTINITIALISED);
    if (family != AF_INET)
        return FailSocket(WSAEAFNOSUPPORT);
    // Protocol 0 counts as TCP; any other type or protocol is refused.
    if (type != SOCK_STREAM || (protocol != 0 && protocol != IPPROTO_TCP))
        return FailSocket(WSAESOCKTNOSUPPORT);
    const int descriptor = hostnet::OpenStream();
    if (descriptor < 0)
        return FailSocket(WSAEINVAL);
    auto created = std::make_shared<TSocket>();
    created->Descriptor = descriptor;
    const SOCKET handle = state.Next += 4; // never reused, as kernel handles
    state.Sockets[handle] = std::move(created);
    return handle;
}

// A blocking socket connects with the lock released, so a slow connect holds up no other call. A
// non-blocking socket always returns SOCKET_ERROR, normally with WSAEWOULDBLOCK, and gives its
// outcome through FD_CONNECT.
int connect(SOCKET handle, const struct sockaddr* name, int nameLength) {
    TWinsock& state = Winsock();
    std::unique_lock guard(state.Lock);
    std::shared_ptr<TSocket> socket = Find(state, handle);
    if (!socket)
        return SOCKET_ERROR;
    // Names shorter than sockaddr_in are refused; only that size is copied, so longer names are
    // read only in part.
    if (name == nullptr || nameLength < static_cast<int>(sizeof(sockaddr_in)))
        return Fail(WSAEFAULT);
    sockaddr_in target;
    std::memcpy(&target, name, sizeof target);
    if (target.sin_family != AF_INET)
        return Fail(WSAEAFNOSUPPORT);
    if (!socket->NonBlocking) {
        const int descriptor = socket->Descriptor;
        guard.unlock();
        const int result = hostnet::Connect(descriptor, target.sin_addr.s_addr, target.sin_port);
        return result == 0 ? 0 : Fail(hostnet::WinsockErrorOf(result));
    }
    const int result = hostnet::Connect(socket->Descriptor, target.sin_addr.s_addr, target.sin_port);
    // hostnet::Connect gives 0 or a host error number, which WinsockErrorOf maps to a Winsock
    // error.
    if (result == EINPROGRESS) {
        // Watched is set under the lock before the watcher starts, so any closesocket from here on
        // leaves the descriptor to the watcher.
        socket->Watched = true;
        try {
            std::thread(Watch, socket).detach();
        } catch (const std::system_error&) {
            // With no watcher nothing would record FD_CONNECT, so the connect fails instead.
            socket->Watched = false;
            return Fail(WSAEINVAL);
        }
    } else {
        // Windows reports even an attempt that ended at once through FD_CONNECT.
        Record(*socket, result == 0 ? 0 : hostnet::WinsockErrorOf(result));
        if (socket->Event != nullptr)
            SetEvent(socket->Event);
    }
    return Fail(WSAEWOULDBLOCK);
}

int closesocket(SOCKET handle) {
    TWinsock& state = Winsock();
    std::lock_guard guard(state.Lock);
    std::shared_ptr<TSocket> socket = Find(state, handle);
    if (!socket)
        return SOCKET_ERROR;
    // The handle is erased first and stays unknown from then on; the local shared_ptr keeps the
    // socket alive for CloseSocket.
    state.Sockets.erase(handle);
    CloseSocket(*socket);
    return 0;
}

int WSAEventSelect(SOCKET handle, WSAEVENT event, LONG networkEvents) {
    TWinsock& state = Winsock();
    std::lock_guard guard(state.Lock);
    std::shared_ptr<TSocket> socket = Find(state, handle);
    if (!socket)
        return SOCKET_ERROR;
    // No events with a null event is allowed: WSAEventSelect(s, nullptr, 0) makes the socket
    // non-blocking and clears its mask.
    if (networkEvents != 0 && event == nullptr)
        return Fail(WSAEINVAL);
    // Choosing events makes the socket non-blocking, also with no event chosen.
    if (!hostnet::SetNonBlocking(socket->Descriptor))
        return Fail(WSAEINVAL);
    socket->NonBlocking = true;
    // Recorded is left alone, so events outside the new mask stay recorded until a later mask
    // includes them.
    socket->Event = event;
    socket->Mask = networkEvents;
    return 0;
}

int WSAEnumNetworkEvents(SOCKET handle, WSAEVENT event, LPWSANETWORKEVENTS networkEvents) {
    TWinsock& state = Winsock();
    std::lock_guard guard(state.Lock);
    std::shared_ptr<TSocket> socket = Find(state, handle);
    if (!socket)
        return SOCKET_ERROR;
    if (networkEvents == nullptr)
        return Fail(WSAEFAULT);
    std::memset(networkEvents, 0, sizeof *networkEvents);
    // Example: Recorded FD_CONNECT with Mask FD_CONNECT | FD_READ reports FD_CONNECT with
    // ConnectError, then clears FD_CONNECT. With an empty mask nothing is reported or cleared.
    networkEvents->lNetworkEvents = socket->Recorded & socket->Mask;
    if (networkEvents->lNetworkEvents & FD_CONNECT)
        networkEvents->iErrorCode[FD_CONNECT_BIT] = socket->ConnectError;
    socket->Recorded &= ~socket->Mask;
    if (event != nullptr)
        ResetEvent(event);
    return 0;
}

u_short htons(u_short value) {
    return hostnet::NetworkOrder16(value);
}

// Four decimal numbers from 0 to 255 with dots between them; anything else is INADDR_NONE.
ULONG inet_addr(const char* text) {
    if (text == nullptr)
        return INADDR_NONE;
    unsigned char bytes[4];
    const char* at = text;
    for (int part = 0; part < 4; ++part) {
        if (part > 0 && *at++ != '.')
            return INADDR_NONE;
        unsigned value = 0;
        int digits = 0;
        // At most four digits are read, so value cannot overflow. Digits are decimal even after a
        // leading zero, so "010" gives 10, and "01234" stops after "0123" and then fails at the
        // "4".
        while (*at >= '0' && *at <= '9' && digits < 4) {
            value = value * 10 + static_cast<unsigned>(*at++ - '0');
            ++digits;
        }
        if (digits == 0 || value > 255)
            return INADDR_NONE;
        bytes[part] = static_cast<unsigned char>(value);
    }
    if (*at != '\0')
        return INADDR_NONE;
    ULONG address;
    // The bytes are copied in text order, so the address lies in memory in network order.
    std::memcpy(&address, bytes, sizeof address);
    return address;
}

struct hostent* gethostbyname(const char* name) {
    {
        TWinsock& state = Winsock();
        std::lock_guard guard(state.Lock);
        if (state.Started == 0) {
            SetLastError(WSANOTINITIALISED);
            return nullptr;
        }
    }
    // The result lives in thread-local storage, so a thread's pointer stays valid until that
    // thread calls again; only the start check above holds the lock.
    thread_local std::string storedName;
    thread_local std::uint32_t storedAddress;
    thread_local char* addresses[2];
    thread_local char* aliases[1];
    thread_local hostent record;
    std::uint32_t address = 0;
    if (name == nullptr || !hostnet::Resolve(name, address)) {
        SetLastError(WSAHOST_NOT_FOUND);
        return nullptr;
    }
    storedName = name;
    storedAddress = address;
    addresses[0] = reinterpret_cast<char*>(&storedAddress);
    addresses[1] = nullptr;
    aliases[0] = nullptr;
    record = {storedName.data(), aliases, AF_INET, 4, addresses};
    return &record;
}
