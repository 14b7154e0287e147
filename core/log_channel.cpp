/*
 * Opens one UDP socket bound on the loopback address and sends each log record to the viewer port
 * as one datagram. CCommControl owns a single channel for the life of the process. Open must run
 * before Write sends anything, and Close swaps the handle out so that later writes fail with -1.
 */
#include "log_channel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "process.h"

namespace tovan {

namespace {

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

bool Bind(int fd, uint16_t port) {
    const sockaddr_in address = Loopback(port);
    return bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

}  // namespace

int CCommUdp::Open() {
    // Descriptor 0 is a valid socket on this system, so only a negative handle is a failure.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        EndProcess(kExitStartFailure);
    }
    bool privilegeRefused = false;
    for (unsigned port = kFirstPort; port <= kLastPort; ++port) {
        if (Bind(fd, static_cast<uint16_t>(port))) {
            m_socket.store(fd);
            return 0;
        }
        // errno is read right after each failed bind; ports that are merely in use do not enable
        // the fallback, so in that case the process ends.
        privilegeRefused = privilegeRefused || errno == EACCES || errno == EPERM;
    }
    // Port 0 lets the system choose any free port.
    if (privilegeRefused && Bind(fd, 0)) {
        m_socket.store(fd);
        return 0;
    }
    EndProcess(kExitStartFailure);
}

// The channel only sends; reads always return 0.
int CCommUdp::Read(void*, int) {
    return 0;
}

int CCommUdp::Write(const void* data, int count) {
    const int fd = m_socket.load();
    if (fd < 0 || data == nullptr || count <= 0) {
        return -1;
    }
    const sockaddr_in viewer = Loopback(kViewerPort);
    // MSG_DONTWAIT makes a full send buffer fail at once instead of blocking the logging thread;
    // MSG_NOSIGNAL keeps a send error from raising a signal.
    const ssize_t sent = sendto(fd, data, static_cast<size_t>(count), MSG_DONTWAIT | MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&viewer), sizeof(viewer));
    return sent == count ? count : -1;
}

int CCommUdp::Close() {
    // exchange hands the descriptor to one caller only, so repeated Close calls close it once and
    // later writes see -1.
    const int fd = m_socket.exchange(-1);
    if (fd >= 0) {
        close(fd);
    }
    return 0;
}

uint16_t CCommUdp::LocalPort() const {
    const int fd = m_socket.load();
    if (fd < 0) {
        return 0;
    }
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

CCommControl* CCommControl::GetInstance() {
    // Made on first use and kept for the life of the process: any thread may log until the end.
    static CCommControl* const instance = new CCommControl();
    return instance;
}

CCommControl::~CCommControl() {
    m_channel.Close();
}

}  // namespace tovan
