// Opening a door from a device window: the device looked up by its address and the relay
// selection dialog run modally on a copy of it. Threads: the window thread.
#pragma once

#include <string>

class QWidget;

namespace tovan {

void OpenDoorOfDevice(QWidget* parent, const std::u16string& ip);

}  // namespace tovan
