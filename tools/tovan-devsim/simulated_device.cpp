#include "simulated_device.h"

#include <arpa/inet.h>

#include <cstdio>

#include "aes_cipher.h"
#include "frame.h"
#include "message_text.h"

namespace devsim {

namespace {

constexpr char kProtocol[] = "2.0";

std::vector<uint8_t> Encrypted(const std::string& text, const tovan::AesKey& key,
                               uint16_t typeWord) {
    const std::vector<uint8_t> payload = tovan::AesEncrypt(text, key);
    return payload.empty() ? payload : MakeDatagram(typeWord, payload);
}

// Loopback devices sit in 127/8; anywhere else a /24 is the usual site network.
std::string Netmask(in_addr address) {
    return (ntohl(address.s_addr) >> 24) == 127 ? "255.0.0.0" : "255.255.255.0";
}

std::string Gateway(in_addr address) {
    const uint32_t host = ntohl(address.s_addr);
    char text[INET_ADDRSTRLEN];
    std::snprintf(text, sizeof(text), "%u.%u.%u.1", host >> 24, (host >> 16) & 0xFF,
                  (host >> 8) & 0xFF);
    return text;
}

}  // namespace

SimulatedDevice::SimulatedDevice(DeviceIdentity identity, const tovan::DeviceKeys& keys)
    : m_identity(std::move(identity)),
      m_consoleKey(keys.ConsoleKey()),
      m_statusKey(keys.StatusKey()),
      m_deviceKey(keys.Derive(BareMac(m_identity.mac))) {}

std::string SimulatedDevice::DiscoverAckText(int32_t msgSeq, bool answer) const {
    const DeviceIdentity& d = m_identity;
    return MessageText()
        .Element("Type", "DiscoverAck")
        .Element("Protocal", kProtocol)
        .OpenParams()
        .Element("Type", DeviceTypeWire(d.type))
        .Element("DeviceID", d.deviceId)
        .Element("Extension", d.extension)
        .Element("IP", d.ip)
        .Element("FW", d.firmware)
        .Element("DeviceName", d.name)
        .Element("RTSP", "rtsp://" + d.ip + "/live/ch00")
        .Element("Flag", "5")
        .Element("DiscoverMethod", answer ? "Multicast" : "Report")
        .Element("DeviceCode", d.model)
        .Element("MAC", d.mac)
        .Number("MsgSeq", msgSeq)
        .CloseParams()
        .Finish();
}

std::string SimulatedDevice::ReportStatusText() const {
    const DeviceIdentity& d = m_identity;
    const std::string gateway = Gateway(d.address);
    return MessageText()
        .Element("Type", "ReportStatus")
        .Element("Protocal", kProtocol)
        .OpenParams()
        .Element("DeviceID", d.deviceId)
        .Element("Extension", d.extension)
        .Element("Type", DeviceTypeWire(d.type))
        .Element("IP", d.ip)
        .Element("SM", Netmask(d.address))
        .Element("GW", gateway)
        .Element("DNS1", gateway)
        .Element("DNS2", "0.0.0.0")
        .Element("MAC", d.mac)
        .Element("Status", "Idle")
        .Element("SWVer", d.firmware)
        .Element("HWVer", d.hardware)
        .Element("DownloadServer", "")
        .Element("UploadServer", "")
        .CloseParams()
        .Finish();
}

std::string SimulatedDevice::ReportConfigText() const {
    const DeviceIdentity& d = m_identity;
    return MessageText()
        .Element("Type", "ReportConfig")
        .Element("Protocal", kProtocol)
        .OpenParams()
        .Element("Item", "SIP.Account1.Enable=1")
        .Element("Item", "SIP.Account1.UserName=" + d.extension)
        .Element("Item", "Network.IP=" + d.ip)
        .Element("Item", "Device.Name=" + d.name)
        .Element("Item", "RTSP.Enable=1")
        .CloseParams()
        .Finish();
}

std::vector<uint8_t> SimulatedDevice::DiscoverAckOf(const std::string& text) const {
    const uint16_t typeWord = tovan::MakeTypeWord(tovan::kMsgDiscoverAck, m_identity.mode);
    if (m_identity.mode >= tovan::kCipherEncrypted) {
        return Encrypted(text, m_consoleKey, typeWord);
    }
    return MakeDatagram(typeWord, PlainPayload(text));
}

std::vector<uint8_t> SimulatedDevice::DiscoverAck(int32_t msgSeq, bool answer) const {
    return DiscoverAckOf(DiscoverAckText(msgSeq, answer));
}

std::vector<uint8_t> SimulatedDevice::ReportStatus() const {
    // The console always decrypts a status report with the status key, whatever the mode says.
    return Encrypted(ReportStatusText(), m_statusKey,
                     tovan::MakeTypeWord(tovan::kMsgReportStatus, tovan::kCipherEncrypted));
}

std::vector<uint8_t> SimulatedDevice::ReportConfig() const {
    const uint16_t typeWord = tovan::MakeTypeWord(tovan::kMsgReportConfig, m_identity.mode);
    if (m_identity.mode == tovan::kCipherEncrypted) {
        return Encrypted(ReportConfigText(), m_deviceKey, typeWord);
    }
    return MakeDatagram(typeWord, PlainPayload(ReportConfigText()));
}

}  // namespace devsim
