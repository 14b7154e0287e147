#include "device_actions.h"

#include "device_record.h"
#include "stream_location.h"

namespace tovan {

DeviceActions& InstalledDeviceActions() {
    static DeviceActions actions;
    return actions;
}

std::u16string ViewLocation(unsigned type, const std::u16string& ip, const std::u16string& url,
                            const std::u16string& user, const std::u16string& password) {
    if (type == kDeviceDoor) {
        return LiveLocationWithCredentials(user, password, ip);
    }
    if (type == kDeviceIpCamera) {
        return AddCredentialsToUrl(url, user, password);
    }
    return std::u16string();
}

}  // namespace tovan
