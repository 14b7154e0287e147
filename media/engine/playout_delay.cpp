#include "playout_delay.h"

#include <algorithm>

namespace tovan::engine {

namespace {

// After the delay changed, it comes down again no sooner than this, so it comes down gently.
constexpr int64_t kSettle = 1'000'000'000;
// Less room than this is not worth a cut in the sound.
constexpr int64_t kSmallestCut = 1'000'000;
// More room than this (after a stall) goes as fast as it can: one gap now beats a long delay.
constexpr int64_t kMuchRoom = 60'000'000;

}  // namespace

void PlayoutDelay::Remember(int64_t arrival, int64_t transit) {
    while (!m_highest.empty() && m_highest.back().transit <= transit) {
        m_highest.pop_back();
    }
    m_highest.push_back({arrival, transit});
    while (!m_lowest.empty() && m_lowest.back().transit >= transit) {
        m_lowest.pop_back();
    }
    m_lowest.push_back({arrival, transit});
    const int64_t oldest = arrival - kWindow;
    while (m_highest.front().arrival < oldest) {
        m_highest.pop_front();
    }
    while (m_lowest.front().arrival < oldest) {
        m_lowest.pop_front();
    }
}

void PlayoutDelay::Start(int64_t arrival, int64_t transit) {
    m_highest.clear();
    m_lowest.clear();
    Remember(arrival, transit);
    m_offset = transit + kLead;
    m_next = arrival + kLead;
    m_warmedUp = arrival + kWarmUp;
    // Right after the start-up the delay comes down as fast as there is room; later gently.
    m_steady = arrival + 2 * kWarmUp;
    m_settled = arrival + kSettle;
    m_started = true;
}

PlayoutDelay::Placement PlayoutDelay::Place(int64_t arrival, int64_t media, int64_t duration) {
    const int64_t transit = arrival - media;
    if (!m_started || transit > HighestTransit() + kRestart ||
        transit < LowestTransit() - kRestart) {
        Start(arrival, transit);
    } else {
        if (m_warmedUp != 0 && arrival >= m_warmedUp) {
            m_highest.clear();
            m_lowest.clear();
            m_warmedUp = 0;
        }
        Remember(arrival, transit);
    }
    Placement placement;
    placement.at = media + m_offset;
    if (placement.at < arrival) {
        // It missed its turn: the delay grows to what the window's slowest piece needed.
        placement.late = true;
        m_offset = HighestTransit() + kLead;
        placement.at = media + m_offset;
        m_settled = arrival + kSettle;
    } else if (const int64_t room = m_offset - (HighestTransit() + kLead);
               room >= kSmallestCut &&
               (arrival >= m_settled || arrival < m_steady || room > kMuchRoom)) {
        // Room to spare: this piece's start (or all of it) goes, and the rest plays in its place.
        placement.skip = std::min(room, duration);
        m_offset -= placement.skip;
        m_settled = arrival + kSettle;
        if (placement.skip == duration) {
            placement.play = false;
            return placement;
        }
        placement.at = media + m_offset + placement.skip;
    }
    const int64_t end = media + m_offset + duration;
    if (end <= m_next) {
        placement.play = false;  // played already
        return placement;
    }
    if (placement.at < m_next) {
        // It overlaps what plays already: only its new part plays.
        placement.skip += m_next - placement.at;
        placement.at = m_next;
    }
    m_next = end;
    m_longest = std::max(m_longest, Delay());
    return placement;
}

int64_t PlayoutDelay::Delay() const {
    return m_started ? m_offset - LowestTransit() : 0;
}

}  // namespace tovan::engine
