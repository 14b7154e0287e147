// The fields of a device as the windows may compare and show them, one per stored column, by
// stored position (a bit each in a set of fields): what an editor changed, what another desk
// changed meanwhile, and the value to show for each.
#pragma once

#include <cstdint>
#include <string>

#include "device_record.h"

namespace tovan {

int DeviceFieldCount();
// The field's stored name ("LocalName"), and whether it is a password.
std::u16string DeviceFieldKey(int field);
bool DeviceFieldSecret(int field);
// Its value as stored: a number as decimal text, the relay mask as its hexadecimal digit.
std::u16string DeviceFieldText(const DeviceRecord& record, int field);

// The fields among `among` whose values differ between a and b.
uint32_t ChangedDeviceColumns(const DeviceRecord& a, const DeviceRecord& b, uint32_t among);
// Sets the fields of `to` from `from`.
void CopyDeviceColumns(const DeviceRecord& from, DeviceRecord* to, uint32_t columns);
// What an operator may change in the editor: every field but the ID, the state and what scans
// keep (the extension).
uint32_t EditableDeviceColumns();

}  // namespace tovan
