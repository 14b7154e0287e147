// When each piece of a peer's voice plays: at its place on the sender's timeline plus a delay
// that follows the jitter of the last seconds. A piece that would miss its turn raises the delay
// at once (one gap rather than many); when the recent jitter leaves room, the start of a piece
// (or a whole piece) is left out to bring the delay down again, at most once a second. On a
// clean link the delay is a few milliseconds; it grows only as far as the link's jitter needs.
// Threads: the receiving side's streaming thread only; no lock.
#pragma once

#include <cstdint>
#include <deque>

namespace tovan::engine {

class PlayoutDelay {
public:
    // All times in nanoseconds. arrival: when the piece came, on the output's clock; media: its
    // place on the sender's timeline (any origin, steady for the call).
    struct Placement {
        bool play = true;   // false: the piece goes (a duplicate, or the delay comes down)
        bool late = false;  // it arrived after its turn; the delay was raised
        int64_t skip = 0;   // how much of its start is left out
        int64_t at = 0;     // when what is left of it plays, on the output's clock
    };
    Placement Place(int64_t arrival, int64_t media, int64_t duration);

    // The delay beyond the quickest piece of the last seconds, and the longest it has been.
    int64_t Delay() const;
    int64_t LongestDelay() const { return m_longest; }

    // How far ahead of its arrival a piece is placed, beyond the window's slowest: room for the
    // output's thread to take it in time.
    static constexpr int64_t kLead = 4'000'000;
    // The span of recent arrivals the delay is fitted to.
    static constexpr int64_t kWindow = 3'000'000'000;
    // A sender starting up comes in a burst; its timing then is forgotten after this long.
    static constexpr int64_t kWarmUp = 500'000'000;
    // A jump beyond this (a new stream, a paused sender) starts the timing afresh.
    static constexpr int64_t kRestart = 1'000'000'000;

private:
    struct Transit {
        int64_t arrival;
        int64_t transit;
    };
    void Start(int64_t arrival, int64_t transit);
    void Remember(int64_t arrival, int64_t transit);
    int64_t HighestTransit() const { return m_highest.front().transit; }
    int64_t LowestTransit() const { return m_lowest.front().transit; }

    bool m_started = false;
    int64_t m_offset = 0;    // play time minus media time
    int64_t m_next = 0;      // where the last piece played ends
    int64_t m_settled = 0;   // arrival after which the delay may come down again
    int64_t m_warmedUp = 0;  // arrival at which the start-up's timing is forgotten
    int64_t m_steady = 0;    // arrival from which the delay comes down only gently
    int64_t m_longest = 0;
    // The window's transits, kept as running maximum and minimum (each front is the answer).
    std::deque<Transit> m_highest;
    std::deque<Transit> m_lowest;
};

}  // namespace tovan::engine
