/*
 * Runs posted steps one at a time, in posting order, on a thread started by the first Post. Each
 * step runs with the lock released. The posted and done counters let Flush wait for exactly the
 * steps posted before it. The destructor sets the stop flag and joins. Run returns only once the
 * queue is empty, so every queued step still runs first.
 */
#include "media_worker.h"

namespace tovan {

MediaWorker::~MediaWorker() {
    {
        std::lock_guard guard(m_lock);
        m_stopping = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void MediaWorker::Post(std::function<void()> step) {
    {
        std::lock_guard guard(m_lock);
        m_steps.push_back(std::move(step));
        ++m_posted;
        if (!m_thread.joinable()) {
            m_thread = std::thread(&MediaWorker::Run, this);
        }
    }
    m_changed.notify_all();
}

bool MediaWorker::Flush(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_lock);
    // Steps posted after this point are not waited for.
    const uint64_t target = m_posted;
    return m_changed.wait_for(lock, limit, [&] { return m_done >= target; });
}

void MediaWorker::Run() {
    std::unique_lock lock(m_lock);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stopping || !m_steps.empty(); });
        if (m_steps.empty()) {
            return;  // stopping, with nothing left to do
        }
        std::function<void()> step = std::move(m_steps.front());
        m_steps.pop_front();
        lock.unlock();
        step();
        lock.lock();
        ++m_done;
        m_changed.notify_all();
    }
}

}  // namespace tovan
