// What the device windows do with a device beyond the store: view its picture, call it, open its
// door. The program installs them at start from the layers that own them; an action not
// installed is logged as not available. Threads: the window thread only.
#pragma once

#include <functional>
#include <string>

class QWidget;

namespace tovan {

struct DeviceRecord;

struct DeviceActions {
    // Opens a viewer on the location, maximised or at its own size.
    std::function<void(const std::u16string& location, bool maximised)> openViewer;
    // Offers the door relays of the device at the address, over the parent window.
    std::function<void(QWidget* parent, const std::u16string& ip)> openDoor;
    // Calls the device at the address: 0, or -1 when the call cannot be placed.
    std::function<int(const std::u16string& ip)> placeCall;
};

DeviceActions& InstalledDeviceActions();

}  // namespace tovan
