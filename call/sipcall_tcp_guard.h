// Keeps the SIP port's TCP connections few, whatever peers do: sofia has no limit of its own, and
// peers that open connections faster than they time out would take every file descriptor of the
// console. Past the limit, the peer holding the most connections loses its oldest first. A
// connection half closed (by its peer, or by sofia after a bad or unfinished message, which it
// otherwise keeps until it is idle for a minute) goes after a short grace. A connection is ended
// by shutting its socket down; sofia then sees the end and closes it itself, so no descriptor is
// taken from under it.
// Threads: the agent's thread only; nothing guards it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tovan::sipcall {

// One TCP connection of this process, as the system lists it.
struct TcpConnection {
    ino_t inode = 0;
    uint16_t localPort = 0;
    std::string peer;         // the remote address
    bool halfClosed = false;  // one side has closed its half; the socket is still open
};

// The process's TCP connections: /proc/self/net/tcp read into records.
std::vector<TcpConnection> ListTcpConnections(const std::string& table);

// The TCP sockets in use in this network, from /proc/self/net/sockstat's text; -1 if not found.
long TcpSocketsInUse(const std::string& sockstat);

class TcpGuard {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kMostConnections = 128;

    explicit TcpGuard(int port) : m_port(port) {}
    // Looks at the port's connections and ends what is over the limit; how many it ended. The
    // connection table costs milliseconds to read on a busy host, so it is read only when the
    // system's count of TCP sockets moved, or two seconds have passed (for half-closed ones).
    size_t Check(Clock::time_point now);

    // Which of these connections go (their inodes), oldest by first sight; also remembers when
    // each was first seen. Apart from the system, for tests.
    std::vector<ino_t> Choose(const std::vector<TcpConnection>& connections, Clock::time_point now,
                              size_t most);

private:
    int m_port;
    std::map<ino_t, Clock::time_point> m_firstSeen;
    long m_inUse = -1;            // at the last full check
    Clock::time_point m_checked;  // the last full check
};

}  // namespace tovan::sipcall
