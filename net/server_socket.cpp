/*
 * Owns the console's UDP socket. Open binds it on all interfaces. StartReceiving records the local
 * address and the PC's own addresses, opens a netlink address watch and a wake pipe, and then
 * starts ReceiveThread. That thread polls the wake pipe, the socket and the watch about once a
 * second, reads the own addresses again when an IPv4 address changes, and passes each datagram,
 * tagged with its sender, to the sink unless the sender is one of the PC's own addresses. Stop
 * wakes the thread, joins it and closes every descriptor. Sends run on the caller's thread;
 * multicast sends switch the outgoing interface under m_scanLock.
 */
#include "server_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "helpers.h"
#include "local_address_setting.h"
#include "local_addresses.h"
#include "log.h"
#include "socket_packet.h"
#include "text.h"

namespace tovan {

namespace {

// Every packet handed to the sink carries this message id.
constexpr int32_t kMsgDatagram = 0x20000;
// The poll timeout in milliseconds. The loop also wakes at least this often when nothing arrives.
constexpr int kWaitMs = 1000;
// Room for a burst of answers while the thread is busy: a whole site answers one scan at once.
constexpr int kReceiveBufferBytes = 8 << 20;

// A netlink socket that becomes readable whenever an IPv4 address is added or removed; -1 when
// the kernel offers none (the addresses are then read again at each scan only).
int OpenAddressEvents() {
    // The socket is non-blocking so that the drain loop in ReceiveThread stops as soon as no
    // notices are left, instead of blocking.
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) {
        return -1;
    }
    sockaddr_nl groups{};
    groups.nl_family = AF_NETLINK;
    groups.nl_groups = RTMGRP_IPV4_IFADDR;
    // If binding to the group fails, the descriptor is closed here, so a -1 return leaks nothing.
    if (bind(fd, reinterpret_cast<const sockaddr*>(&groups), sizeof groups) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

CServerSocket* CServerSocket::GetInstance() {
    static CServerSocket* const instance = new CServerSocket();
    return instance;
}

CServerSocket::~CServerSocket() {
    Stop();
}

int CServerSocket::Open(uint16_t port, OpenFailure* failure) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        LogError("%s: %s", "CServerSocket::Open", std::strerror(errno));
        if (failure != nullptr) {
            *failure = OpenFailure::kNoSocket;
        }
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    // INADDR_ANY takes the port on every interface at once, which is why a second console on the
    // same PC fails here.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        LogError("%s: UDP port %u: %s; another copy of the console may be running.",
                 "CServerSocket::Open", port, std::strerror(errno));
        close(fd);
        if (failure != nullptr) {
            *failure = OpenFailure::kPortTaken;
        }
        return -1;
    }
    // Privileged processes may go beyond the system's default limit; others get what it allows.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &kReceiveBufferBytes,
                   sizeof(kReceiveBufferBytes)) != 0) {
        // The result is not checked; if both calls fail, the socket keeps the system's default
        // buffer.
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBufferBytes, sizeof(kReceiveBufferBytes));
    }
    m_socket = fd;
    m_port = port;
    return 0;
}

int CServerSocket::StartReceiving(PacketSink sink) {
    // This refuses to run when Open has not succeeded or a receive thread is already running.
    if (m_socket < 0 || m_receiver.joinable()) {
        return -1;
    }
    // The address standing for this PC is read once here and is not updated when interfaces
    // change, unlike the own-address list.
    m_localAddress = FromUtf8(FindLocalAddress());
    RefreshOwnAddresses();
    m_addressEvents = OpenAddressEvents();
    if (pipe2(m_wake, O_CLOEXEC) != 0) {
        // Without a pipe, both ends are -1, which poll skips and Stop does not write to.
        m_wake[0] = m_wake[1] = -1;
    }
    m_sink = std::move(sink);
    // The thread starts last, after every field it reads has been set, so it reads them without a
    // lock.
    m_receiver = std::thread(&CServerSocket::ReceiveThread, this);
    LogInfo("%s: UDP %u open, local address %s.", "CServerSocket::Start", m_port,
            ToUtf8(m_localAddress).c_str());
    return 0;
}

int CServerSocket::Start(PacketSink sink, uint16_t port) {
    return Open(port) == 0 ? StartReceiving(std::move(sink)) : -1;
}

void CServerSocket::Stop() {
    if (m_receiver.joinable()) {
        // A single byte on the pipe makes poll in ReceiveThread return at once, instead of after
        // up to a second.
        if (m_wake[1] >= 0) {
            const char stop = 0;
            [[maybe_unused]] const ssize_t n = write(m_wake[1], &stop, 1);
        }
        // Descriptors are closed only after the join, so the thread never polls a descriptor that
        // is already closed.
        m_receiver.join();
    }
    // Setting each descriptor to -1 after closing it makes a second Stop (for example, from the
    // destructor) do nothing.
    const auto closeOnce = [](int& fd) {
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    };
    closeOnce(m_socket);
    closeOnce(m_addressEvents);
    closeOnce(m_wake[0]);
    closeOnce(m_wake[1]);
}

void CServerSocket::RefreshOwnAddresses() {
    // The new list is built outside the lock, so other threads wait only for the final move. A
    // usable pinned address is counted as the PC's own as well.
    std::vector<std::u16string> own;
    for (const std::string& address : LocalAddresses()) {
        own.push_back(FromUtf8(address));
    }
    if (const PinnedAddress pin = ReadPinnedAddress(); pin.usable) {
        own.push_back(FromUtf8(pin.address));
    }
    std::lock_guard guard(m_ownLock);
    m_ownAddresses = std::move(own);
}

