/*
 * Converts the 10-byte frame header between a datagram and FrameHeader. The magic, reserved and
 * type words are read and written little-endian, and the two lengths big-endian.
 */
#include "frame.h"

#include <cstring>

#include "socket_packet.h"

namespace tovan {

namespace {

uint16_t Little(const uint8_t* at) {
    return static_cast<uint16_t>(at[0] | (at[1] << 8));
}
uint16_t Big(const uint8_t* at) {
    return static_cast<uint16_t>((at[0] << 8) | at[1]);
}

void PutLittle(uint8_t* at, uint16_t v) {
    at[0] = static_cast<uint8_t>(v & 0xFF);
    at[1] = static_cast<uint8_t>(v >> 8);
}

void PutBig(uint8_t* at, uint16_t v) {
    at[0] = static_cast<uint8_t>(v >> 8);
    at[1] = static_cast<uint8_t>(v & 0xFF);
}

}  // namespace

SocketPacket MakeSocketPacket() {
    SocketPacket packet;
    // memset sets every byte of the packet to zero before it is returned.
    std::memset(&packet, 0, sizeof(packet));
    return packet;
}

bool ReadFrameHeader(const uint8_t* datagram, size_t length, FrameHeader& header) {
    // Only the length is checked here; the magic and the lengths come back as read, for the caller
    // to check. Bytes BC DE give wMagic 0xDEBC, and bytes 00 0A give wHeaderLen 10.
    if (datagram == nullptr || length < kFrameHeaderLen) {
        return false;
    }
    header.wMagic = Little(datagram);
    header.wReserved = Little(datagram + 2);
    header.wMsgType = Little(datagram + 4);
    header.wHeaderLen = Big(datagram + 6);
    header.wPayloadLen = Big(datagram + 8);
    return true;
}

// The caller must supply at least 10 writable bytes; nothing here checks the size.
void WriteFrameHeader(const FrameHeader& header, uint8_t* datagram) {
    PutLittle(datagram, header.wMagic);
    PutLittle(datagram + 2, header.wReserved);
    PutLittle(datagram + 4, header.wMsgType);
    PutBig(datagram + 6, header.wHeaderLen);
    PutBig(datagram + 8, header.wPayloadLen);
}

}  // namespace tovan
