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

// A device that answered or reported: updated when known (its operator-entered name, credentials
// and relays kept), added otherwise, then marked online.
int StoreReportedDevice(const DeviceRecord& record, bool defaultRelays) {
    CDatabaseControl* store = CDatabaseControl::GetInstance();
    const std::u16string mac = record.MAC;
    if (mac.empty()) {
        // Without a MAC the device cannot be told apart: marking "it" online would mark all.
        LogWarn("%s: a device at %s reported no MAC; nothing changed.", kOnSocketMsg,
                ToUtf8(record.IP).c_str());
        return -1;
    }
    if (store->MacExists(mac.c_str()) != 0) {
        store->UpdateDeviceByMac(&record, 1);
    } else {
        if (store->AddDevice(&record, defaultRelays) != 0) {
            return 0;
        }
        if (!defaultRelays) {
            store->UpdateDeviceByMac(&record, 1);
        }
    }
    store->SetDeviceState(mac.c_str(), kDeviceOnline);
    return 0;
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
            return StoreReportedDevice(
                ReportedDevice(ack.szType, ack.szIP, ack.szFW, mac, ack.szDeviceName), true);
        }
        case kMsgReportStatus: {
            ReportStatusMsg status;
            if (messages->ParseReportStatusMsg(payload, &status, payloadLength) != 0) {
                LogError("%s: ParseReportStatusMsg failed.", kOnSocketMsg);
                return -1;
            }
            // A status report names no device; the name stays empty for a new row.
            const std::u16string mac = WithoutColons(status.szMAC);
            return StoreReportedDevice(
                ReportedDevice(status.szType, status.szIP, status.szSWVer, mac, u""), false);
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
