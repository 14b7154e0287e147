/*
 * Keeps the agent's calls as owned pointers in a vector, found by a linear search on cid or by
 * identity, and hands out incoming cids in turn over 2000..9999, skipping those in use. Add also
 * counts the calls begun and the time of the last one, which TakeBurstEnd reads to tell when a
 * flood of calls is over.
 */
#include "sipcall_calls.h"

#include <algorithm>
#include <utility>

namespace tovan::sipcall {

Call* CallTable::Add(int cid, bool incoming) {
    auto call = std::make_unique<Call>();
    call->cid = cid;
    // id keeps the number for the log after cid becomes -1.
    call->id = cid;
    call->incoming = incoming;
    call->phase = incoming ? Phase::kRinging : Phase::kCalling;
    m_calls.push_back(std::move(call));
    ++m_begun;
    m_lastBegun = std::chrono::steady_clock::now();
    return m_calls.back().get();
}

Call* CallTable::ByCid(int cid) const {
    // -1 marks calls the console no longer knows, so a negative cid must not match them.
    if (cid < 0) {
        return nullptr;
    }
    for (const auto& call : m_calls) {
        if (call->cid == cid) {
            return call.get();
        }
    }
    return nullptr;
}

bool CallTable::Contains(const Call* call) const {
    return std::any_of(m_calls.begin(), m_calls.end(),
                       [call](const auto& known) { return known.get() == call; });
}

void CallTable::Remove(const Call* call) {
    std::erase_if(m_calls, [call](const auto& known) { return known.get() == call; });
}

bool CallTable::TakeBurstEnd(std::chrono::steady_clock::time_point now) {
    // With 40 calls begun, one left and the last begun 3 s ago, this returns true and resets the
    // count; the next call finds 0 and returns false. A quiet moment after fewer than 32 also
    // resets the count.
    if (m_calls.size() > 1 || now - m_lastBegun < kQuiet) {
        return false;
    }
    return std::exchange(m_begun, 0) >= kBurstCalls;
}

std::vector<Call*> CallTable::All() const {
    std::vector<Call*> all;
    all.reserve(m_calls.size());
    for (const auto& call : m_calls) {
        all.push_back(call.get());
    }
    return all;
}

int CallTable::NextIncomingCid() {
    // kCount is 8000, so the search visits each number at most once before giving -1.
    constexpr int kCount = kLastIncomingCid - kFirstIncomingCid + 1;
    for (int i = 0; i < kCount; ++i) {
        const int cid = m_nextIncoming;
        // The cursor wraps from 9999 to 2000 and moves past each number it looks at, taken or not.
        m_nextIncoming = cid == kLastIncomingCid ? kFirstIncomingCid : cid + 1;
        if (ByCid(cid) == nullptr) {
            return cid;
        }
    }
    return -1;
}

}  // namespace tovan::sipcall
