// Building device messages the way devices do, for the console's side to read.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "aes_cipher.h"
#include "device_keys.h"
#include "frame.h"
#include "socket_packet.h"

namespace tovan {

// The keys the test programs find beside themselves.
inline DeviceKeys TestKeys() {
    return LoadDeviceKeys(DeviceKeysPath());
}

// "<Msg>" with a Protocal, and Params holding the given "<Name>value</Name>" lines.
inline std::string MessageText(const std::string& params, const std::string& root = "Msg") {
    return "<" + root + ">\r\n\t<Type>Any</Type>\r\n\t<Protocal>2.0</Protocal>\r\n\t<Params>\r\n" +
           params + "\t</Params>\r\n</" + root + ">\r\n";
}

inline std::string Param(const std::string& name, const std::string& value) {
    return "\t<" + name + ">" + value + "</" + name + ">\r\n";
}

// A whole datagram: frame and payload, the payload encrypted when a key is given.
inline std::vector<uint8_t> Datagram(uint16_t type, uint16_t mode, const std::string& text,
                                     const AesKey* key) {
    std::vector<uint8_t> payload(text.begin(), text.end());
    if (key != nullptr) {
        payload = AesEncrypt(text, *key);
    }
    std::vector<uint8_t> datagram(kFrameHeaderLen + payload.size());
    FrameHeader header;
    header.wMsgType = MakeTypeWord(type, mode);
    header.wPayloadLen = static_cast<uint16_t>(payload.size());
    WriteFrameHeader(header, datagram.data());
    std::copy(payload.begin(), payload.end(), datagram.begin() + kFrameHeaderLen);
    return datagram;
}

inline std::string Hex(const uint8_t* bytes, size_t length) {
    std::string hex;
    char two[3];
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(two, sizeof(two), "%02x", bytes[i]);
        hex += two;
    }
    return hex;
}

}  // namespace tovan
