#include "engine/playout_delay.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace tovan::engine {
namespace {

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kPiece = 20 * kMs;

// One piece as it came: its place on the sender's timeline and when it arrived.
struct Arrival {
    int64_t media;
    int64_t arrival;
};

// What a link did to a call's pieces over some seconds.
struct Link {
    std::string name;
    std::vector<Arrival> pieces;
};

// Every 20 ms piece of a call of this many seconds, each delayed by transit(n) ms; none where
// lost(n).
template <typename Transit, typename Lost>
std::vector<Arrival> Pieces(int seconds, Transit transit, Lost lost) {
    std::vector<Arrival> pieces;
    for (int n = 0; n < seconds * 50; ++n) {
        if (!lost(n)) {
            const int64_t media = n * kPiece;
            pieces.push_back({media, 5'000 * kMs + media + static_cast<int64_t>(transit(n) * kMs)});
        }
    }
    return pieces;
}

std::vector<Arrival> InArrivalOrder(std::vector<Arrival> pieces) {
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const Arrival& a, const Arrival& b) { return a.arrival < b.arrival; });
    return pieces;
}

struct Played {
    int late = 0;
    int cuts = 0;
    int64_t delayAtEnd = 0;
    int64_t longest = 0;
};

// Plays the link's pieces and checks what must hold on any link: nothing plays before it came
// or overlaps what played before it, and nothing is cut by more than its length.
Played Play(const Link& link) {
    PlayoutDelay playout;
    Played played;
    int64_t end = INT64_MIN;
    for (const Arrival& piece : link.pieces) {
        const PlayoutDelay::Placement placement = playout.Place(piece.arrival, piece.media, kPiece);
        played.late += placement.late ? 1 : 0;
        played.cuts += placement.skip != 0 ? 1 : 0;
        EXPECT_LE(placement.skip, kPiece) << link.name;
        if (!placement.play) {
            continue;
        }
        EXPECT_GE(placement.at, piece.arrival) << link.name << " at " << piece.media / kMs;
        EXPECT_GE(placement.at, end) << link.name << " at " << piece.media / kMs;
        end = placement.at + kPiece - placement.skip;
    }
    played.delayAtEnd = playout.Delay();
    played.longest = playout.LongestDelay();
    return played;
}

TEST(PlayoutDelay, FollowsWhatTheLinkNeeds) {
    std::mt19937 random(11);
    std::uniform_real_distribution<double> jitter(-10, 10);
    std::uniform_real_distribution<double> chance(0, 1);
    std::vector<double> jittered;
    std::vector<bool> lost;
    for (int n = 0; n < 30 * 50; ++n) {
        jittered.push_back(20 + jitter(random));
        lost.push_back(chance(random) < 0.01);
    }
    const auto never = [](int) { return false; };
    const struct {
        Link link;
        int mostLate;
        int64_t delayAtEnd;  // at most
        int64_t longest;     // at most
    } cases[] = {
        {{"clean", Pieces(
                       10, [](int) { return 1; }, never)},
         0,
         PlayoutDelay::kLead,
         PlayoutDelay::kLead},
        // The sender's first pieces come late and then in a burst; the delay they caused goes.
        {{"start-up burst", Pieces(
                                10, [](int n) { return n < 3 ? 60 - 20 * n : 1; }, never)},
         0,
         PlayoutDelay::kLead + kMs,
         64 * kMs},
        // 20 ms ± 10 ms with 1 % lost, pieces passing each other: at most 1 % late, and the delay
        // stays within the jitter's span.
        {{"jittery, lossy", InArrivalOrder(Pieces(
                                30, [&](int n) { return jittered[static_cast<size_t>(n)]; },
                                [&](int n) { return lost[static_cast<size_t>(n)]; }))},
         15,
         25 * kMs,
         25 * kMs},
        // The route gets 30 ms longer: one gap, then the delay holds (the quicker pieces before
        // count for the window's length).
        {{"longer route", Pieces(
                              10, [](int n) { return n < 200 ? 1 : 31; }, never)},
         1,
         PlayoutDelay::kLead,
         35 * kMs},
        // The route gets 30 ms shorter: the pieces play early until cuts take the room away.
        {{"shorter route", Pieces(
                               10, [](int n) { return n < 200 ? 31 : 1; }, never)},
         0,
         PlayoutDelay::kLead + kMs,
         35 * kMs},
        // Clean but for a 200 ms stall: one gap, then the delay comes back down.
        {{"one stall", Pieces(
                           12, [](int n) { return n == 100 ? 201 : 1; }, never)},
         1,
         PlayoutDelay::kLead + kMs,
         205 * kMs},
    };
    for (const auto& c : cases) {
        const Played played = Play(c.link);
        EXPECT_LE(played.late, c.mostLate) << c.link.name;
        EXPECT_LE(played.delayAtEnd, c.delayAtEnd) << c.link.name;
        EXPECT_LE(played.longest, c.longest) << c.link.name;
    }
}

TEST(PlayoutDelay, DuplicatesAndNewStreams) {
    PlayoutDelay playout;
    const int64_t start = 1'000 * kMs;
    EXPECT_TRUE(playout.Place(start, 0, kPiece).play);
    EXPECT_TRUE(playout.Place(start + kPiece, kPiece, kPiece).play);
    // The same piece again plays no second time.
    EXPECT_FALSE(playout.Place(start + kPiece + kMs, kPiece, kPiece).play);
    // A sender that starts again with other time stamps is timed afresh, not counted late.
    const PlayoutDelay::Placement restarted =
        playout.Place(start + 2 * kPiece, 90'000 * kMs, kPiece);
    EXPECT_TRUE(restarted.play);
    EXPECT_FALSE(restarted.late);
    EXPECT_EQ(restarted.at, start + 2 * kPiece + PlayoutDelay::kLead);
}

}  // namespace
}  // namespace tovan::engine
