// The device protocol as the controller runs it: the scan it sends, and the answers and reports
// it handles on its worker thread.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "device_ports.h"
#include "frame.h"
#include "helpers.h"
#include "log.h"
#include "message_box.h"
#include "msg_handle.h"
#include "server_socket.h"
#include "socket_packet.h"
#include "store.h"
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
                            const std::u16string& mac, const char16_t* name,
                            const char16_t* extension) {
    DeviceRecord record = MakeDeviceRecord();
    record.Type = StoredType(type);
    CopyText(record.IP, ip);
    CopyText(record.Firmware, firmware);
    CopyText(record.MAC, mac.c_str());
    CopyText(record.LocalName, name);
    // "-1" is the scan's "any extension": a device that sends it back has none to tell.
    if (std::u16string_view(extension) != u"-1") {
        CopyText(record.Extension, extension);
    }
    return record;
}

// A device that answered or reported: updated when known (its operator-entered name, credentials
// and relays kept), added otherwise, then marked online. A known device that reports another
// address is not touched: *storedIp gets the address it has, for the claim that decides.
enum class Stored { kYes, kAdded, kNotUsable, kWriteFailed, kElsewhere, kNotAdded };

// mayAdd: whether a device not stored yet may be added from this report.
Stored StoreReportedDevice(DeviceRecord record, bool defaultRelays, bool mayAdd,
                           std::u16string* storedIp) {
    Store& store = ProgramStore();
    const std::u16string mac = record.MAC;
    if (mac.empty()) {
        // Without a MAC the device cannot be told apart: marking "it" online would mark all.
        LogWarn("%s: a device at %s reported no MAC; nothing changed.", kOnSocketMsg,
                ToUtf8(record.IP).c_str());
        return Stored::kNotUsable;
    }
    DeviceRecord stored = MakeDeviceRecord();
    const int exists = store.FindScannedDevice(mac.c_str(), &stored);
    if (exists < 0) {
        return Stored::kWriteFailed;  // the store's own line says why
    }
    bool written = false;
    if (exists != 0) {
        if (record.IP[0] == 0) {
            CopyText(record.IP, stored.IP);  // a report that names no address moves nothing
        } else if (std::u16string_view(stored.IP) != std::u16string_view(record.IP)) {
            *storedIp = stored.IP;
            return Stored::kElsewhere;
        }
        if (record.Extension[0] == 0) {
            CopyText(record.Extension, stored.Extension);  // nor does one that names no extension
        }
        // Most reports tell what the store holds: writing it again would change the file for
        // nothing, and every window reading the list would read it all again.
        const bool same = stored.Type == record.Type &&
                          std::u16string_view(stored.Model) == record.Model &&
                          std::u16string_view(stored.IP) == record.IP &&
                          std::u16string_view(stored.Firmware) == record.Firmware &&
                          std::u16string_view(stored.Extension) == record.Extension;
        written = same || store.UpdateDeviceByMac(&record, 1) == 0;
    } else if (!mayAdd) {
        return Stored::kNotAdded;
    } else {
        written = store.AddDevice(&record, defaultRelays) == 0 &&
                  (defaultRelays || store.UpdateDeviceByMac(&record, 1) == 0);
    }
    if (!written || store.SetDeviceState(mac.c_str(), kDeviceOnline) != 0) {
        return Stored::kWriteFailed;
    }
    return exists != 0 ? Stored::kYes : Stored::kAdded;
}

// The scan's Discover, as every device expects it.
int BuildDiscover(SocketPacket* packet) {
    DiscoverMsg msg;
    std::memset(&msg, 0, sizeof(msg));
    msg.nMsgSeq = 0;
    CopyText(msg.szProtocal, u"2.0");
    CopyText(msg.szExtension, u"-1");
    CopyText(msg.szFlag, u"5");
    return CMsgHandle::GetInstance()->BuildDiscoverPacket(&msg, packet);
}

}  // namespace

void CVigilatoriaControl::AwaitScanAnswers() {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    m_scanAnswersUntilMs = (now + kScanAnswerWindow).count();
    ++m_scanNumber;
}

void CVigilatoriaControl::EndScanIfDue() {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    if (m_scanEndPending.load() && now.count() > m_scanAnswersUntilMs.load() &&
        m_scanEndPending.exchange(false)) {
        LogInfo("%s: the scan's time for answers is over.", "CVigilatoriaControl");
        ProgramStore().EndScan();
    }
}

