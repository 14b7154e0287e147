// The PC's address as an installer may pin it: TOVAN_LOCAL_ADDRESS, else [NETWORK] LocalAddress
// in config/System/system.ini. Without a pin the console finds its address per device (the
// address the kernel routes from) and never from the host name, which Debian maps to 127.0.1.1.
// Threads: any; reads the environment and the settings file each time.
#pragma once

#include <string>

namespace tovan {

struct PinnedAddress {
    std::string address;  // the pinned text; empty when nothing is pinned
    std::string where;    // "TOVAN_LOCAL_ADDRESS" or the settings file's path
    bool usable = false;  // a dotted IPv4 address this PC has
};

PinnedAddress ReadPinnedAddress();

// The address that stands for this PC in texts and logs: the usable pin, else the address of
// the default route's interface (see PrimaryAddress).
std::string FindLocalAddress();

}  // namespace tovan
