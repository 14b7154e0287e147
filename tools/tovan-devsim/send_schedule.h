// Datagrams waiting for their time: the answers spread over the reply window and the periodic
// reports, all in one time-ordered heap so that one thread serves any number of devices.
// Used by the network thread only.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace devsim {

using Clock = std::chrono::steady_clock;

enum class JobKind : uint8_t {
    kAck,           // a device answers a Discover
    kStatus,        // a ReportStatus
    kConfig,        // a ReportConfig
    kMalformedSet,  // the first device sends every kind of broken datagram
};

struct Job {
    JobKind kind = JobKind::kAck;
    uint32_t device = 0;
    bool toConsole = true;  // to the console as known when sent; otherwise to `to`
    in_addr to{};
    int32_t msgSeq = 0;
    Clock::duration period{};  // repeats after this long when not zero
};

// Threads: the network thread only; unguarded.
class SendSchedule {
public:
    void Add(Clock::time_point due, const Job& job);
    bool Empty() const { return m_heap.empty(); }
    size_t Size() const { return m_heap.size(); }
    Clock::time_point NextDue() const { return m_heap.front().due; }

    // Takes the earliest job when it is due by now; jobs due at the same time keep their order.
    bool PopDue(Clock::time_point now, Job& job, Clock::time_point& due);

private:
    struct Entry {
        Clock::time_point due;
        uint64_t order;
        Job job;
    };
    static bool Later(const Entry& a, const Entry& b);

    std::vector<Entry> m_heap;
    uint64_t m_nextOrder = 0;
};

}  // namespace devsim
