// Opening a door from a device window: the device looked up by its address and the relay
// selection dialog run modally on a copy of it. Threads: the window thread.
#pragma once

#include <string>

class QWidget;

namespace tovan {

// place names where the operator asked, for the door history.
void OpenDoorOfDevice(QWidget* parent, const std::u16string& ip,
                      const std::u16string& place = u"tile");

}  // namespace tovan
