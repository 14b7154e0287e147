#include "local_address_setting.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "data_paths.h"
#include "helpers.h"
#include "ini_file.h"
#include "local_addresses.h"

namespace tovan {

namespace {

// An address is this PC's when a socket can be bound to it; this also covers the whole of
// 127.0.0.0/8, which the interface list names by 127.0.0.1 alone.
bool CanBindTo(const std::string& address) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (!ParseIPv4(address, &local.sin_addr)) {
        return false;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
    close(fd);
    return bound;
}

}  // namespace

PinnedAddress ReadPinnedAddress() {
    PinnedAddress pin;
    if (const char* forced = std::getenv("TOVAN_LOCAL_ADDRESS"); forced != nullptr && *forced) {
        pin.address = forced;
        pin.where = "TOVAN_LOCAL_ADDRESS";
    } else {
        pin.where = GetDataPathUtf8(u"config/System/system.ini");
        pin.address = ReadIniValue(pin.where, "NETWORK", "LocalAddress").value_or("");
    }
    pin.usable = !pin.address.empty() && CanBindTo(pin.address);
    return pin;
}

std::string FindLocalAddress() {
    const PinnedAddress pin = ReadPinnedAddress();
    return pin.usable ? pin.address : PrimaryAddress();
}

}  // namespace tovan