bool CServerSocket::IsOwnAddress(const std::u16string& address) {
    std::lock_guard guard(m_ownLock);
    for (const std::u16string& own : m_ownAddresses) {
        if (own == address) {
            return true;
        }
    }
    return false;
}

void CServerSocket::ReceiveThread() {
    for (;;) {
        pollfd waits[3] = {
            {m_wake[0], POLLIN, 0}, {m_socket, POLLIN, 0}, {m_addressEvents, POLLIN, 0}};
        const int ready = poll(waits, 3, kWaitMs);  // a negative descriptor is left out
        // The wake pipe is checked first, so a stop request ends the thread even when datagrams
        // are still waiting.
        if (ready > 0 && (waits[0].revents & POLLIN)) {
            return;
        }
        if (ready > 0 && (waits[2].revents & POLLIN)) {
            char news[8192];
            // All pending netlink notices are read before a single refresh, so a burst of address
            // changes costs one refresh.
            while (recv(m_addressEvents, news, sizeof news, 0) > 0) {
            }
            RefreshOwnAddresses();
        }
        // A timeout (0) or a poll error (for example, EINTR) simply starts the next round.
        if (ready <= 0 || !(waits[1].revents & POLLIN)) {
            continue;
        }
        SocketPacket packet = MakeSocketPacket();
        sockaddr_in sender{};
        socklen_t senderLength = sizeof(sender);
        // MSG_TRUNC gives the real length, so a datagram too long for the record is dropped
        // whole instead of being read in part.
        const ssize_t received = recvfrom(m_socket, packet.abData, sizeof(packet.abData), MSG_TRUNC,
                                          reinterpret_cast<sockaddr*>(&sender), &senderLength);
        if (received <= 0) {
            continue;
        }
        // For example, a 5000-byte datagram reports 5000, which is more than the 4096-byte buffer,
        // so it is dropped.
        if (received > static_cast<ssize_t>(sizeof(packet.abData))) {
            LogWarn("%s: a datagram of %zd bytes is too long, dropped.", "CServerSocket", received);
            continue;
        }
        LogDebug("UDP RECV %d bytes", static_cast<int>(received));
        packet.nLen = static_cast<uint32_t>(received);
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &sender.sin_addr, text, sizeof(text));
        CopyText(packet.szIP, FromUtf8(text).c_str());
        packet.nPort = ntohs(sender.sin_port);
        HandOver(packet);
    }
}

void CServerSocket::HandOver(const SocketPacket& packet) {
    // The sender's dotted address is compared with the own-address list, so looped-back copies of
    // the console's own sends never reach the sink.
    if (packet.nLen == 0 || IsOwnAddress(packet.szIP)) {
        return;  // the console's own datagram
    }
    LogInfo("RECV multicast %d bytes.", static_cast<int>(packet.nLen));
    if (m_sink) {
        // The sink gets the whole record, 4140 bytes, and not just nLen bytes.
        m_sink(&packet, sizeof(packet), kMsgDatagram);
    }
}

int CServerSocket::SendUdpMsg(int count, const std::u16string& address, uint16_t port,
                              const uint8_t* bytes) const {
    if (m_socket < 0 || bytes == nullptr || count <= 0) {
        return -1;
    }
    const std::string text = ToUtf8(address).substr(0, 15);
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(port);
    if (inet_pton(AF_INET, text.c_str(), &destination.sin_addr) != 1) {
        return -1;
    }
    const ssize_t sent = sendto(m_socket, bytes, static_cast<size_t>(count), 0,
                                reinterpret_cast<sockaddr*>(&destination), sizeof(destination));
    // A partial send counts as a failure just like an error (-1).
    if (sent != count) {
        return -1;
    }
    LogDebug("SendUdpMsg %s:%d, %d(%d) bytes", text.c_str(), port, static_cast<int>(sent), count);
    return 0;
}

int CServerSocket::SendMulticastMsg(int count, const std::u16string& group, uint16_t port,
                                    const uint8_t* bytes) {
    if (m_socket < 0 || bytes == nullptr || count <= 0) {
        return -1;
    }
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(port);
    const std::string text = ToUtf8(group);
    if (!ParseIPv4(text, &destination.sin_addr)) {
        return -1;
    }
    // The own addresses are read again first, so datagrams that come back from any address the PC
    // has right now are recognized as its own.
    RefreshOwnAddresses();
    // IP_MULTICAST_IF is a setting of the whole socket, so the lock keeps another scan from
    // switching the interface between this scan's setsockopt and sendto.
    std::lock_guard guard(m_scanLock);
    int sent = 0;
    for (const LocalInterface& out : ScanInterfaces()) {
        ip_mreqn via{};
        via.imr_ifindex = static_cast<int>(out.index);
        ParseIPv4(out.address, &via.imr_address);
        // The interface is chosen by both index and address; an interface that refuses this
        // setting is skipped and logged.
        if (setsockopt(m_socket, IPPROTO_IP, IP_MULTICAST_IF, &via, sizeof via) != 0) {
            LogWarn("%s: cannot send on %s: %s", "CServerSocket::SendMulticastMsg",
                    out.name.c_str(), std::strerror(errno));
            continue;
        }
        const ssize_t result =
            sendto(m_socket, bytes, static_cast<size_t>(count), 0,
                   reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
        if (result == count) {
            ++sent;
        }
        LogDebug("SendUdpMsg %s:%d, %d(%d) bytes on %s (%s)", text.c_str(), port,
                 static_cast<int>(result), count, out.name.c_str(), out.address.c_str());
    }
    // For example, with three interfaces where two fail, the one success still gives 0.
    return sent > 0 ? 0 : -1;
}

}  // namespace tovan
