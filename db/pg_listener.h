// Hears the shared store's notifications on a connection of its own: a device changed at any
// desk (with the ids the transaction changed), a history row added. Each moves a generation the
// desk's store compares instead of asking the server; the device list and the badge read again
// only when theirs moved. After a lost connection it connects again with growing pauses, listens
// again and moves both generations, so every reader catches up with one query.
// Threads: its own thread listens; any thread reads the generations (atomics) and the changes
// (m_changesLock).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tovan {

class PgListener {
public:
    explicit PgListener(std::string url);
    ~PgListener();
    PgListener(const PgListener&) = delete;
    PgListener& operator=(const PgListener&) = delete;

    void Start();
    void Stop();
    uint64_t DeviceGeneration() const { return m_devices.load(); }
    uint64_t HistoryGeneration() const { return m_history.load(); }
    // Listening now (false while the server cannot be reached).
    bool Listening() const { return m_listening.load(); }
    // Notifications heard so far (tests, benchmarks).
    uint64_t Heard() const { return m_heard.load(); }
    // The devices changed after device generation `since` up to `upTo`: true with their ids,
    // false when that is not known (too long ago, a change of too many, a reconnect).
    bool ChangedDevices(uint64_t since, uint64_t upTo, std::vector<int32_t>* ids) const;

private:
    void Run();
    // Listens on a connection until it breaks or Stop: false when it could not connect.
    bool ListenOnce();

    std::string m_url;
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::atomic<uint64_t> m_devices{1};
    std::atomic<uint64_t> m_history{1};
    std::atomic<uint64_t> m_heard{0};
    std::atomic<bool> m_listening{false};
    // The ids each device generation brought, newest last; at most kKeptChanges of them.
    static constexpr size_t kKeptChanges = 256;
    mutable std::mutex m_changesLock;
    std::deque<std::pair<uint64_t, std::vector<int32_t>>> m_changes;
    uint64_t m_knownFrom = 0;  // generations before this one are not in m_changes
    void NoteDevices(const char* payload);
};

}  // namespace tovan