bool CVigilatoriaControl::MayAddDevice(const DeviceReport& report, bool retried) {
    if (retried) {
        return true;  // it was allowed when it came
    }
    if (m_countedScan != m_scanNumber.load()) {
        m_countedScan = m_scanNumber.load();
        m_addedBySource.clear();
    }
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    // A DiscoverAck answers the scan; reports and answers outside its time add nothing.
    const bool answer = report.defaultRelays && now.count() <= m_scanAnswersUntilMs.load();
    if (answer && m_addedBySource[report.sender] < kNewDevicesPerSource) {
        return true;
    }
    ++m_unsolicited;
    // Logged the first time, then as a count now and then: a flood cannot fill the log.
    if (m_unsolicitedLogged == 0 || m_unsolicited >= 2 * m_unsolicitedLogged) {
        LogWarn(
            "%s: %s names device %s, which this console did not ask for%s; not added (%llu "
            "such messages so far).",
            kOnSocketMsg, ToUtf8(report.sender).c_str(), ToUtf8(report.record.MAC).c_str(),
            answer ? " from that address again" : "",
            static_cast<unsigned long long>(m_unsolicited));
        m_unsolicitedLogged = m_unsolicited;
    }
    return false;
}

int CVigilatoriaControl::SendDiscover() {
    AwaitScanAnswers();
    ProgramStore().BeginScan();
    m_scanEndPending = true;
    SocketPacket packet = MakeSocketPacket();
    if (BuildDiscover(&packet) != 0) {
        return -1;
    }
    // Out of every network card: a guard PC may have its devices behind a second one.
    return CServerSocket::GetInstance()->SendMulticastMsg(
        static_cast<int>(packet.nLen), FromUtf8(kDiscoverGroup), kDiscoverPort, packet.abData);
}

