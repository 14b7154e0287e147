// Marks the missed calls seen when the History opens, without holding the History: on a thread
// and a connection of its own, so another program's lock on the database delays the mark (and the
// badge), never the window.
// Threads: window threads start and ask; the marking thread writes; m_lock guards the state.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace tovan {

class CallsSeenMarker {
public:
    // How long a mark runs before the History says it waits.
    static constexpr std::chrono::milliseconds kWaitingAfter{300};

    static CallsSeenMarker& Program();
    ~CallsSeenMarker();

    // Starts marking every missed call of the database seen, unless a mark runs: returns at once.
    void Mark(const std::u16string& databasePath);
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
