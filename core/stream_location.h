// The stream locations of a device.
#pragma once

#include <string>

namespace tovan {

// "rtsp://<ip>/live/ch00": tiles and the call window.
std::u16string LiveLocation(const std::u16string& ip);
// "rtsp://<user>:<password>@<ip>/live/ch00_0": a door device viewed from the device list.
std::u16string LiveLocationWithCredentials(const std::u16string& user,
                                           const std::u16string& password,
                                           const std::u16string& ip);
// The device's own location with user and password put after its "://" (as they are); unchanged
// when both are empty, or without "://" past the first character.
std::u16string AddCredentialsToUrl(const std::u16string& location, const std::u16string& user,
                                   const std::u16string& password);

}  // namespace tovan
