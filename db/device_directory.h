// The stored devices by address and by SIP extension, in memory: who is calling is found here, so a
// call never waits on the store (a write of this program waiting out another program's lock holds
// the connection for up to a minute). The controller's tick brings it up to date whenever the data
// changed, by this program or another. Threads: the controller's worker refreshes it; call
// control's threads read it; m_lock guards the pointer to the current copy, which is never changed
// once made.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "data_stamp.h"
#include "device_record.h"
#include "store.h"

namespace tovan {

class DeviceDirectory {
public:
    // The program's, on its device database.
    static DeviceDirectory& Program();

    // Reads the devices again when the data changed since the last reading: 0, or -1 when they
    // could not be read (the copy held stays).
    int Refresh(Store& store);
    // The device stored at that address, the first by ID as the store would answer: 0, or -1
    // when none is (or nothing has been read yet).
    int FindByIp(const std::u16string& ip, DeviceRecord* record) const;
    // The device whose SIP extension this is, the first by ID: 0, or -1 when none is.
    int FindByExtension(const std::u16string& extension, DeviceRecord* record) const;
    // Whether any reading has been made.
    bool Loaded() const;

private:
    struct Devices {
        std::map<std::u16string, DeviceRecord> byIp;
        std::map<std::u16string, DeviceRecord> byExtension;
    };
    using Index = std::map<std::u16string, DeviceRecord> Devices::*;
    int Find(Index index, const std::u16string& key, DeviceRecord* record) const;

    mutable std::mutex m_lock;
    std::shared_ptr<const Devices> m_devices;
    std::optional<DataStamp> m_stamp;  // of the reading held; only the refreshing thread uses it
};

}  // namespace tovan
