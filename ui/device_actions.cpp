/*
 * Keeps the one set of installed device actions and two helpers built on it. One places a call to
 * an address and shows an error box when the address is malformed or the call fails. The other
 * picks the location View opens for a device type.
 */
#include "device_actions.h"

#include "device_record.h"
#include "helpers.h"
#include "log.h"
#include "message_box.h"
#include "stream_location.h"

namespace tovan {

DeviceActions& InstalledDeviceActions() {
    // Built on first use and shared by every caller, so whatever is installed at start is what
    // later calls see.
    static DeviceActions actions;
    return actions;
}

void CallDeviceAt(const std::u16string& ip, const char* who) {
    if (!IsValidIPv4(ip) || ip == u"0.0.0.0") {
        ShowMessageBox(u"Calling failed, this IP address is invalid.", u"Merlix Tovan",
                       kMbOk | kMbIconError);
        return;
    }
    const DeviceActions& actions = InstalledDeviceActions();
    if (!actions.placeCall) {
        LogInfo("%s: calls are not available in this build.", who);
        return;
    }
    if (actions.placeCall(ip) < 0) {
        ShowMessageBox(u"Calling failed.", u"Merlix Tovan", kMbOk | kMbIconError);
    }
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
