// The media engine's starts and stops, run on a thread of their own in the order they were asked
// for: opening a voice or closing the sound card can take a while, and neither the window thread
// nor the SIP agent's thread may wait for it. Threads: any thread posts and flushes; the worker
// runs the steps; m_lock guards the queue and the counters.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tovan {

class MediaWorker {
public:
    MediaWorker() = default;
    ~MediaWorker();
    MediaWorker(const MediaWorker&) = delete;
    MediaWorker& operator=(const MediaWorker&) = delete;

    // Queues one step; the worker starts with the first.
    void Post(std::function<void()> step);
    // Waits until every step posted before has run, at most for the limit; false on time-out.
    bool Flush(std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
    void Run();

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_steps;
    uint64_t m_posted = 0;
    uint64_t m_done = 0;
    bool m_stopping = false;
    std::thread m_thread;
};

}  // namespace tovan
