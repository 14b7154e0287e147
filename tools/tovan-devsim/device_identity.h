// What makes one simulated device: its address, kind, names and how it encrypts its answers.
// Plain data, copied freely; filled before the network starts and read-only afterwards.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace devsim {

enum class DeviceType { kDoor, kIndoor, kManagement };

// "door", "indoor", "management": the names the command line takes.
const char* DeviceTypeOption(DeviceType type);
// "Door", "Indoor", "Management": for generated names.
const char* DeviceTypeTitle(DeviceType type);
// "1", "2", "3": the Type value the console reads from the device's messages.
const char* DeviceTypeWire(DeviceType type);
std::optional<DeviceType> DeviceTypeFromOption(std::string_view name);

struct DeviceIdentity {
    std::string ip;     // dotted
    in_addr address{};  // the same, network order
    DeviceType type = DeviceType::kDoor;
    std::string mac;  // as written in the messages, usually with colons
    std::string name;
    std::string firmware = "2.1.0.14";
    std::string model;  // empty: the type's default
    std::string hardware = "1.0";
    std::string deviceId;  // empty: the MAC without colons
    std::string extension;
    uint16_t mode = 2;  // cipher mode of DiscoverAck and ReportConfig: 0, 2 or 3
    bool answersDiscover = true;
    // Plays a host that claims another device's identity: it may have a MAC another device has.
    bool impostor = false;
    std::optional<bool> video;  // unset: door devices serve video, others do not
    // The device's account. RTSP asks for it only when given (both empty: not at all); opening
    // a door always does, with the factory one for what was not given.
    std::optional<std::string> user;
    std::optional<std::string> password;
};

// Whether the device serves an RTSP stream (before --no-video).
bool HasVideo(const DeviceIdentity& device);

// The account that opens the device's doors: user= and password=, else admin and 123456.
std::string DoorUser(const DeviceIdentity& device);
std::string DoorPassword(const DeviceIdentity& device);

// The MAC without its colons, as the console stores it and derives the device key from it.
std::string BareMac(std::string_view mac);

}  // namespace devsim
