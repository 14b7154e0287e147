#include "door_history.h"

#include "device_record.h"
#include "history_backlog.h"
#include "history_rows.h"
#include "log.h"
#include "text.h"

namespace tovan {

namespace {

// A record's field read within its size: a full one has no terminator.
template <size_t N>
std::u16string FieldText(const char16_t (&field)[N]) {
    return std::u16string(FieldView(field));
}

}  // namespace

void RecordDoorRequest(const DeviceRecord& device, int relay, const std::u16string& place,
                       const DoorAnswer& answer) {
    DoorLogRow row;
    row.timeUtc = UtcNow();
    row.deviceMac = FieldText(device.MAC);
    row.deviceIp = FieldText(device.IP);
    row.deviceName = FieldText(device.LocalName);
    row.relay = relay;
    const std::u16string names[4] = {FieldText(device.RelayA), FieldText(device.RelayB),
                                     FieldText(device.RelayC), FieldText(device.RelayD)};
    if (relay >= 1 && relay <= 4) {
        row.relayName = names[relay - 1];
    }
    row.place = place;
    row.opened = answer.Opened();
    row.httpStatus = answer.httpStatus;
    row.failure = FromUtf8(answer.failure);
    // Its key goes with it through every try, so a write the server took but never confirmed
    // is not made twice.
    row.key = NewRowKey();
    // Kept until it can be written, like a call's row.
    HistoryBacklog::Program().Add(row);
}

}  // namespace tovan
