// The device protocol as the controller runs it: the scan it sends, and the answers and reports
// it handles on its worker thread.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "database_control.h"
#include "device_ports.h"
#include "frame.h"
#include "helpers.h"
#include "log.h"
#include "msg_handle.h"
#include "server_socket.h"
#include "socket_packet.h"
#include "text.h"
#include "vigilatoria_control.h"

namespace tovan {

namespace {

constexpr char kOnSocketMsg[] = "CVigilatoriaControl::OnSocketMsg";

// The type a device reports, as the store keeps it: 2 indoor, 3 management, anything else door.
int32_t StoredType(const char16_t* reported) {
    switch (std::atoi(ToUtf8(reported).c_str())) {
        case 2:
            return kDeviceIndoor;
        case 3:
            return kDeviceManagement;
        default:
            return kDeviceDoor;
    }
}

std::u16string WithoutColons(const char16_t* mac) {
    std::u16string text;
    for (const char16_t* c = mac; *c != 0; ++c) {
        if (*c != u':') {
            text += *c;
        }
    }
    return text;
}

DeviceRecord ReportedDevice(const char16_t* type, const char16_t* ip, const char16_t* firmware,
                            const std::u16string& mac, const char16_t* name) {
    DeviceRecord record = MakeDeviceRecord();
    record.Type = StoredType(type);
    CopyText(record.IP, ip);
    CopyText(record.Firmware, firmware);
    CopyText(record.MAC, mac.c_str());
    CopyText(record.LocalName, name);
    return record;
}

// Whether a known device's new address may be taken from this datagram: only from the device at
// that address itself, in a message only holders of the keys can make. Anyone else could move a
// door, and its password with the next Unlock, to an address of their choosing.
bool MayMoveDevice(const DeviceRecord& stored, const DeviceRecord& reported, const char16_t* sender,
                   bool encrypted) {
    const std::u16string from = sender != nullptr ? sender : u"";
    if (std::u16string_view(stored.IP) == std::u16string_view(reported.IP) ||
        (encrypted && from == reported.IP)) {
        return true;
    }
    LogWarn(
        "%s: %s %s says device %s moved from %s to %s; ignored: only the device itself may "
        "say so, encrypted.",
        kOnSocketMsg, encrypted ? "an encrypted message" : "an unencrypted message from",
        ToUtf8(from).c_str(), ToUtf8(reported.MAC).c_str(), ToUtf8(stored.IP).c_str(),
        ToUtf8(reported.IP).c_str());
    return false;
}

// A device that answered or reported: updated when known (its operator-entered name, credentials
// and relays kept; its address only as MayMoveDevice allows), added otherwise, then marked online.
enum class Stored { kYes, kNotUsable, kWriteFailed };

Stored StoreReportedDevice(DeviceRecord record, bool defaultRelays, const char16_t* sender,
                           bool encrypted) {
    CDatabaseControl* store = CDatabaseControl::GetInstance();
    const std::u16string mac = record.MAC;
    if (mac.empty()) {
        // Without a MAC the device cannot be told apart: marking "it" online would mark all.
        LogWarn("%s: a device at %s reported no MAC; nothing changed.", kOnSocketMsg,
                ToUtf8(record.IP).c_str());
        return Stored::kNotUsable;
    }
    const int exists = store->MacExists(mac.c_str());
    if (exists < 0) {
        return Stored::kWriteFailed;  // the store's own line says why
    }
    bool written = false;
    if (exists != 0) {
        DeviceRecord stored = MakeDeviceRecord();
        if (store->GetDeviceByMac(mac.c_str(), &stored) != 0) {
            return Stored::kWriteFailed;
        }
        if (!MayMoveDevice(stored, record, sender, encrypted)) {
            CopyText(record.IP, stored.IP);
        }
        // Most reports tell what the store holds: writing it again would change the file for
        // nothing, and every window reading the list would read it all again.
        const bool same = stored.Type == record.Type &&
                          std::u16string_view(stored.Model) == record.Model &&
                          std::u16string_view(stored.IP) == record.IP &&
                          std::u16string_view(stored.Firmware) == record.Firmware;
        written = same || store->UpdateDeviceByMac(&record, 1) == 0;
    } else {
        written = store->AddDevice(&record, defaultRelays) == 0 &&
                  (defaultRelays || store->UpdateDeviceByMac(&record, 1) == 0);
    }
    if (!written || store->SetDeviceState(mac.c_str(), kDeviceOnline) != 0) {
        return Stored::kWriteFailed;
    }
    return Stored::kYes;
}

}  // namespace

int CVigilatoriaControl::SendDiscover() {
    CDatabaseControl::GetInstance()->ResetAllStates();
    DiscoverMsg msg;
    std::memset(&msg, 0, sizeof(msg));
    msg.nMsgSeq = 0;
    CopyText(msg.szProtocal, u"2.0");
    CopyText(msg.szExtension, u"-1");
    CopyText(msg.szFlag, u"5");
    SocketPacket packet = MakeSocketPacket();
    if (CMsgHandle::GetInstance()->BuildDiscoverPacket(&msg, &packet) != 0) {
        return -1;
    }
    // Out of every network card: a guard PC may have its devices behind a second one.
    return CServerSocket::GetInstance()->SendMulticastMsg(
        static_cast<int>(packet.nLen), FromUtf8(kDiscoverGroup), kDiscoverPort, packet.abData);
}

int CVigilatoriaControl::StoreReport(const DeviceReport& report, bool retried) {
    const Stored stored = StoreReportedDevice(report.record, report.defaultRelays,
                                              report.sender.c_str(), report.encrypted);
    if (stored == Stored::kWriteFailed) {
        // Kept, and stored when the store takes it; the operator hears of the first ones.
        if (!retried) {
            ++m_unstoredDevices;
        }
        Keep(report);
    } else if (stored == Stored::kYes && m_batchOpen) {
        m_batchReports.push_back(report);  // until its transaction is committed
    }
    return stored == Stored::kYes ? 0 : -1;
}

void CVigilatoriaControl::Keep(const DeviceReport& report) {
    const std::u16string mac = report.record.MAC;
    if (m_keptReports.size() >= kMostKeptDevices && m_keptReports.count(mac) == 0) {
        return;
    }
    m_keptReports[mac] = report;  // its newest word only
}

size_t CVigilatoriaControl::StoreKeptDevices() {
    if (m_keptReports.empty()) {
        return 0;
    }
    std::map<std::u16string, DeviceReport> kept;
    kept.swap(m_keptReports);
    size_t stored = 0;
    for (const auto& [mac, report] : kept) {
        stored += StoreReport(report, true) == 0 ? 1 : 0;
    }
    if (m_keptReports.empty()) {
        LogInfo("%s: %zu devices kept while the store could not be written are stored now.",
                "CVigilatoriaControl", stored);
        m_unstoredShown = false;  // a later fault is news again
    }
    return m_keptReports.size();
}

int CVigilatoriaControl::OnSocketMsg(const uint8_t* data, int32_t length) {
    if (data == nullptr || length < static_cast<int32_t>(sizeof(SocketPacket))) {
        return -1;
    }
    SocketPacket packet;
    std::memcpy(&packet, data, sizeof(packet));
    packet.szIP[15] = 0;
    const uint32_t received = std::min<uint32_t>(packet.nLen, kMaxDatagramBytes);
    FrameHeader header;
    if (!ReadFrameHeader(packet.abData, received, header)) {
        LogWarn("%s: %u bytes from %s are no frame; dropped.", kOnSocketMsg, received,
                ToUtf8(packet.szIP).c_str());
        return -1;
    }
    // The payload never reaches past what was received, whatever the header claims.
    const int payloadLength =
        static_cast<int>(std::min<uint32_t>(header.wPayloadLen, received - kFrameHeaderLen));
    const uint8_t* payload = packet.abData + kFrameHeaderLen;
    const uint16_t type = header.Type();
    const int mode = header.CipherMode();
    LogInfo("%s: (%s:%d)ID = 0x%X", kOnSocketMsg, ToUtf8(packet.szIP).c_str(),
            static_cast<int>(packet.nPort), type);

    CMsgHandle* messages = CMsgHandle::GetInstance();
    switch (type) {
        case kMsgDiscoverAck: {
            LogDebug("ParseDiscoverAckMsg %d", 115);
            DiscoverAckMsg ack;
            if (messages->ParseDiscoverAckMsg(payload, &ack, payloadLength, mode) != 0) {
                LogError("%s: ParseDiscoverAckMsg failed.", kOnSocketMsg);
                return -1;
            }
            const std::u16string mac = WithoutColons(ack.szMAC);
            return StoreReport(
                {ReportedDevice(ack.szType, ack.szIP, ack.szFW, mac, ack.szDeviceName), true,
                 packet.szIP, mode >= kCipherEncrypted});
        }
        case kMsgReportStatus: {
            ReportStatusMsg status;
            if (messages->ParseReportStatusMsg(payload, &status, payloadLength) != 0) {
                LogError("%s: ParseReportStatusMsg failed.", kOnSocketMsg);
                return -1;
            }
            // A status report names no device; the name stays empty for a new row.
            const std::u16string mac = WithoutColons(status.szMAC);
            // Status reports are always encrypted, with their own key.
            return StoreReport(
                {ReportedDevice(status.szType, status.szIP, status.szSWVer, mac, u""), false,
                 packet.szIP, true});
        }
        case kMsgReportConfig: {
            DeviceRecord sender = MakeDeviceRecord();
            CDatabaseControl::GetInstance()->GetDeviceByIp(packet.szIP, &sender);
            LogDebug("ParseReportConfigMsg %d", 98);
            ReportConfigMsg config;
            if (messages->ParseReportConfigMsg(payload, &config, sender.MAC, payloadLength, mode) !=
                0) {
                LogError("%s: ParseReportConfigMsg failed.", kOnSocketMsg);
                return -1;
            }
            return 0;
        }
        default:
            return 0;
    }
}

}  // namespace tovan
