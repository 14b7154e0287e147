/*
 * Remembers the last logged failure cause under m_lock: Failed logs only a cause that differs from
 * it and otherwise counts a repeat, and Worked, after a fault, logs the count and clears both.
 */
#include "lasting_fault.h"

#include "log.h"

namespace tovan {

bool LastingFault::Failed(const std::string& cause) {
    std::lock_guard guard(m_lock);
    if (cause == m_cause) {
        ++m_repeats;
        return false;
    }
    m_cause = cause;
    LogError("%s failed: %s (logged once while it lasts)", m_what.c_str(), cause.c_str());
    return true;
}

void LastingFault::Worked() {
    std::lock_guard guard(m_lock);
    if (m_cause.empty()) {
        return;
    }
    LogInfo("%s works again (%llu more failures since the last logged).", m_what.c_str(),
            static_cast<unsigned long long>(m_repeats));
    m_cause.clear();
    m_repeats = 0;
}

}  // namespace tovan
