#include "send_schedule.h"

#include <algorithm>

namespace devsim {

bool SendSchedule::Later(const Entry& a, const Entry& b) {
    return a.due != b.due ? a.due > b.due : a.order > b.order;
}

void SendSchedule::Add(Clock::time_point due, const Job& job) {
    m_heap.push_back(Entry{due, m_nextOrder++, job});
    std::push_heap(m_heap.begin(), m_heap.end(), Later);
}

bool SendSchedule::PopDue(Clock::time_point now, Job& job, Clock::time_point& due) {
    if (m_heap.empty() || m_heap.front().due > now) {
        return false;
    }
    std::pop_heap(m_heap.begin(), m_heap.end(), Later);
    job = m_heap.back().job;
    due = m_heap.back().due;
    m_heap.pop_back();
    return true;
}

}  // namespace devsim
