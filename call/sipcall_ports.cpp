#include "sipcall_ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

namespace tovan::sipcall {

namespace {

constexpr int kFirst = 20000;
constexpr int kPairs = 5000;  // 20000..29998

// Successive calls start at successive pairs, so a port just given out is not handed out again
// before the media engine had the chance to bind it.
std::atomic<unsigned> g_next_pair{0};

bool CanBind(const in_addr& address, int port, int type = SOCK_DGRAM) {
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    if (type == SOCK_STREAM) {
        const int on = 1;  // as a listener does; a closed connection's TIME_WAIT is no obstacle
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr = address;
    where.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0;
    close(fd);
    return ok;
}

}  // namespace

bool CanListen(const std::string& address, int port) {
    in_addr own{};
    return inet_pton(AF_INET, address.c_str(), &own) == 1 && CanBind(own, port, SOCK_DGRAM) &&
           CanBind(own, port, SOCK_STREAM);
}

int PickMediaPort() {
    in_addr own{};
    own.s_addr = htonl(INADDR_ANY);
    const int start = static_cast<int>(g_next_pair.fetch_add(1) % kPairs);
    for (int i = 0; i < kPairs; ++i) {
        const int port = kFirst + 2 * ((start + i) % kPairs);
        if (CanBind(own, port) && CanBind(own, port + 1)) {
            g_next_pair = static_cast<unsigned>((start + i + 1) % kPairs);
            return port;
        }
    }
    return -1;
}

}  // namespace tovan::sipcall
