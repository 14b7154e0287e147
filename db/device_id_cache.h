// The IDs the last keyword query of the device list matched, kept with the stamp of the data they
// were read from. The list asks for its count and then its page every two seconds; while nothing
// in the file has changed, both are answered from this one reading, and any change (a status
// report, an edit, another program's write) makes the next question read the store again.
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

    // The IDs kept for this keyword and state when they were read under this stamp, else null.
    Ids Find(const std::u16string& keyword, int32_t state, const DataStamp& stamp) const;
    // Replaces what is kept. The stamp must be read before the IDs, so a change in between makes
    // it older than they are and the entry is never found again.
    void Keep(const std::u16string& keyword, int32_t state, const DataStamp& stamp, Ids ids);

private:
    mutable std::mutex m_lock;
    std::u16string m_keyword;
    int32_t m_state = 0;
    DataStamp m_stamp;
    Ids m_ids;
};

}  // namespace tovan
