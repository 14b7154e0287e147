// Where device traffic goes: the console listens on one port, devices on the scan group's port.
#pragma once

#include <cstdint>

namespace tovan {

inline constexpr uint16_t kConsolePort = 8502;   // the console's device socket
inline constexpr uint16_t kDiscoverPort = 8500;  // devices listen for the scan here
inline constexpr char kDiscoverGroup[] = "238.8.8.1";

}  // namespace tovan
