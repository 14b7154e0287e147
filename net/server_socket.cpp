#include "server_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "database_control.h"
#include "helpers.h"
#include "log.h"
#include "message_box.h"
#include "process.h"
#include "socket_packet.h"
#include "text.h"

namespace tovan {

namespace {

constexpr int32_t kMsgDatagram = 0x20000;
constexpr int kWaitMs = 1000;
// Room for a burst of answers while the thread is busy: a whole site answers one scan at once.
constexpr int kReceiveBufferBytes = 8 << 20;

}  // namespace

std::u16string FindLocalAddress() {
    if (const char* forced = std::getenv("TOVAN_LOCAL_ADDRESS"); forced != nullptr && *forced) {
        return FromUtf8(forced);
    }
    char host[128] = {};
    if (gethostname(host, sizeof(host) - 1) != 0) {
        return {};
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) {
        return {};
    }
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text,
              sizeof(text));
    freeaddrinfo(found);
    return FromUtf8(text);
}

CServerSocket* CServerSocket::GetInstance() {
    static CServerSocket* const instance = new CServerSocket();
    return instance;
}

CServerSocket::~CServerSocket() {
    Stop();
}

int CServerSocket::Start(PacketSink sink, uint16_t port) {
    // Bound before anything else: a second copy of the program must fail here, before it could
    // turn the first copy's devices offline.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        LogError("%s: %s", "CServerSocket::Start", std::strerror(errno));
        ShowMessageBox(u"Creating UDP failed.", u"ERROR", kMbIconError);
        EndProcess(kExitStartFailure);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        LogError("%s: port %u: %s", "CServerSocket::Start", port, std::strerror(errno));
        close(fd);
        ShowMessageBox(u"UDP initialization failed.", u"ERROR", kMbIconError);
        EndProcess(kExitStartFailure);
    }
    // Privileged processes may go beyond the system's default limit; others get what it allows.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &kReceiveBufferBytes,
                   sizeof(kReceiveBufferBytes)) != 0) {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBufferBytes, sizeof(kReceiveBufferBytes));
    }

    CDatabaseControl::GetInstance()->ResetAllStates();

    m_localAddress = FindLocalAddress();
    if (m_localAddress.empty()) {
        LogWarn("%s: this computer's address is unknown; no datagram is taken for its own.",
                "CServerSocket::Start");
    }
    if (pipe2(m_wake, O_CLOEXEC) != 0) {
        m_wake[0] = m_wake[1] = -1;
    }
    m_socket = fd;
    m_sink = std::move(sink);
    m_receiver = std::thread(&CServerSocket::ReceiveThread, this);
    LogInfo("%s: UDP %u open, local address %s.", "CServerSocket::Start", port,
            ToUtf8(m_localAddress).c_str());
    return 0;
}

void CServerSocket::Stop() {
    if (m_receiver.joinable()) {
        if (m_wake[1] >= 0) {
            const char stop = 0;
            [[maybe_unused]] const ssize_t n = write(m_wake[1], &stop, 1);
        }
        m_receiver.join();
    }
    const auto closeOnce = [](int& fd) {
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    };
    closeOnce(m_socket);
    closeOnce(m_wake[0]);
    closeOnce(m_wake[1]);
}

void CServerSocket::ReceiveThread() {
    for (;;) {
        pollfd waits[2] = {{m_socket, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        const int ready = poll(waits, m_wake[0] >= 0 ? 2 : 1, kWaitMs);
        if (ready > 0 && (waits[1].revents & POLLIN)) {
            return;
        }
        if (ready <= 0 || !(waits[0].revents & POLLIN)) {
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

void CServerSocket::HandOver(const SocketPacket& packet) const {
    if (CompareText(packet.szIP, m_localAddress.c_str()) == 0 || packet.nLen == 0) {
        return;  // the console's own datagram
    }
    LogInfo("RECV multicast %d bytes.", static_cast<int>(packet.nLen));
    if (m_sink) {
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
    if (sent != count) {
        return -1;
    }
    LogDebug("SendUdpMsg %s:%d, %d(%d) bytes", text.c_str(), port, static_cast<int>(sent), count);
    return 0;
}

}  // namespace tovan
