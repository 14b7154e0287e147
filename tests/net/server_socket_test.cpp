// The device socket over real UDP on loopback, in the test run's private network namespace.
#include "server_socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "helpers.h"
#include "socket_packet.h"
#include "text.h"

namespace tovan {
namespace {

using namespace std::chrono_literals;
// Exercises CServerSocket against real UDP on loopback addresses. The helpers bind a socket to a
// chosen source address and send one datagram to the console's port, and a Sink records what the
// server hands over. The tests cover receiving, sending before, during and after Start/Stop, and
// Open failing when kPort, the port the server listens on, is already bound.
constexpr uint16_t kPort = kConsolePort;

// Port 0 lets the kernel pick a free port; on a failed bind the descriptor is closed and -1
// returned, so callers assert on the result.
int BoundSocket(const char* address, uint16_t port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    inet_pton(AF_INET, address, &local.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The source address bound here is what the server reports as the sender's IP, so each datagram
// can come from a different loopback host; each send uses a fresh socket.
void SendFrom(const char* from, const std::vector<uint8_t>& bytes) {
    const int fd = BoundSocket(from, 0);
    ASSERT_GE(fd, 0) << from;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kPort);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    ASSERT_EQ(
        sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)),
        static_cast<ssize_t>(bytes.size()));
    close(fd);
}

// What the socket hands over, as the controller's queue would take it.
class Sink {
public:
    CServerSocket::PacketSink Handler() {
        return [this](const void* data, int32_t length, int32_t msgId) {
            // Every handover must be one whole SocketPacket record tagged 0x20000, whatever the
            // datagram's length.
            EXPECT_EQ(length, static_cast<int32_t>(sizeof(SocketPacket)));
            EXPECT_EQ(msgId, 0x20000);
            std::lock_guard guard(m_lock);
            m_packets.push_back(*static_cast<const SocketPacket*>(data));
            m_arrived.notify_all();
            return 0;
        };
    }
    // Waits for the packet whose first byte is the marker; all packets up to then.
    std::vector<SocketPacket> Until(uint8_t marker) {
        std::unique_lock lock(m_lock);
        // The packets are copied out under the lock; if the marker never comes within 30 seconds
        // the wait gives up and returns whatever arrived, leaving the size check to fail.
        m_arrived.wait_for(
            lock, 30s, [&] { return !m_packets.empty() && m_packets.back().abData[0] == marker; });
        return m_packets;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::vector<SocketPacket> m_packets;
};

TEST(ServerSocket, HandsOverDevicesDatagramsWholeAndDropsItsOwn) {
    setenv("TOVAN_LOCAL_ADDRESS", "127.0.0.3", 1);
    Sink sink;
    CServerSocket server;
    ASSERT_EQ(server.Start(sink.Handler()), 0);
    EXPECT_EQ(server.LocalAddress(), u"127.0.0.3");

    // Sent in this order on loopback, the datagrams arrive in order, so once the marker is seen
    // every earlier one has been handed over or dropped; only the 4096-byte one and the marker
    // should remain.
    SendFrom("127.0.0.3", {1, 2, 3});                      // the console's own address
    SendFrom("127.0.0.2", {});                             // empty
    SendFrom("127.0.0.2", std::vector<uint8_t>(4097, 7));  // too long for the record
    SendFrom("127.0.0.2", std::vector<uint8_t>(4096, 9));  // fills it exactly
    SendFrom("127.0.0.4", {0xAA, 1});                      // the marker: all before it are in
    const std::vector<SocketPacket> packets = sink.Until(0xAA);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(std::u16string(packets[0].szIP), u"127.0.0.2");
    EXPECT_EQ(packets[0].nLen, 4096u);
    EXPECT_EQ(packets[0].abData[4095], 9);
    // The sender was bound to port 0, so its kernel-chosen port must show up nonzero.
    EXPECT_NE(packets[0].nPort, 0u);
    EXPECT_EQ(std::u16string(packets[1].szIP), u"127.0.0.4");
    EXPECT_EQ(packets[1].nLen, 2u);
    EXPECT_EQ(packets[1].abData[2], 0);  // the rest of the record stays zero
    server.Stop();
}

TEST(ServerSocket, SendsWholeDatagramsOnlyWhenOpen) {
    CServerSocket server;
    const uint8_t bytes[] = {1, 2, 3};
    EXPECT_EQ(server.SendUdpMsg(3, u"127.0.0.2", 9000, bytes), -1);  // not started
    Sink sink;
    ASSERT_EQ(server.Start(sink.Handler()), 0);
    // Bound after Start, on the address and port the send targets, so the three bytes can be read
    // back with recv.
    const int listener = BoundSocket("127.0.0.2", 9000);
    ASSERT_GE(listener, 0);
    EXPECT_EQ(server.SendUdpMsg(3, u"127.0.0.2", 9000, bytes), 0);
    uint8_t got[8] = {};
    EXPECT_EQ(recv(listener, got, sizeof(got), 0), 3);
    EXPECT_EQ(got[2], 3);
    // An unparseable address and a zero length are both refused even while open.
    EXPECT_EQ(server.SendUdpMsg(3, u"not an address", 9000, bytes), -1);
    EXPECT_EQ(server.SendUdpMsg(0, u"127.0.0.2", 9000, bytes), -1);
    close(listener);
    server.Stop();
    EXPECT_EQ(server.SendUdpMsg(3, u"127.0.0.2", 9000, bytes), -1);
}

TEST(ServerSocket, APortTakenByAnotherCopyIsReportedNotReceivedOn) {
    const int first = BoundSocket("0.0.0.0", kPort);  // the first copy holds the port
    ASSERT_GE(first, 0);
    CServerSocket server;
    CServerSocket::OpenFailure failure{};
    // With the first socket holding kPort, Open must fail with kPortTaken, and StartReceiving must
    // then refuse too.
    EXPECT_EQ(server.Open(kPort, &failure), -1);
    EXPECT_EQ(failure, CServerSocket::OpenFailure::kPortTaken);
    EXPECT_EQ(server.StartReceiving([](const void*, int32_t, int32_t) { return 0; }), -1);
    close(first);
}

}  // namespace
}  // namespace tovan
