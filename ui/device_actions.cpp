#include "device_actions.h"

namespace tovan {

DeviceActions& InstalledDeviceActions() {
    static DeviceActions actions;
    return actions;
}

}  // namespace tovan
