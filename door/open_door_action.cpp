#include "open_door_action.h"

#include "store.h"
#include "unlock_relay.h"

namespace tovan {

void OpenDoorOfDevice(QWidget* parent, const std::u16string& ip, const std::u16string& place) {
    CUnlockRelay dialog(parent);
    dialog.SetPlace(place);
    // A device deleted meanwhile leaves the record all zero: no relay, "Opening door failed.".
    WindowStore().GetDeviceByIp(ip.c_str(), &dialog.Device());
    dialog.DoModal();
}

}  // namespace tovan
