// One simulated device: its identity and the datagrams it sends to the console. Immutable after
// construction, so any thread may read it; in practice only the network thread does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device_identity.h"
#include "device_keys.h"

namespace devsim {

// Threads: any; immutable after construction, so unguarded.
class SimulatedDevice {
public:
    SimulatedDevice(DeviceIdentity identity, const tovan::DeviceKeys& keys);

    const DeviceIdentity& Identity() const { return m_identity; }

    // answer: the reply to a Discover (msgSeq echoes its MsgSeq) rather than an unsolicited one.
    std::string DiscoverAckText(int32_t msgSeq, bool answer) const;
    std::string ReportStatusText() const;
    std::string ReportConfigText() const;

    // Whole datagrams, encrypted as the device's cipher mode asks; empty if encryption failed.
    std::vector<uint8_t> DiscoverAck(int32_t msgSeq, bool answer) const;
    std::vector<uint8_t> ReportStatus() const;
    std::vector<uint8_t> ReportConfig() const;

    // A DiscoverAck datagram of the given text, with this device's cipher mode and the console key.
    std::vector<uint8_t> DiscoverAckOf(const std::string& text) const;

    const tovan::AesKey& ConsoleKey() const { return m_consoleKey; }

private:
    DeviceIdentity m_identity;
    tovan::AesKey m_consoleKey;
    tovan::AesKey m_statusKey;
    tovan::AesKey m_deviceKey;  // made from the MAC, for ReportConfig
};

}  // namespace devsim
