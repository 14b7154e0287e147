/*
 * Finds this PC's IPv4 interfaces and addresses from getifaddrs, the kernel routing table and the
 * routing choice of a connected UDP socket. ListLocalInterfaces is the base that LocalAddresses,
 * IsLocalAddress, ScanInterfaces and PrimaryAddress each filter. RouteSourceTo asks the kernel
 * which local address it would send from to a host. PrimaryAddress falls back from the default
 * route's interface to any non-loopback address, then to 127.0.0.1.
 */
#include "local_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace tovan {

namespace {

// The interface that carries the default route, from the kernel's routing table; empty when
// there is none (a PC on an isolated network).
std::string DefaultRouteInterface() {
    std::ifstream table("/proc/net/route");
    std::string line;
    // The first line names the columns; an unreadable file yields no lines and so an empty result.
    std::getline(table, line);  // the column names
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway, flags, refs, use, metric, mask;
        // A destination and a mask of all zeros in the table's hexadecimal columns mark the
        // default route, and the first such row wins.
        if (fields >> name >> destination >> gateway >> flags >> refs >> use >> metric >> mask &&
            destination == "00000000" && mask == "00000000") {
            return name;
        }
    }
    return {};
}

}  // namespace

bool ParseIPv4(const std::string& text, in_addr* address) {
    in_addr parsed{};
    // inet_pton accepts only four dotted decimal parts, and 15 characters is the longest such
    // text.
    if (text.empty() || text.size() > 15 || inet_pton(AF_INET, text.c_str(), &parsed) != 1) {
        return false;
    }
    if (address != nullptr) {
        *address = parsed;
    }
    return true;
}

std::vector<LocalInterface> ListLocalInterfaces() {
    std::vector<LocalInterface> found;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return found;
    }
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // Only interfaces that are up and carry an IPv4 address are kept. One interface with two
        // addresses gives two entries.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
            (entry->ifa_flags & IFF_UP) == 0) {
            continue;
        }
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, text,
                  sizeof text);
        LocalInterface local;
        local.name = entry->ifa_name != nullptr ? entry->ifa_name : "";
        local.address = text;
        // if_nametoindex gives 0 for a name it does not know.
        local.index = if_nametoindex(local.name.c_str());
        local.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
        local.multicast = (entry->ifa_flags & IFF_MULTICAST) != 0;
        found.push_back(std::move(local));
    }
    freeifaddrs(list);
    return found;
}

std::vector<std::string> LocalAddresses() {
    std::vector<std::string> addresses;
    for (const LocalInterface& local : ListLocalInterfaces()) {
        addresses.push_back(local.address);
    }
    return addresses;
}

bool IsLocalAddress(const std::string& address) {
    const std::vector<std::string> own = LocalAddresses();
    return std::find(own.begin(), own.end(), address) != own.end();
}

std::vector<LocalInterface> ScanInterfaces() {
    std::vector<LocalInterface> chosen;
    std::vector<LocalInterface> loopback;
    for (LocalInterface& local : ListLocalInterfaces()) {
        // One send per interface: a second address on the same card would repeat the scan.
        const auto same = [&local](const LocalInterface& other) {
            return other.index == local.index;
        };
        if (local.loopback) {
            if (std::none_of(loopback.begin(), loopback.end(), same)) {
                loopback.push_back(std::move(local));
            }
        } else if (local.multicast && std::none_of(chosen.begin(), chosen.end(), same)) {
            chosen.push_back(std::move(local));
        }
    }
    // Loopback interfaces are used only when no multicast-capable non-loopback interface is up.
    // Non-loopback interfaces without multicast are never chosen.
    return chosen.empty() ? loopback : chosen;
}

std::string RouteSourceTo(const std::string& host) {
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(9);  // any port: a UDP connect only asks the routing table
    if (!ParseIPv4(host, &destination.sin_addr)) {
        return {};
    }
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return {};
    }
    sockaddr_in source{};
    socklen_t length = sizeof source;
    const bool routed =
        connect(fd, reinterpret_cast<const sockaddr*>(&destination), sizeof destination) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&source), &length) == 0;
    close(fd);
    char text[INET_ADDRSTRLEN] = {};
    if (!routed || source.sin_addr.s_addr == htonl(INADDR_ANY) ||
        inet_ntop(AF_INET, &source.sin_addr, text, sizeof text) == nullptr) {
        return {};
    }
    return text;
}

std::string PrimaryAddress() {
    const std::vector<LocalInterface> all = ListLocalInterfaces();
    const std::string routed = DefaultRouteInterface();
    for (const LocalInterface& local : all) {
        // The first address of the default route's interface, in getifaddrs order, is taken.
        if (!routed.empty() && local.name == routed) {
            return local.address;
        }
    }
    for (const LocalInterface& local : all) {
        if (!local.loopback) {
            return local.address;
        }
    }
    return "127.0.0.1";
}

}  // namespace tovan
