// What the device windows do beyond the store: scan for devices, view a device's picture, call
// it, open its door. The program installs them at start from the layers that own them; an action
// not installed is logged as not available. Threads: the window thread only.
#pragma once

#include <functional>
#include <string>

class QWidget;

namespace tovan {

struct DeviceRecord;

struct DeviceActions {
    // Sends the scan for devices: 0, or -1 when it could not be sent.
    std::function<int()> scanDevices;
    // Removes a deleted device's own folders (downloads and uploads) from the disk.
    std::function<void(const std::u16string& mac)> removeDeviceFolders;
    // Opens a viewer on the location, maximised or at its own size.
    std::function<void(const std::u16string& location, bool maximised)> openViewer;
    // Offers the door relays of the device at the address, over the parent window.
    std::function<void(QWidget* parent, const std::u16string& ip)> openDoor;
    // Calls the device at the address: 0, or -1 when the call cannot be placed.
    std::function<int(const std::u16string& ip)> placeCall;
};

DeviceActions& InstalledDeviceActions();

// Calls the device at the address as the windows' Call buttons do: an address out of form, or
// a call that cannot be placed, is told to the operator. who names the window in the log.
void CallDeviceAt(const std::u16string& ip, const char* who);

// What View opens for a device of the type: a door's live picture or a camera's own location,
// each with the device's RTSP credentials; empty for a type without a picture of its own.
std::u16string ViewLocation(unsigned type, const std::u16string& ip, const std::u16string& url,
                            const std::u16string& user, const std::u16string& password);

}  // namespace tovan