int CVigilatoriaControl::StoreReport(const DeviceReport& report, bool retried) {
    // An answer to the question where a device is: it decides the claim, and is not stored.
    if (m_claims.Answer(report.record.MAC, report.sender)) {
        return 0;
    }
    std::u16string storedIp;
    const bool mayAdd = MayAddDevice(report, retried);
    const Stored stored =
        StoreReportedDevice(report.record, report.defaultRelays, mayAdd, &storedIp);
    if (stored == Stored::kElsewhere) {
        OpenAddressClaim(report, storedIp);
        return 0;
    }
    if (stored == Stored::kWriteFailed) {
        // Kept, and stored when the store takes it; the operator hears of the first ones.
        if (!retried) {
            ++m_unstoredDevices;
        }
        Keep(report);
    } else if ((stored == Stored::kYes || stored == Stored::kAdded) && m_batchOpen) {
        m_batchReports.push_back(report);  // until its transaction is committed
    }
    if (stored == Stored::kAdded && !retried) {
        ++m_addedBySource[report.sender];
    }
    return stored == Stored::kYes || stored == Stored::kAdded || stored == Stored::kNotAdded ? 0
                                                                                             : -1;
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

void CVigilatoriaControl::OpenAddressClaim(const DeviceReport& report,
                                           const std::u16string& storedIp) {
    const std::u16string newIp = report.record.IP;
    if (!m_claims.Open(report.record.MAC, storedIp, newIp, AddressClaims::Clock::now())) {
        return;
    }
    LogWarn("%s: %s %s says device %s moved from %s to %s; both addresses are asked first.",
            kOnSocketMsg, report.encrypted ? "an encrypted message from" : "a message from",
            ToUtf8(report.sender).c_str(), ToUtf8(report.record.MAC).c_str(),
            ToUtf8(storedIp).c_str(), ToUtf8(newIp).c_str());
    for (const std::u16string& address : {storedIp, newIp}) {
        SendProbe(address);
    }
}

int CVigilatoriaControl::SendProbe(const std::u16string& address) {
    if (!IsValidIPv4(address)) {
        return -1;
    }
    SocketPacket packet = MakeSocketPacket();
    if (BuildDiscover(&packet) != 0) {
        return -1;
    }
    // A Discover to one address is answered by the device there alone.
    return CServerSocket::GetInstance()->SendUdpMsg(static_cast<int>(packet.nLen), address,
                                                    kDiscoverPort, packet.abData);
}

void CVigilatoriaControl::DecideAddressClaims(AddressClaims::Clock::time_point now) {
    for (const AddressClaims::Claim& claim : m_claims.Due(now)) {
        const std::string mac = ToUtf8(claim.mac);
        const std::string from = ToUtf8(claim.oldIp);
        const std::string to = ToUtf8(claim.newIp);
        switch (claim.outcome) {
            case AddressClaims::Outcome::kKept:
                LogWarn("%s: device %s still answers at %s; the report of %s is not believed.",
                        "CVigilatoriaControl", mac.c_str(), from.c_str(), to.c_str());
                break;
            case AddressClaims::Outcome::kUnconfirmed:
                LogWarn("%s: neither %s nor %s answered as device %s; it stays at %s.",
                        "CVigilatoriaControl", from.c_str(), to.c_str(), mac.c_str(), from.c_str());
                break;
            case AddressClaims::Outcome::kTwoHosts:
                WarnTwoHosts(claim);
                break;
            case AddressClaims::Outcome::kMoved:
                MoveDevice(claim);
                break;
        }
    }
}

void CVigilatoriaControl::WarnTwoHosts(const AddressClaims::Claim& claim) {
    LogError("%s: two hosts answer as device %s: %s and %s; it stays at %s.", "CVigilatoriaControl",
             ToUtf8(claim.mac).c_str(), ToUtf8(claim.oldIp).c_str(), ToUtf8(claim.newIp).c_str(),
             ToUtf8(claim.oldIp).c_str());
    DeviceRecord device = MakeDeviceRecord();
    ProgramStore().GetDeviceByMac(claim.mac.c_str(), &device);
    const std::u16string name = device.LocalName[0] != 0 ? device.LocalName : claim.mac;
    const std::u16string text = u"Two hosts answer as the device " + name + u" (" + claim.mac +
                                u"): " + claim.oldIp + u" and " + claim.newIp +
                                u".\nThe console keeps " + claim.oldIp + u". The host at " +
                                claim.newIp + u" may be copying the device's identity.";
    std::thread([text] { ShowMessageBox(text, u"Merlix Tovan", kMbOk | kMbIconError); }).detach();
}

void CVigilatoriaControl::MoveDevice(const AddressClaims::Claim& claim) {
    Store& store = ProgramStore();
    DeviceRecord device = MakeDeviceRecord();
    if (store.GetDeviceByMac(claim.mac.c_str(), &device) != 0 || device.MAC[0] == 0 ||
        std::u16string_view(device.IP) != claim.oldIp) {
        return;  // deleted or changed meanwhile
    }
    // A device found by a scan counts as seen where it was stored; that address is kept before
    // it moves, so its door's password does not follow it unasked. (Written here, not for each
    // device a scan finds: a scan of a large site would pay for it with every answer.)
    if (store.SeenAddress(claim.mac).empty() && store.SetSeenAddress(claim.mac, claim.oldIp) != 0) {
        return;  // without it the move would carry the password along
    }
    CopyText(device.IP, claim.newIp.c_str());
    if (store.UpdateDeviceByMac(&device, 1) != 0 ||
        store.SetDeviceState(claim.mac.c_str(), kDeviceOnline) != 0) {
        return;  // the store's own line says why; the device reports again
    }
    // Its door's password does not follow it until the operator says so (Unlock asks).
    LogWarn("%s: device %s moved from %s to %s: silent at the first, answering at the second.",
            "CVigilatoriaControl", ToUtf8(claim.mac).c_str(), ToUtf8(claim.oldIp).c_str(),
            ToUtf8(claim.newIp).c_str());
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
            return StoreReport({ReportedDevice(ack.szType, ack.szIP, ack.szFW, mac,
                                               ack.szDeviceName, ack.szExtension),
                                true, packet.szIP, mode >= kCipherEncrypted});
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
            return StoreReport({ReportedDevice(status.szType, status.szIP, status.szSWVer, mac, u"",
                                               status.szExtension),
                                false, packet.szIP, true});
        }
        case kMsgReportConfig: {
            DeviceRecord sender = MakeDeviceRecord();
            ProgramStore().GetDeviceByIp(packet.szIP, &sender);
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
