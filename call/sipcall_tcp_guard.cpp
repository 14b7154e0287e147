/*
 * Finds this process's TCP connections on the guarded port through /proc and shuts down the ones
 * TcpGuard::Choose picks. Check reads the socket count from sockstat and returns early while it is
 * unchanged and under two seconds have passed. Otherwise it parses /proc/self/net/tcp, keeps the
 * rows on m_port whose inode is one of this process's descriptors, and lets Choose pick
 * half-closed ones past their grace, plus enough of the oldest to bring the rest down to
 * kMostConnections. m_firstSeen holds only connections from Choose's latest call, so a connection
 * missing from one list has its age start over.
 */
#include "sipcall_tcp_guard.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

namespace tovan::sipcall {

namespace {

// The table's state code for a listening socket, which is no peer's connection.
constexpr int kListening = 0x0A;

// FIN_WAIT1, FIN_WAIT2 and CLOSING: our side is shut; CLOSE_WAIT: the peer's is.
bool HalfClosed(unsigned state) {
    return state == 0x04 || state == 0x05 || state == 0x0B || state == 0x08;
}

// A peer may close its side right after its request; its answer still gets this long.
constexpr auto kClosedGrace = std::chrono::seconds(2);
// The longest between full checks while the count of sockets stands still.
constexpr auto kQuietCheck = std::chrono::seconds(2);

std::string ReadAll(const char* path) {
    // A file that cannot be opened yields an empty string, which TcpSocketsInUse reads as -1 and
    // ListTcpConnections as no rows.
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// This process's sockets: inode to descriptor.
std::map<ino_t, int> OwnSockets() {
    std::map<ino_t, int> sockets;
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr) {
        return sockets;
    }
    while (const dirent* entry = readdir(folder)) {
        char target[64] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        // target is zeroed and its last byte kept back, so the text is always terminated for
        // sscanf; "." and "..", pipes and file paths fail readlink or the socket pattern and are
        // skipped.
        const ssize_t got = readlink(link.c_str(), target, sizeof target - 1);
        unsigned long long inode = 0;
        if (got > 0 && std::sscanf(target, "socket:[%llu]", &inode) == 1) {
            // The entry's name is the descriptor number; only socket entries reach this line.
            sockets[static_cast<ino_t>(inode)] = std::atoi(entry->d_name);
        }
    }
    closedir(folder);
    return sockets;
}

}  // namespace

std::vector<TcpConnection> ListTcpConnections(const std::string& table) {
    std::vector<TcpConnection> connections;
    std::istringstream lines(table);
    std::string line;
    // The first line holds column headings and is skipped.
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
        unsigned localAddress = 0, localPort = 0, remoteAddress = 0, remotePort = 0, state = 0;
        unsigned long long inode = 0;
        // sl local rem st tx:rx tr:when retrnsmt uid timeout inode
        if (std::sscanf(line.c_str(), " %*u: %8X:%4X %8X:%4X %2X %*X:%*X %*X:%*X %*X %*u %*u %llu",
                        &localAddress, &localPort, &remoteAddress, &remotePort, &state,
                        &inode) != 6 ||
            state == kListening || inode == 0) {
            // Rows that do not parse into all six fields, listening sockets and rows with inode 0,
            // which no descriptor can match, are skipped.
            continue;
        }
        // The table prints each address as the 32-bit value it is in memory.
        in_addr remote{};
        // The hex value goes into s_addr unchanged, so 0100007F on a little-endian host prints as
        // 127.0.0.1.
        remote.s_addr = remoteAddress;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &remote, text, sizeof text);
        // Ports are printed in hex as plain numbers, so no byte swap is needed: 13C4 is 5060.
        connections.push_back(
            {static_cast<ino_t>(inode), static_cast<uint16_t>(localPort), text, HalfClosed(state)});
    }
    return connections;
}

