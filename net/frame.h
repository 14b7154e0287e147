// The 10-byte frame in front of every device message. The magic and the type word are
// little-endian, the two lengths big-endian: the mixed orders are part of the format.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tovan {

inline constexpr uint16_t MSG_MAGIC = 0xDEBC;
inline constexpr uint16_t kFrameHeaderLen = 10;

enum MessageType : uint16_t {
    kMsgReportStatus = 0x102,
    kMsgReportConfig = 0x103,
    kMsgDiscover = 0x120,
    kMsgDiscoverAck = 0x121,
};

// Cipher modes carried in bits 11 to 13 of the type word.
inline constexpr uint16_t kCipherPlain = 0;
inline constexpr uint16_t kCipherEncrypted = 2;

struct FrameHeader {
    uint16_t wMagic = MSG_MAGIC;
    uint16_t wReserved = 0;
    uint16_t wMsgType = 0;
    uint16_t wHeaderLen = kFrameHeaderLen;
    uint16_t wPayloadLen = 0;

    uint16_t Type() const { return wMsgType & 0x7FF; }
    uint16_t CipherMode() const { return (wMsgType >> 11) & 7; }
};

inline constexpr uint16_t MakeTypeWord(uint16_t type, uint16_t cipherMode) {
    return static_cast<uint16_t>((type & 0x7FF) | ((cipherMode & 7) << 11));
}

// Reads the header of a datagram; false when it is shorter than a header.
bool ReadFrameHeader(const uint8_t* datagram, size_t length, FrameHeader& header);
// Writes the header into the first 10 bytes.
void WriteFrameHeader(const FrameHeader& header, uint8_t* datagram);

}  // namespace tovan
