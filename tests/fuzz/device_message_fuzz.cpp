// Fuzzes what a device can send: the frame, the decryption and the three parsers. The first byte
// chooses between a raw datagram and an XML text that the harness encrypts itself, so the parsers
// behind the cipher are reached as well as the frame handling in front of it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "aes_cipher.h"
#include "frame.h"
#include "msg_handle.h"
#include "socket_packet.h"

namespace {

tovan::DeviceKeys FuzzKeys() {
    tovan::DeviceKeys keys;
    keys.consoleKeyText = "0123456789AB";
    keys.keySuffix = "abcdefghijklmnopqrst";
    keys.statusKey = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
    keys.valid = true;
    return keys;
}

void Parse(const tovan::CMsgHandle& handle, const uint8_t* datagram, size_t length) {
    using namespace tovan;
    SocketPacket packet = MakeSocketPacket();
    packet.nLen = static_cast<uint32_t>(std::min<size_t>(length, kMaxDatagramBytes));
    std::memcpy(packet.abData, datagram, packet.nLen);
    FrameHeader header;
    if (!ReadFrameHeader(packet.abData, packet.nLen, header)) {
        return;
    }
    const int payloadLength =
        static_cast<int>(std::min<uint32_t>(header.wPayloadLen, packet.nLen - kFrameHeaderLen));
    const uint8_t* payload = packet.abData + kFrameHeaderLen;
    switch (header.Type()) {
        case kMsgDiscoverAck: {
            DiscoverAckMsg ack;
            handle.ParseDiscoverAckMsg(payload, &ack, payloadLength, header.CipherMode());
            break;
        }
        case kMsgReportStatus: {
            ReportStatusMsg status;
            handle.ParseReportStatusMsg(payload, &status, payloadLength);
            break;
        }
        default: {
            ReportConfigMsg config;
            handle.ParseReportConfigMsg(payload, &config, u"0C1105AABB01", payloadLength,
                                        header.CipherMode());
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tovan;
    static const DeviceKeys keys = FuzzKeys();
    static const CMsgHandle handle(keys);
    if (size < 2) {
        return 0;
    }
    if ((data[0] & 1) == 0) {
        Parse(handle, data + 1, size - 1);
        return 0;
    }
    // An XML text sent encrypted as one of the three messages, chosen by the first byte.
    static constexpr uint16_t kTypes[] = {kMsgDiscoverAck, kMsgReportStatus, kMsgReportConfig};
    const uint16_t type = kTypes[(data[0] >> 1) % 3];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const AesKey key = type == kMsgDiscoverAck    ? keys.ConsoleKey()
                       : type == kMsgReportStatus ? keys.StatusKey()
                                                  : keys.Derive("0C1105AABB01");
    const std::vector<uint8_t> payload = AesEncrypt(text, key);
    if (payload.size() > kMaxDatagramBytes - kFrameHeaderLen) {
        return 0;
    }
    std::vector<uint8_t> datagram(kFrameHeaderLen + payload.size());
    FrameHeader header;
    header.wMsgType = MakeTypeWord(type, kCipherEncrypted);
    header.wPayloadLen = static_cast<uint16_t>(payload.size());
    WriteFrameHeader(header, datagram.data());
    std::memcpy(datagram.data() + kFrameHeaderLen, payload.data(), payload.size());
    Parse(handle, datagram.data(), datagram.size());
    return 0;
}
