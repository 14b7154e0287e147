/*
 * Maps DeviceType to its command-line, title and wire spellings and back, and resolves the
 * optional parts of a DeviceIdentity to their defaults.
 */
#include "device_identity.h"

namespace devsim {

const char* DeviceTypeOption(DeviceType type) {
    switch (type) {
        case DeviceType::kIndoor:
            return "indoor";
        case DeviceType::kManagement:
            return "management";
        case DeviceType::kDoor:
            // kDoor falls through to the return after the switch. That return also catches any
            // value outside the enum, so each of these functions always returns a string.
            break;
    }
    return "door";
}

const char* DeviceTypeTitle(DeviceType type) {
    switch (type) {
        case DeviceType::kIndoor:
            return "Indoor";
        case DeviceType::kManagement:
            return "Management";
        case DeviceType::kDoor:
            break;
    }
    return "Door";
}

const char* DeviceTypeWire(DeviceType type) {
    switch (type) {
        case DeviceType::kIndoor:
            return "2";
        case DeviceType::kManagement:
            return "3";
        case DeviceType::kDoor:
            break;
    }
    return "1";
}

std::optional<DeviceType> DeviceTypeFromOption(std::string_view name) {
    // Takes either the option name or the wire digit, so type=2 and type=indoor mean the same.
    if (name == "door" || name == "1") {
        return DeviceType::kDoor;
    }
    if (name == "indoor" || name == "2") {
        return DeviceType::kIndoor;
    }
    if (name == "management" || name == "3") {
        return DeviceType::kManagement;
    }
    return std::nullopt;
}

bool HasVideo(const DeviceIdentity& device) {
    // An explicit video= wins. When it is unset, only door devices serve video.
    return device.video.value_or(device.type == DeviceType::kDoor);
}

std::string DoorUser(const DeviceIdentity& device) {
    return device.user.value_or("admin");
}

std::string DoorPassword(const DeviceIdentity& device) {
    return device.password.value_or("123456");
}

std::string BareMac(std::string_view mac) {
    // Keeps every character except ':', and case is unchanged: "0c:11:05:aa:bb:01" becomes
    // "0c1105aabb01".
    std::string bare;
    bare.reserve(mac.size());
    for (char c : mac) {
        if (c != ':') {
            bare += c;
        }
    }
    return bare;
}

}  // namespace devsim
