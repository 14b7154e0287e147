// The PC's own IPv4 addresses as the kernel knows them at the moment of asking, and the address
// it would send from to reach a given host. Nothing is cached: interfaces come and go.
// Threads: any; no shared state.
#pragma once

#include <netinet/in.h>

#include <string>
#include <vector>

namespace tovan {

struct LocalInterface {
    std::string name;     // "eth0"
    std::string address;  // dotted IPv4
    unsigned index = 0;   // the kernel's interface number
    bool loopback = false;
    bool multicast = false;
};

// Every IPv4 address of an interface that is up, loopback included, in the kernel's order.
std::vector<LocalInterface> ListLocalInterfaces();

// The dotted addresses of ListLocalInterfaces.
std::vector<std::string> LocalAddresses();

bool IsLocalAddress(const std::string& address);

// The interfaces a multicast scan goes out on: every one that is up, multicast-capable and not
// loopback; loopback alone when there is no other.
std::vector<LocalInterface> ScanInterfaces();

// The local address the kernel picks to reach the host (a connected UDP socket; nothing is
// sent). Empty when the host is not a dotted IPv4 address or has no route.
std::string RouteSourceTo(const std::string& host);

// The one address that stands for this PC in texts and logs: that of the default route's
// interface, else the first non-loopback address, else 127.0.0.1.
std::string PrimaryAddress();

// Whether the text is a dotted IPv4 address ("a.b.c.d", each 0-255).
bool ParseIPv4(const std::string& text, in_addr* address);

}  // namespace tovan
