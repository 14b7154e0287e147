// The door history's row for one door request: which device and relay, where the operator
// pressed it, and what the device answered. Threads: the request's own thread.
#pragma once

#include <string>

#include "door_request.h"

namespace tovan {

struct DeviceRecord;

// Writes the row into the program's database; nothing when the store is not open (logged).
void RecordDoorRequest(const DeviceRecord& device, int relay, const std::u16string& place,
                       const DoorAnswer& answer);

}  // namespace tovan
