// Building device messages the way devices do, for the console's side to read; and a record of
// what the console then tells the operator.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "aes_cipher.h"
#include "device_keys.h"
#include "frame.h"
#include "message_box.h"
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

// What the operator was told, in order: RecordBox, set with SetMessageBoxPresenter, keeps each
// message's text and answers OK. Messages come from the controller's threads; the lock guards
// the record.
inline std::mutex g_shownLock;
inline std::vector<std::u16string> g_shown;

inline int RecordBox(const std::u16string& text, const std::u16string&, uint32_t) {
    std::lock_guard lock(g_shownLock);
    g_shown.push_back(text);
    return kIdOk;
}

inline std::vector<std::u16string> Shown() {
    std::lock_guard lock(g_shownLock);
    return g_shown;
}

inline void ForgetShown() {
    std::lock_guard lock(g_shownLock);
    g_shown.clear();
}

// Waits until a message has been recorded, for ten seconds at most; the caller then checks what
// was said (nothing, when none came).
inline void AwaitFirstMessage() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Shown().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace tovan
