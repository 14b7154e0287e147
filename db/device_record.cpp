/*
 * Helpers over the in-memory device row: zero-filled construction, the title windows show, the
 * relay mask's hexadecimal text and its reading back, and the default relay names a scanned device
 * gets. Each function works on one record or value and keeps no state between calls.
 */
#include "device_record.h"

#include "helpers.h"

#include <cstring>
#include <iterator>
#include <string>
#include <type_traits>

namespace tovan {

// MakeDeviceRecord's memset and byte-for-byte copies depend on this; adding a member such as
// std::u16string would stop the build here.
static_assert(std::is_trivially_copyable_v<DeviceRecord>, "records are copied byte for byte");

DeviceRecord MakeDeviceRecord() {
    DeviceRecord record;
    std::memset(&record, 0, sizeof(record));
    return record;
}

std::u16string DeviceTitle(const DeviceRecord& device) {
    // Reads a fixed field up to its terminator but never past its capacity, so a field filled to
    // the last slot with no NUL still yields at most capacity characters.
    const auto field = [](const char16_t* text, size_t capacity) {
        return std::u16string(text, std::char_traits<char16_t>::length(text) < capacity
                                        ? std::char_traits<char16_t>::length(text)
                                        : capacity);
    };
    std::u16string name = field(device.LocalName, std::size(device.LocalName));
    if (name.empty()) {
        name = field(device.Model, std::size(device.Model));
    }
    if (name.empty()) {
        name = u"Unknow";
    }
    const std::u16string where = device.Type == kDeviceIpCamera
                                     ? field(device.RTSPUrl, std::size(device.RTSPUrl))
                                     : field(device.IP, std::size(device.IP));
    return name + u":" + where + u" - (" + GetDeviceTypeName(static_cast<unsigned>(device.Type)) +
           u")";
}

std::u16string EncodeRelayMask(uint8_t mask) {
    static constexpr char16_t kDigits[] = u"0123456789abcdef";
    std::u16string text;
    // Masks 0 to 15 give one digit and larger ones give two: 15 gives "f", 0x1F gives "1f".
    if (mask >= 16) {
        text += kDigits[mask >> 4];
    }
    text += kDigits[mask & 0x0F];
    return text;
}

uint8_t DecodeRelayMask(const char16_t* text) {
    if (text == nullptr || *text == 0) {
        return 0;
    }
    const char16_t c = text[0];
    if (c >= u'0' && c <= u'9') {
        return static_cast<uint8_t>(c - u'0');
    }
    if (c >= u'a' && c <= u'f') {
        return static_cast<uint8_t>(c - u'a' + 10);
    }
    return 0;
}

void UseDefaultRelays(DeviceRecord* record) {
    CopyText(record->RelayA, u"RelayA");
    CopyText(record->RelayB, u"RelayB");
    CopyText(record->RelayC, u"RelayC");
    CopyText(record->RelayD, u"RelayD");
    record->RelayNum = kAllRelays;
}

}  // namespace tovan
