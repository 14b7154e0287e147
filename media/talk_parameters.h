// The talk parameters as call control lays them out (its establish record seen from offset 4),
// read from the pointer handed over. Threads: any; a copy is returned.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace tovan {

struct TalkParameters {
    int32_t localPort = 0;        // offset 4
    int32_t remotePort = 0;       // offset 8
    int32_t localVideoPort = 0;   // offset 12
    int32_t remoteVideoPort = 0;  // offset 16
    int32_t payloadType = 0;      // offset 20
    int32_t frameRate = 0;        // offset 84
    std::string remoteAddress;    // offset 400, dotted IPv4 text in 16 bytes
};

inline TalkParameters ReadTalkParameters(const void* parameters) {
    const auto* at = static_cast<const uint8_t*>(parameters);
    TalkParameters p;
    std::memcpy(&p.localPort, at + 4, 4);
    std::memcpy(&p.remotePort, at + 8, 4);
    std::memcpy(&p.localVideoPort, at + 12, 4);
    std::memcpy(&p.remoteVideoPort, at + 16, 4);
    std::memcpy(&p.payloadType, at + 20, 4);
    std::memcpy(&p.frameRate, at + 84, 4);
    const char* address = reinterpret_cast<const char*>(at + 400);
    p.remoteAddress.assign(address, strnlen(address, 16));
    return p;
}

}  // namespace tovan
