#include "device_id_cache.h"

#include <utility>

namespace tovan {

DeviceIdCache::Ids DeviceIdCache::Find(const std::u16string& keyword, int32_t state,
                                       const DataStamp& stamp) const {
    std::lock_guard guard(m_lock);
    if (m_ids == nullptr || m_state != state || m_stamp != stamp || m_keyword != keyword) {
        return nullptr;
    }
    return m_ids;
}

void DeviceIdCache::Keep(const std::u16string& keyword, int32_t state, const DataStamp& stamp,
                         Ids ids) {
    std::lock_guard guard(m_lock);
    m_keyword = keyword;
    m_state = state;
    m_stamp = stamp;
    m_ids = std::move(ids);
}

}  // namespace tovan
