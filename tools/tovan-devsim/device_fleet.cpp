/*
 * Sends each simulated device's datagrams through the one shared socket and keeps the tallies in
 * m_counters. Each public Send method asks a device to build its datagram and hands it to Send.
 * Send counts a failure when the datagram is empty or the socket refuses it. The kind's own
 * counter goes up only after Send succeeds. The constructor builds an address-to-index map once,
 * so Find can turn an address into a device. Status and config reports go to the fleet's console
 * address, while acks and malformed datagrams go to an address the caller gives.
 */
#include "device_fleet.h"

#include <arpa/inet.h>

#include <cstring>

#include "output.h"

namespace devsim {

namespace {

// Enough lines to see what went wrong without drowning a burst of thousands in them.
bool WorthLogging(uint64_t failures) {
    // Logs the first 20 failures and after that only every thousandth: failures 21 to 999 stay
    // silent, while 1000 and 2000 are written.
    return failures <= 20 || failures % 1000 == 0;
}

std::string Dotted(in_addr address) {
    // Starts empty, so the result is an empty string if inet_ntop writes nothing.
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &address, text, sizeof(text));
    return text;
}

}  // namespace

DeviceFleet::DeviceFleet(std::vector<SimulatedDevice> devices, DeviceSocket& socket,
                         const tovan::DeviceKeys& keys, in_addr console, uint64_t seed)
    : m_devices(std::move(devices)),
      m_socket(socket),
      m_keys(keys),
      m_console(console),
      m_random(seed) {
    // Keyed by the raw network-order s_addr. If two devices share an address, emplace keeps the
    // first index.
    m_byAddress.reserve(m_devices.size());
    for (size_t i = 0; i < m_devices.size(); ++i) {
        m_byAddress.emplace(m_devices[i].Identity().address.s_addr, i);
    }
}

size_t DeviceFleet::Find(in_addr address) const {
    const auto found = m_byAddress.find(address.s_addr);
    // Size() is the not-found marker, so callers must compare the result with Size() before
    // indexing.
    return found == m_byAddress.end() ? m_devices.size() : found->second;
}

bool DeviceFleet::Send(size_t device, in_addr to, const std::vector<uint8_t>& datagram,
                       const char* what) {
    const DeviceIdentity& identity = m_devices[device].Identity();
    // An empty datagram means the device could not build it. It counts as a failure and is logged
    // every time, unlike socket errors, whose logging is thinned out.
    if (datagram.empty()) {
        ++m_counters.failed;
        WarnLine("%s of %s could not be built", what, identity.ip.c_str());
        return false;
    }
    const int error =
        m_socket.SendFrom(identity.address, ConsoleAt(to), datagram.data(), datagram.size());
    if (error != 0) {
        ++m_counters.failed;
        if (WorthLogging(m_counters.failed)) {
            WarnLine("%s from %s to %s:%u failed: %s (%llu failures)", what, identity.ip.c_str(),
                     Dotted(to).c_str(), kConsolePort, std::strerror(error),
                     static_cast<unsigned long long>(m_counters.failed));
        }
        return false;
    }
    return true;
}

bool DeviceFleet::SendAck(size_t device, in_addr to, int32_t msgSeq, bool answer) {
    if (!Send(device, to, m_devices[device].DiscoverAck(msgSeq, answer), "DiscoverAck")) {
        return false;
    }
    ++m_counters.acks;
    return true;
}

bool DeviceFleet::SendStatus(size_t device) {
    if (!Send(device, m_console, m_devices[device].ReportStatus(), "ReportStatus")) {
        return false;
    }
    ++m_counters.status;
    return true;
}

bool DeviceFleet::SendConfig(size_t device) {
    if (!Send(device, m_console, m_devices[device].ReportConfig(), "ReportConfig")) {
        return false;
    }
    ++m_counters.config;
    return true;
}

bool DeviceFleet::SendMalformed(MalformedKind kind, in_addr to) {
    // Malformed datagrams always go out as device 0 and are built with the fleet's keys and its
    // seeded generator.
    if (!Send(0, to, BuildMalformed(kind, m_devices[0], m_keys, m_random), "malformed datagram")) {
        return false;
    }
    ++m_counters.malformed;
    return true;
}

}  // namespace devsim
