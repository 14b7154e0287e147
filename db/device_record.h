// One row of the Devices table in memory, and a node of the store's listings. Plain data:
// zero-filled when made, copied byte for byte. Texts are fixed UTF-16 fields, terminator included;
// a value too long for its field is dropped, never cut (CopyText).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tovan {

enum DeviceType : int32_t {
    kDeviceDoor = 0,
    kDeviceIndoor = 1,
    kDeviceManagement = 2,
    kDeviceIpCamera = 3,
};

enum DeviceState : int32_t {
    kDeviceOffline = 0,
    kDeviceOnline = 1,
};

// Relay mask bits: A is door 1 ... D is door 4.
inline constexpr uint8_t kRelayA = 1;
inline constexpr uint8_t kRelayB = 2;
inline constexpr uint8_t kRelayC = 4;
inline constexpr uint8_t kRelayD = 8;
inline constexpr uint8_t kAllRelays = 15;

struct DeviceRecord {
    int32_t ID;
    int32_t Type;
    int32_t State;
    int32_t IsShowView;
    int32_t SupportCall;
    char16_t Model[12];
    char16_t IP[16];
    char16_t MAC[20];
    char16_t LocalName[64];
    char16_t Firmware[16];
    char16_t RTSPUser[64];
    char16_t RTSPPassword[64];
    char16_t UnlockUser[64];
    char16_t UnlockPassword[64];
    char16_t WebUser[64];
    char16_t WebPassword[64];
    char16_t RTSPUrl[256];
    char16_t RelayA[32];
    char16_t RelayB[32];
    char16_t RelayC[32];
    char16_t RelayD[32];
    uint8_t RelayNum;
    // The SIP user the device calls from through the site's server ("101"); empty for none.
    char16_t Extension[12];
    DeviceRecord* next;
};

// A zero-filled record.
DeviceRecord MakeDeviceRecord();

// The mask as stored: lower-case hexadecimal ("f" for 15, "5" for 5).
std::u16string EncodeRelayMask(uint8_t mask);

// How windows name a device: "<name>:<address> - (<type>)", the name being its local name, else
// its model, else "Unknow"; the address its IP, or its RTSP URL for an IP camera.
std::u16string DeviceTitle(const DeviceRecord& device);
// The stored text read back from its first character: 0-9 and a-f give their value, anything
// else (upper-case letters too) 0. Missing or empty text reads 0.
uint8_t DecodeRelayMask(const char16_t* text);

// The relays a device found by a scan starts with: "RelayA" to "RelayD", all enabled.
void UseDefaultRelays(DeviceRecord* record);

// A field's text up to its terminator, never past the field.
template <size_t N>
std::u16string_view FieldView(const char16_t (&field)[N]) {
    size_t length = 0;
    while (length < N && field[length] != 0) {
        ++length;
    }
    return std::u16string_view(field, length);
}

}  // namespace tovan
