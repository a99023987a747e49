// Winsock 2 on the host's sockets and the model of the adapter list.
#include "model_network.h"
#include "support/HostListener.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The fixture resets the model before and after each test, so the Winsock start-up count, the
// adapter list and any forced results do not carry over between tests.
class Network : public ::testing::Test {
protected:
    void SetUp() override { model::Reset(); }
    void TearDown() override { model::Reset(); }
};

// htons puts the port into network byte order. inet_addr gives the loopback address in the same
// order.
sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = inet_addr("127.0.0.1");
    return address;
}

// A non-blocking attempt as the launcher makes it: the FD_CONNECT error, or -1 when it has not ended
// within the limit.
int ConnectWithEvent(std::uint16_t port, DWORD milliseconds) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    EXPECT_NE(s, INVALID_SOCKET);
    // A manual-reset event that starts unsignalled.
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // WSAEventSelect makes the socket non-blocking, so connect cannot finish at once and reports
    // WSAEWOULDBLOCK.
    EXPECT_EQ(WSAEventSelect(s, event, FD_CONNECT), 0);
    const sockaddr_in address = Loopback(port);
    EXPECT_EQ(connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    int result = -1;
    if (WaitForSingleObject(event, milliseconds) == WAIT_OBJECT_0) {
        WSANETWORKEVENTS events;
        // WSAEnumNetworkEvents reads and clears the recorded events and resets the event, which
        // the check two lines below confirms.
        EXPECT_EQ(WSAEnumNetworkEvents(s, event, &events), 0);
        EXPECT_EQ(events.lNetworkEvents, FD_CONNECT);
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "the event is reset";
        // This is the outcome of the connect: 0 on success, or a Winsock error code such as
        // WSAECONNREFUSED.
        result = events.iErrorCode[FD_CONNECT_BIT];
    }
    EXPECT_EQ(closesocket(s), 0);
    CloseHandle(event);
    return result;
}

// Before any WSAStartup, every call fails with WSANOTINITIALISED, and WSACleanup returns
// SOCKET_ERROR.
TEST_F(Network, NothingWorksBeforeStartupAndEachStartupNeedsItsCleanup) {
    EXPECT_EQ(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    EXPECT_EQ(gethostbyname("localhost"), nullptr);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);

    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    EXPECT_EQ(data.wVersion, MAKEWORD(2, 2));
    // A second start-up succeeds and reports the lower version asked for. Start-ups are counted,
    // so one cleanup still leaves sockets usable.
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 0), &data), 0);
    EXPECT_EQ(data.wVersion, MAKEWORD(2, 0));
    EXPECT_EQ(WSACleanup(), 0);
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    EXPECT_NE(s, INVALID_SOCKET) << "one start-up is left";
    EXPECT_EQ(WSACleanup(), 0);
    // The cleanup that balances the last start-up closes the sockets still open, so closing one
    // afterwards fails with WSANOTINITIALISED.
    EXPECT_EQ(closesocket(s), SOCKET_ERROR) << "the last cleanup closed it";
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);

    // A forced start-up failure is returned as is and does not count as a start-up, so socket
    // still fails.
    model::SetWinsockStartResult(WSASYSNOTREADY);
    EXPECT_EQ(WSAStartup(MAKEWORD(2, 2), &data), WSASYSNOTREADY);
    EXPECT_EQ(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP), INVALID_SOCKET);
}

TEST_F(Network, EventSelectedConnectReportsItsOutcomeThroughTheEvent) {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    THostListener listener;
    // The listener accepts the connection within the 2000 ms limit. A closed port gives
    // WSAECONNREFUSED through the event instead.
    EXPECT_EQ(ConnectWithEvent(listener.Port(), 2000), 0);
    EXPECT_EQ(listener.Accepted(), 1);
    EXPECT_EQ(ConnectWithEvent(ClosedLoopbackPort(), 2000), WSAECONNREFUSED);
    WSACleanup();
}

