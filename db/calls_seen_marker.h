// Marks the missed calls seen when the History opens, without holding the History: on a thread
// and a connection of its own, so another program's lock on the database delays the mark (and the
// badge), never the window.
// Threads: window threads start and ask; the marking thread writes; m_lock guards the state.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "store.h"

namespace tovan {

class CallsSeenMarker {
public:
    // How long a mark runs before the History says it waits.
    static constexpr std::chrono::milliseconds kWaitingAfter{300};

    // How long the mark waits for another program's lock.
    static constexpr int kMarkWaitMs = 60000;

    static CallsSeenMarker& Program();
    ~CallsSeenMarker();

    // Starts marking every missed call of the store seen, on an opening of its own, unless a
    // mark runs: returns at once. The store outlives the mark.
    void Mark(const Store& store);
    // A mark has waited on the store longer than kWaitingAfter.
    bool Waiting() const;
    // No mark runs.
    bool Done() const;
    // Waits for the mark under way, if any (tests and the end of the program).
    void Join();

private:
    mutable std::mutex m_lock;
    std::thread m_thread;
    bool m_running = false;
    std::chrono::steady_clock::time_point m_started;
};

}  // namespace tovan
