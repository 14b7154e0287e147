/*
 * Holds a single entry behind m_lock: Keep overwrites it whole, and Latest returns it only when
 * both the keyword and the state match, sharing the ID vector by pointer.
 */
#include "device_id_cache.h"

#include <utility>

namespace tovan {

void DeviceIdCache::Keep(const std::u16string& keyword, int32_t state, const DataStamp& stamp,
                         Ids ids, int64_t change) {
    std::lock_guard guard(m_lock);
    m_keyword = keyword;
    m_state = state;
    m_stamp = stamp;
    m_ids = std::move(ids);
    m_change = change;
}

DeviceIdCache::Reading DeviceIdCache::Latest(const std::u16string& keyword, int32_t state) const {
    std::lock_guard guard(m_lock);
    if (m_ids == nullptr || m_state != state || m_keyword != keyword) {
        return {};
    }
    return {m_stamp, m_ids, m_change};
}

}  // namespace tovan
