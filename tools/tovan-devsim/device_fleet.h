// The simulated devices as a whole: finds them by address, sends what they send through the
// shared socket and counts it. Used by the network thread only; nothing in it is locked.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "device_keys.h"
#include "device_socket.h"
#include "malformed.h"
#include "simulated_device.h"

namespace devsim {

struct Counters {
    uint64_t discovers = 0;
    uint64_t acks = 0;
    uint64_t status = 0;
    uint64_t config = 0;
    uint64_t malformed = 0;
    uint64_t ignored = 0;  // datagrams on the discovery port that were not a Discover
    uint64_t failed = 0;   // sends the system refused
};

// Threads: the network thread only; unguarded.
class DeviceFleet {
public:
    DeviceFleet(std::vector<SimulatedDevice> devices, DeviceSocket& socket,
                const tovan::DeviceKeys& keys, in_addr console, uint64_t seed);

    size_t Size() const { return m_devices.size(); }
    const SimulatedDevice& Device(size_t index) const { return m_devices[index]; }
    // Index of the device at that address; Size() when there is none.
    size_t Find(in_addr address) const;

    // Where reports go: the given console until a Discover arrives, then the Discover's sender.
    in_addr Console() const { return m_console; }
    void SetConsole(in_addr console) { m_console = console; }

    std::mt19937_64& Random() { return m_random; }
    Counters& Count() { return m_counters; }

    bool SendAck(size_t device, in_addr to, int32_t msgSeq, bool answer);
    bool SendStatus(size_t device);
    bool SendConfig(size_t device);
    // From the first device; true when sent.
    bool SendMalformed(MalformedKind kind, in_addr to);

private:
    bool Send(size_t device, in_addr to, const std::vector<uint8_t>& datagram, const char* what);

    std::vector<SimulatedDevice> m_devices;
    std::unordered_map<uint32_t, size_t> m_byAddress;
    DeviceSocket& m_socket;
    const tovan::DeviceKeys& m_keys;
    in_addr m_console;
    std::mt19937_64 m_random;
    Counters m_counters;
};

}  // namespace devsim
