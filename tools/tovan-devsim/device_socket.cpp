/*
 * Wraps the single UDP socket that all simulated devices share, plus two helpers for addresses.
 * Open binds the discovery port on every local address and joins the discovery group on one
 * interface. Open must succeed before Receive or SendFrom is used. Receive reads one datagram
 * without blocking and uses IP_PKTINFO to report which address it was sent to. SendFrom uses the
 * same ancillary data in the other direction to pick each reply's source address, which is how one
 * socket answers for many devices.
 */
#include "device_socket.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace devsim {

DeviceSocket::~DeviceSocket() {
    // Also closes a descriptor left open by an Open that failed partway through.
    if (m_fd >= 0) {
        close(m_fd);
    }
}

bool DeviceSocket::Open(in_addr interfaceAddress, std::string& error) {
    m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    const int on = 1;
    // Lets a second simulator in the same namespace hear the group too.
    setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    // Needed so Receive can learn each datagram's destination. Unlike the reuse and buffer
    // options, a failure here ends Open.
    if (setsockopt(m_fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof(on)) != 0) {
        error = std::string("IP_PKTINFO: ") + std::strerror(errno);
        return false;
    }
    // Bursts of thousands of answers must not be dropped by our own queue.
    const int sendBuffer = 4 << 20;
    setsockopt(m_fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof(sendBuffer));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // Bound to INADDR_ANY rather than one address, so datagrams to the group and to every device
    // address arrive on this one socket.
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(kDiscoveryPort);
    if (bind(m_fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
        error =
            "cannot bind UDP port " + std::to_string(kDiscoveryPort) + ": " + std::strerror(errno);
        return false;
    }
    ip_mreq membership{};
    inet_pton(AF_INET, kDiscoveryGroup, &membership.imr_multiaddr);
    membership.imr_interface = interfaceAddress;
    if (setsockopt(m_fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof(membership)) != 0) {
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &interfaceAddress, text, sizeof(text));
        error = std::string("cannot join ") + kDiscoveryGroup + " on " + text + ": " +
                std::strerror(errno) + " (is there a multicast route?)";
        return false;
    }
    return true;
}

bool DeviceSocket::Receive(uint8_t* buffer, size_t capacity, ReceivedFrom& from, size_t& length) {
    iovec part{buffer, capacity};
    // Room for one in_pktinfo control message, aligned as cmsghdr requires.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr message{};
    message.msg_name = &from.sender;
    message.msg_namelen = sizeof(from.sender);
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    // MSG_TRUNC makes recvmsg return the datagram's full length even when it exceeds capacity, so
    // length greater than capacity shows the datagram was cut.
    const ssize_t received = recvmsg(m_fd, &message, MSG_DONTWAIT | MSG_TRUNC);
    if (received < 0) {
        return false;
    }
    length = static_cast<size_t>(received);
    // Preset so destination is defined even when no packet info is attached.
    from.destination.s_addr = htonl(INADDR_ANY);
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info;
            std::memcpy(&info, CMSG_DATA(c), sizeof(info));
            from.destination = info.ipi_addr;
        }
    }
    return true;
}

int DeviceSocket::SendFrom(in_addr source, const sockaddr_in& to, const uint8_t* data,
                           size_t length) {
    iovec part{const_cast<uint8_t*>(data), length};
    // Zeroed so the padding of the control buffer holds no stray bytes.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr message{};
    message.msg_name = const_cast<sockaddr_in*>(&to);
    message.msg_namelen = sizeof(to);
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_spec_dst = source;  // the source address; the kernel picks the interface
    std::memcpy(CMSG_DATA(c), &info, sizeof(info));
    for (;;) {
        // Blocking: a full send queue holds the burst back instead of losing answers.
        const ssize_t sent = sendmsg(m_fd, &message, MSG_NOSIGNAL);
        // A datagram is never sent in parts, so a short count is reported as EMSGSIZE.
        if (sent == static_cast<ssize_t>(length)) {
            return 0;
        }
        // Only interrupted sends are retried. Any other failure returns its errno.
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        return sent < 0 ? errno : EMSGSIZE;
    }
}

bool IsLocalAddress(in_addr address) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in probe{};
    probe.sin_family = AF_INET;
    probe.sin_addr = address;
    // Binds the probe socket to the address with port 0 and takes the result of bind as the
    // answer. The probe socket is closed at once.
    const bool local = bind(fd, reinterpret_cast<const sockaddr*>(&probe), sizeof(probe)) == 0;
    close(fd);
    return local;
}

sockaddr_in ConsoleAt(in_addr address) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = address;
    // The port is put in network order. The address is used as given, already in network order.
    to.sin_port = htons(kConsolePort);
    return to;
}

}  // namespace devsim
