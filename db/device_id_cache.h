// The IDs the last keyword query of the device list matched, kept with the stamp of the data they
// were read from. The list asks for its count and then its page every two seconds; while nothing
// in the file has changed, both are answered from this one reading. After a change the reading is
// brought up to date from the journal of device changes it was read at (device_changes.h), or
// read again.
// Threads: any caller of the store; m_lock guards the entry.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cpp_sqlite3.h"

namespace tovan {

class DeviceIdCache {
public:
    using Ids = std::shared_ptr<const std::vector<int32_t>>;

    // Replaces what is kept. The stamp and the journal's newest change must be read before the
    // IDs, so a change in between makes them older than the IDs and it is applied again.
    void Keep(const std::u16string& keyword, int32_t state, const DataStamp& stamp, Ids ids,
              int64_t change);

    // What is kept for this keyword and state, whatever its stamp; ids null when nothing is. A
    // reading whose stamp is the store's current one answers as it is.
    struct Reading {
        DataStamp stamp;
        Ids ids;
        int64_t change = -1;  // the journal's newest change when read; -1: unknown
    };
    Reading Latest(const std::u16string& keyword, int32_t state) const;

private:
    mutable std::mutex m_lock;
    std::u16string m_keyword;
    int32_t m_state = 0;
    DataStamp m_stamp;
    Ids m_ids;
    int64_t m_change = -1;
};

}  // namespace tovan
