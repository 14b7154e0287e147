// One datagram as it travels through the console: its sender, its length and its bytes.
#pragma once

#include <cstdint>

namespace tovan {

inline constexpr int kMaxDatagramBytes = 4096;

struct SocketPacket {
    char16_t szIP[16];  // dotted address of the peer
    uint32_t nPort;     // the peer's UDP port, host order
    uint32_t reserved;
    uint32_t nLen;  // valid bytes in abData
    uint8_t abData[kMaxDatagramBytes];
};

static_assert(sizeof(SocketPacket) == 4140, "the packet record is 4140 bytes");

// A zero-filled packet.
SocketPacket MakeSocketPacket();

}  // namespace tovan