TEST_F(Network, BlockingConnectReturnsItsOutcome) {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    THostListener listener;
    // A blocking connect returns its outcome directly: 0 for the listening port, and SOCKET_ERROR
    // with WSAECONNREFUSED for the closed one.
    for (std::uint16_t port : {listener.Port(), ClosedLoopbackPort()}) {
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        const sockaddr_in address = Loopback(port);
        const int result = connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        if (port == listener.Port()) {
            EXPECT_EQ(result, 0);
        } else {
            EXPECT_EQ(result, SOCKET_ERROR);
            EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
        }
        closesocket(s);
    }
    // A value that names no socket fails with WSAENOTSOCK.
    EXPECT_EQ(closesocket(12345), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    WSACleanup();
}

TEST_F(Network, AddressesFromTextAndNames) {
    struct Row {
        const char* Text;
        ULONG Address; // as the bytes 1.2.3.4 lie in memory
    };
    // The value is built from bytes in memory order, so the expected addresses hold whatever the
    // host's byte order is.
    auto bytes = [](unsigned char a, unsigned char b, unsigned char c, unsigned char d) {
        const unsigned char raw[4] = {a, b, c, d};
        ULONG value;
        std::memcpy(&value, raw, sizeof value);
        return value;
    };
    // inet_addr returns INADDR_NONE for a part above 255, for fewer than four parts, for trailing
    // characters and for a name.
    for (const Row& row : {Row{"127.0.0.1", bytes(127, 0, 0, 1)}, Row{"10.20.30.40", bytes(10, 20, 30, 40)},
                           Row{"256.1.1.1", INADDR_NONE}, Row{"1.2.3", INADDR_NONE},
                           Row{"1.2.3.4x", INADDR_NONE}, Row{"server", INADDR_NONE}}) {
        SCOPED_TRACE(row.Text);
        EXPECT_EQ(inet_addr(row.Text), row.Address);
    }
    // htons gives the high byte first in memory, so 8080 lies as the bytes 0x1F 0x90.
    const unsigned char port[2] = {0x1F, 0x90}; // 8080, high byte first
    u_short expected;
    std::memcpy(&expected, port, sizeof expected);
    EXPECT_EQ(htons(8080), expected);

    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    hostent* host = gethostbyname("localhost");
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->h_addrtype, AF_INET);
    ASSERT_EQ(host->h_length, 4);
    ULONG address;
    std::memcpy(&address, host->h_addr_list[0], 4);
    EXPECT_EQ(address, bytes(127, 0, 0, 1));
    // A name under ".invalid" does not resolve, and the error is WSAHOST_NOT_FOUND.
    EXPECT_EQ(gethostbyname("brantor-no-such-host.invalid"), nullptr);
    EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
    WSACleanup();
}

TEST_F(Network, AdapterListIsAskedForItsSizeThenFilledAsOneChain) {
    ULONG size = 0;
    // With no adapters, the size query reports ERROR_NO_DATA.
    EXPECT_EQ(GetAdaptersInfo(nullptr, &size), static_cast<DWORD>(ERROR_NO_DATA));
    model::SetNetworkAdapters({{"lo", MIB_IF_TYPE_LOOPBACK, "127.0.0.1", ""},
                               {"eth0", MIB_IF_TYPE_ETHERNET, "192.168.1.20", "192.168.1.1"}});
    // A null buffer reports ERROR_BUFFER_OVERFLOW and sets size to the bytes needed for both
    // entries.
    ASSERT_EQ(GetAdaptersInfo(nullptr, &size), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
    ASSERT_GE(size, 2 * sizeof(IP_ADAPTER_INFO));
    ULONG small = sizeof(IP_ADAPTER_INFO);
    // Whole IP_ADAPTER_INFO elements are allocated, rounded up, so the buffer covers size bytes
    // and is aligned for the chain.
    std::vector<IP_ADAPTER_INFO> buffer(size / sizeof(IP_ADAPTER_INFO) + 1);
    // A size that is too small also reports an overflow, and is raised to the same needed size.
    EXPECT_EQ(GetAdaptersInfo(buffer.data(), &small), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
    EXPECT_EQ(small, size);
    ASSERT_EQ(GetAdaptersInfo(buffer.data(), &size), static_cast<DWORD>(ERROR_SUCCESS));
    const IP_ADAPTER_INFO* first = buffer.data();
    ASSERT_NE(first->Next, nullptr);
    EXPECT_EQ(first->Type, static_cast<UINT>(MIB_IF_TYPE_LOOPBACK));
    EXPECT_STREQ(first->GatewayList.IpAddress.String, "0.0.0.0");
    const IP_ADAPTER_INFO* second = first->Next;
    EXPECT_STREQ(second->AdapterName, "eth0");
    EXPECT_STREQ(second->IpAddressList.IpAddress.String, "192.168.1.20");
    EXPECT_STREQ(second->GatewayList.IpAddress.String, "192.168.1.1");
    EXPECT_EQ(second->Next, nullptr);

    // A forced result is returned in place of a filled list.
    model::SetAdaptersInfoResult(ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(GetAdaptersInfo(buffer.data(), &size), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
}

} // namespace