std::vector<ino_t> TcpGuard::Choose(const std::vector<TcpConnection>& connections,
                                    Clock::time_point now, size_t most) {
    // A fresh map keeps the first-seen time of connections still listed and dates new ones now;
    // after the swap, inodes that are gone are forgotten.
    std::map<ino_t, Clock::time_point> seen;
    for (const TcpConnection& connection : connections) {
        const auto known = m_firstSeen.find(connection.inode);
        seen[connection.inode] = known != m_firstSeen.end() ? known->second : now;
    }
    m_firstSeen.swap(seen);

    std::vector<ino_t> ending;
    // Each peer's open connections, newest first, so its oldest is at the back.
    std::map<std::string, std::vector<ino_t>> byPeer;
    size_t open = 0;
    for (const TcpConnection& connection : connections) {
        if (connection.halfClosed) {
            // Half-closed connections never count against the limit; each goes once it has been
            // seen for two seconds, whatever the total.
            if (now - m_firstSeen[connection.inode] >= kClosedGrace) {
                ending.push_back(connection.inode);
            }
            continue;
        }
        byPeer[connection.peer].push_back(connection.inode);
        ++open;
    }
    for (auto& [peer, inodes] : byPeer) {
        // Newest first by first sight, with ties broken by the larger inode, so back() is the
        // oldest.
        std::sort(inodes.begin(), inodes.end(), [this](ino_t a, ino_t b) {
            return m_firstSeen[a] != m_firstSeen[b] ? m_firstSeen[a] > m_firstSeen[b] : a > b;
        });
    }
    // Each pass takes the oldest connection of the peer with the most left, the first address in
    // map order on a tie: with a limit of 128 and 130 open, split 100 and 30, both come from the
    // first peer.
    for (; open > most; --open) {
        auto busiest = std::max_element(
            byPeer.begin(), byPeer.end(),
            [](const auto& a, const auto& b) { return a.second.size() < b.second.size(); });
        ending.push_back(busiest->second.back());
        busiest->second.pop_back();
    }
    return ending;
}

long TcpSocketsInUse(const std::string& sockstat) {
    // sockstat has a line such as "TCP: inuse 12 orphan 0 ..."; the number right after the field
    // is the count.
    static constexpr std::string_view kField = "TCP: inuse ";
    const size_t at = sockstat.find(kField);
    if (at == std::string::npos) {
        return -1;
    }
    char* end = nullptr;
    const char* digits = sockstat.c_str() + at + kField.size();
    const long count = std::strtol(digits, &end, 10);
    // No digits after the field, or a negative number, gives -1.
    return end != digits && count >= 0 ? count : -1;
}

size_t TcpGuard::Check(Clock::time_point now) {
    const long inUse = TcpSocketsInUse(ReadAll("/proc/self/net/sockstat"));
    // A count of -1 never lets the check be skipped, so the full read then happens on every call.
    if (inUse >= 0 && inUse == m_inUse && now - m_checked < kQuietCheck) {
        return 0;
    }
    m_inUse = inUse;
    m_checked = now;
    std::vector<TcpConnection> ours;
    for (const TcpConnection& connection : ListTcpConnections(ReadAll("/proc/self/net/tcp"))) {
        if (connection.localPort == m_port) {
            ours.push_back(connection);
        }
    }
    // Usually there are none, and the descriptors need not be read.
    const std::map<ino_t, int> own = ours.empty() ? std::map<ino_t, int>{} : OwnSockets();
    // /proc/self/net/tcp lists the whole network namespace, so rows on the port held by other
    // processes are dropped here.
    std::erase_if(ours, [&own](const TcpConnection& c) { return own.count(c.inode) == 0; });
    const std::vector<ino_t> ending = Choose(ours, now, kMostConnections);
    for (ino_t inode : ending) {
        // own.at cannot throw: every inode in ours was matched against own above, and Choose
        // returns only inodes from ours.
        shutdown(own.at(inode), SHUT_RDWR);
    }
    return ending.size();
}

}  // namespace tovan::sipcall
