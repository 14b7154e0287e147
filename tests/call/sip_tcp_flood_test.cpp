// TCP peers against the SIP agent's port: connections that send garbage, overlong bodies or half
// a message, and peers that open more than the console may keep. Run inside a private network
// namespace (scripts/in-private-network.sh).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sipcall.h"
#include "sipcall_tcp_guard.h"

namespace tovan {
namespace {

using namespace std::chrono_literals;
using sipcall::TcpConnection;
using sipcall::TcpGuard;

int ConnectFrom(const char* source) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in agent{};
    agent.sin_family = AF_INET;
    agent.sin_port = htons(5060);
    inet_pton(AF_INET, "127.0.0.1", &agent.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&agent), sizeof agent) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void SendAll(int fd, const std::string& text) {
    EXPECT_EQ(send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

std::string Options(const char* from, int n, const std::string& lengthAndBody) {
    return std::string("OPTIONS sip:console@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/TCP ") + from +
           ":5060;branch=z9hG4bK-flood-" + std::to_string(n) +
           "\r\nMax-Forwards: 70\r\nFrom: <sip:door@" + from +
           ">;tag=flood\r\nTo: <sip:console@127.0.0.1>\r\nCall-ID: flood-" + std::to_string(n) +
           "@" + from + "\r\nCSeq: 1 OPTIONS\r\n" + lengthAndBody;
}

// Whether an OPTIONS on the connection is answered with 200.
bool Answered(int fd, int n) {
    SendAll(fd, Options("127.0.0.5", n, "Content-Length: 0\r\n\r\n"));
    pollfd wait{fd, POLLIN, 0};
    char reply[4096] = {};
    return poll(&wait, 1, 10000) == 1 && recv(fd, reply, sizeof reply - 1, 0) > 0 &&
           std::string(reply).rfind("SIP/2.0 200", 0) == 0;
}

// The agent's side of its TCP connections: the port's entries that are not the listener.
size_t AgentConnections() {
    std::ifstream file("/proc/self/net/tcp");
    std::stringstream table;
    table << file.rdbuf();
    size_t count = 0;
    for (const TcpConnection& connection : sipcall::ListTcpConnections(table.str())) {
        count += connection.localPort == 5060 ? 1 : 0;
    }
    return count;
}

template <typename Condition>
bool WaitFor(Condition condition, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

size_t OwnDescriptors() {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

// The flooding peer, in a process of its own as it would be on its own host: garbage, and a body
// longer than its Content-Length, each on a connection then closed; then half messages on
// connections it keeps open until told to go (its end of keep closes). Tells ready when done.
// Only system calls after the fork: the texts are made before.
[[noreturn]] void Flood(const std::string (&closing)[2], const std::string& half, int ready,
                        int keep) {
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_NOFILE, &limit);
    for (int round = 0; round < 600; ++round) {
        const int fd = ConnectFrom("127.0.0.66");
        if (fd >= 0) {
            [[maybe_unused]] const ssize_t sent =
                send(fd, closing[round % 2].data(), closing[round % 2].size(), MSG_NOSIGNAL);
            close(fd);
        }
    }
    for (int round = 0; round < 1200; ++round) {
        const int fd = ConnectFrom("127.0.0.66");
        if (fd >= 0) {
            [[maybe_unused]] const ssize_t sent = send(fd, half.data(), half.size(), MSG_NOSIGNAL);
        }
    }
    [[maybe_unused]] const ssize_t told = write(ready, "r", 1);
    char byte;
    [[maybe_unused]] const ssize_t ended = read(keep, &byte, 1);
    _exit(0);
}

TEST(SipTcpFlood, PeersCannotTakeTheConsolesDescriptors) {
    // A desktop session's usual limit, which the attack once filled in two seconds.
    rlimit limit{1024, 1024};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    sipcall_reg_msg_handle([](int, int, int, void*) { return 0; });
    ASSERT_EQ(sipcall_set_ipaddr("127.0.0.1"), 0);
    ASSERT_EQ(sipcall_init(), 0);
    const size_t before = OwnDescriptors();

    // A device with one connection of its own, opened before the flood.
    const int device = ConnectFrom("127.0.0.5");
    ASSERT_GE(device, 0);
    ASSERT_TRUE(Answered(device, 0));

    const std::string closing[2] = {
        std::string(1400, 'Z') + "\x01\x02\r\n",
        Options("127.0.0.66", 1, "Content-Length: 10\r\n\r\n" + std::string(600, 'B')),
    };
    const std::string half = "OPTIONS sip:console@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/TCP 127.0.0.66";
    int ready[2], keep[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(keep), 0);
    const pid_t flood = fork();
    if (flood == 0) {
        close(keep[1]);
        Flood(closing, half, ready[1], keep[0]);
    }
    close(ready[1]);
    close(keep[0]);
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);

    // Twelve hundred half messages held open: the agent keeps no more than its limit, its
    // descriptors stay far from the process's, and the device's connection is not among those
    // that went: the flooding peer loses its own first.
    EXPECT_TRUE(WaitFor([] { return AgentConnections() <= TcpGuard::kMostConnections; }, 5s))
        << AgentConnections();
    EXPECT_LT(OwnDescriptors(), before + TcpGuard::kMostConnections + 50);
    EXPECT_TRUE(Answered(device, 1));
    // Half messages are given up after their time.
    EXPECT_TRUE(WaitFor([] { return AgentConnections() <= 1; }, 15s)) << AgentConnections();
    close(keep[1]);
    waitpid(flood, nullptr, 0);
    close(ready[0]);
    // And a new peer is still served.
    const int next = ConnectFrom("127.0.0.7");
    ASSERT_GE(next, 0);
    EXPECT_TRUE(Answered(next, 2));
    close(next);
    close(device);
    sipcall_exit();
}

TEST(SipTcpGuard, ReadsTheTableAndEndsTheBusiestPeersOldestFirst) {
    const std::string table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
        "timeout inode\n"
        "   0: 0100007F:13C4 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0     "
        "   0 100 1 0000000000000000 100 0 0 10 0\n"
        "   1: 0100007F:13C4 4200007F:9C40 01 00000000:00000000 00:00000000 00000000     0     "
        "   0 201 1 0000000000000000 20 4 30 10 -1\n"
        "   2: 0100007F:13C4 0500007F:9C41 08 00000000:00000000 00:00000000 00000000     0     "
        "   0 202 1 0000000000000000 20 4 30 10 -1\n"
        "   3: 0100007F:0D05 0500007F:9C42 06 00000000:00000000 03:00000000 00000000     0     "
        "   0 0 3 0000000000000000\n";
    const std::vector<TcpConnection> listed = sipcall::ListTcpConnections(table);
    ASSERT_EQ(listed.size(), 2u);  // neither the listener nor a closed socket without inode
    EXPECT_EQ(listed[0].inode, 201u);
    EXPECT_EQ(listed[0].localPort, 5060);
    EXPECT_EQ(listed[0].peer, "127.0.0.66");
    EXPECT_FALSE(listed[0].halfClosed);
    EXPECT_EQ(listed[1].peer, "127.0.0.5");
    EXPECT_TRUE(listed[1].halfClosed);
    EXPECT_EQ(sipcall::TcpSocketsInUse("sockets: used 210\nTCP: inuse 17 orphan 0 tw 3 alloc 19 "
                                       "mem 2\nUDP: inuse 9 mem 4\n"),
              17);
    EXPECT_EQ(sipcall::TcpSocketsInUse("sockets: used 210\nUDP: inuse 9 mem 4\n"), -1);

    TcpGuard guard(5060);
    const auto start = TcpGuard::Clock::now();
    // Peer A has four connections, B two, C one; at most four may stay.
    std::vector<TcpConnection> open;
    for (ino_t inode : {1, 2, 3, 4}) {
        open.push_back({inode, 5060, "10.77.0.1", false});
    }
    open.push_back({5, 5060, "10.77.0.2", false});
    guard.Choose(open, start, 100);
    open.push_back({6, 5060, "10.77.0.2", false});
    open.push_back({7, 5060, "10.77.0.3", false});
    open.push_back({8, 5060, "10.77.0.3", true});  // closed by its peer a moment ago
    EXPECT_EQ(guard.Choose(open, start + 1s, 4), (std::vector<ino_t>{1, 2, 3}));
    // Closed by its peer a while ago: it goes too.
    EXPECT_EQ(guard.Choose(open, start + 4s, 100), std::vector<ino_t>{8});
}

}  // namespace
}  // namespace tovan
