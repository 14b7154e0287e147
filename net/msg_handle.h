// The device messages: the Discover the console builds, and the DiscoverAck, ReportStatus and
// ReportConfig it reads. Stateless apart from the keys it is made with; safe from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "device_keys.h"
#include "socket_packet.h"

namespace tovan {

struct DiscoverMsg {
    int32_t nMsgSeq;
    char16_t szProtocal[16];
    char16_t szType[12];
    char16_t szDeviceID[24];
    char16_t szExtension[12];
    char16_t szFlag[12];
};

struct DiscoverAckMsg {
    char16_t szProtocal[16];
    char16_t szType[12];
    char16_t szDeviceID[24];
    char16_t szExtension[12];
    char16_t szIP[16];
    char16_t szFW[16];
    char16_t szDeviceName[64];
    char16_t szRTSP[256];
    char16_t szFlag[12];
    char16_t szDiscoverMethod[12];
    char16_t szDeviceCode[12];
    char16_t szMAC[20];
    int32_t nMsgSeq;
};

struct ReportStatusMsg {
    char16_t szProtocal[16];
    char16_t szDeviceID[24];
    char16_t szExtension[12];
    char16_t szType[12];
    char16_t szIP[16];
    char16_t szSM[16];
    char16_t szGW[16];
    char16_t szDNS1[16];
    char16_t szDNS2[16];
    char16_t szMAC[20];
    char16_t szStatus[16];
    char16_t szSWVer[16];
    char16_t szHWVer[32];
    char16_t szDownloadServer[256];
    char16_t szUploadServer[256];
};

inline constexpr int kConfigItems = 32;

struct ReportConfigMsg {
    char16_t szProtocal[16];
    struct {
        char16_t szItem[kConfigItems][96];
    } module;
};

class CMsgHandle {
public:
    // The program's handler, with the keys from the keys file beside the program.
    static CMsgHandle* GetInstance();

    explicit CMsgHandle(DeviceKeys keys);
    virtual ~CMsgHandle() = default;

    bool HasKeys() const { return m_keys.valid; }

    // The encrypted Discover datagram in packet->abData, its length in packet->nLen.
    int BuildDiscoverPacket(const DiscoverMsg* msg, SocketPacket* packet) const;

    // Each reads the payload (length bytes, at most what was received) into a zero-filled record;
    // 0, or -1 with the reason logged.
    int ParseDiscoverAckMsg(const uint8_t* payload, DiscoverAckMsg* msg, int length,
                            int cipherMode) const;
    int ParseReportStatusMsg(const uint8_t* payload, ReportStatusMsg* msg, int length) const;
    // keyText: the sending device's MAC, from which the device key is made.
    int ParseReportConfigMsg(const uint8_t* payload, ReportConfigMsg* msg, const char16_t* keyText,
                             int length, int cipherMode) const;

    // The Discover text, exactly as sent (before encryption).
    static std::string DiscoverText(const DiscoverMsg& msg);

private:
    const DeviceKeys m_keys;
};

// The text of a decrypted or plain payload as the parsers read it; false (logged with the
// operation's name) when an encrypted payload cannot be decrypted.
bool PayloadText(const uint8_t* payload, int length, bool encrypted, const AesKey& key,
                 const char* operation, std::string& text);

}  // namespace tovan
