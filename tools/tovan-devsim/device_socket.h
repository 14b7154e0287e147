// The one UDP socket every simulated device shares: bound to the discovery port on all addresses
// and a member of the discovery group; each datagram leaves from its own device's address, so
// thousands of devices need no socket each. Used by the network thread only.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "device_ports.h"

namespace devsim {

using tovan::kConsolePort;
inline constexpr uint16_t kDiscoveryPort = tovan::kDiscoverPort;
inline constexpr const char* kDiscoveryGroup = tovan::kDiscoverGroup;

struct ReceivedFrom {
    sockaddr_in sender{};
    in_addr destination{};  // the address the datagram was sent to (the group, or a device)
};

// Threads: the network thread only; unguarded (each datagram goes whole).
class DeviceSocket {
public:
    DeviceSocket() = default;
    ~DeviceSocket();
    DeviceSocket(const DeviceSocket&) = delete;
    DeviceSocket& operator=(const DeviceSocket&) = delete;

    // Binds and joins the group on the interface with that address; false with the reason.
    bool Open(in_addr interfaceAddress, std::string& error);
    int Fd() const { return m_fd; }

    // One waiting datagram and its full length (more than capacity when it was cut); false when
    // none is waiting or the socket reported an error (which reading clears).
    bool Receive(uint8_t* buffer, size_t capacity, ReceivedFrom& from, size_t& length);

    // Sends one datagram from a local address; 0, or the errno of the failure.
    int SendFrom(in_addr source, const sockaddr_in& to, const uint8_t* data, size_t length);

private:
    int m_fd = -1;
};

// Whether the address belongs to this host (so a device can send from it).
bool IsLocalAddress(in_addr address);

// The console's port at an address.
sockaddr_in ConsoleAt(in_addr address);

}  // namespace devsim
