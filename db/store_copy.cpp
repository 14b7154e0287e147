/*
 * Copies one desk's devices, call log and door log into another store, in that order, and stops at
 * the first write that fails. Added and already-present counts come from before-and-after row
 * counts in the target.
 */
#include "store_copy.h"

#include <limits>

#include "text.h"

namespace tovan {

int CopyStore(Store& from, Store& to, const std::string& desk, StoreCopyCounts* counts,
              std::u16string* why) {
    std::vector<DeviceRecord> devices;
    if (from.ReadAllDevices(&devices, why) != 0) {
        return -1;
    }
    for (DeviceRecord& device : devices) {
        const int there = to.MacExists(device.MAC);
        // A negative MacExists is a failed lookup. Only a device that is absent (0) is written;
        // one already there is counted and left as it is.
        if (there < 0 || (there == 0 && to.AddDevice(&device, false) != 0)) {
            *why = u"device " + std::u16string(device.MAC) + u": " + to.LastWriteFailure();
            return -1;
        }
        ++(there == 1 ? counts->devicesThere : counts->devices);
    }
    const std::u16string made = u"@" + FromUtf8(desk);
    // Used as the row limit, so each query reads every row at once.
    constexpr int kAll = std::numeric_limits<int>::max();
    // The target's count before and after the copy gives the rows added. Rows that were already
    // there make up the rest: for example, 10 read with a count rise of 7 gives calls 7 and
    // callsThere 3.
    const int callsBefore = to.CountCallLog({});
    std::vector<CallLogRow> calls = from.QueryCallLog({}, 0, kAll);
    for (CallLogRow& call : calls) {
        if (call.callId.empty()) {
            // Row 42 from desk "A" becomes "copied-42@A". A later run builds the same Call-ID, so
            // the row matches.
            call.callId = u"copied-" + FromUtf8(std::to_string(call.id)) + made;
        }
        if (to.AddCallLog(call, why) < 0) {
            return -1;
        }
    }
    counts->calls = to.CountCallLog({}) - callsBefore;
    counts->callsThere = static_cast<int>(calls.size()) - counts->calls;
    const int doorsBefore = to.CountDoorLog({});
    std::vector<DoorLogRow> doors = from.QueryDoorLog({}, 0, kAll);
    for (DoorLogRow& door : doors) {
        // Every door row gets this key, replacing any key it had, so a second run rebuilds the
        // same one.
        door.key = u"copied-" + FromUtf8(std::to_string(door.id)) + made;
        if (to.AddDoorLog(door, why) < 0) {
            return -1;
        }
    }
    counts->doors = to.CountDoorLog({}) - doorsBefore;
    counts->doorsThere = static_cast<int>(doors.size()) - counts->doors;
    // The missed calls this desk had seen stay seen at it.
    if (from.CountUnseenMissedCalls() == 0) {
        to.MarkCallsSeen();
    }
    return 0;
}

}  // namespace tovan
