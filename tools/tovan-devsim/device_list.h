// Builds the device list from the command line: single devices, numbered ranges and the values
// every device starts from. Runs once on the main thread before anything else starts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "device_identity.h"

namespace devsim {

// Largest number of devices one simulator runs.
inline constexpr size_t kMaxDevices = 200000;

// Applies "key=value,key=value" (keys ip, type, mac, name, fw, model, hw, id, ext, mode,
// discover, video, user, password; a value in double quotes may hold commas, and user and
// password are percent-decoded). identityKeys: whether ip, mac and name are allowed, which they
// are not for shared defaults.
bool ApplyDevicePairs(std::string_view pairs, bool identityKeys, DeviceIdentity& device,
                      std::string& error);

// Appends count copies of defaults at consecutive addresses from firstIp; host numbers 0 and 255
// are skipped so that every address looks like an ordinary host.
bool AppendRange(const DeviceIdentity& defaults, size_t count, const std::string& firstIp,
                 std::vector<DeviceIdentity>& devices, std::string& error);

// Fills what was left empty (MAC from the address, name, model, id, extension), turns off the
// Discover answer of the silent addresses and checks that addresses and MACs are distinct.
bool CompleteDevices(std::vector<DeviceIdentity>& devices, const std::vector<std::string>& silent,
                     std::string& error);

// The dotted text as an address; false unless it is exactly four decimal numbers.
bool ParseIPv4(const std::string& text, in_addr& address);

}  // namespace devsim
