// The shown time the watchdog reads, for streams of different pace: it runs between pictures
// that keep coming, also at one in ten seconds, and stands still over a stall; and how long the
// watchdog waits on a stream of each pace.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "picture_clock.h"

using tovan::PictureClock;

namespace {

struct Pace {
    const char* stream;
    std::vector<int64_t> gapsMs;  // between one picture and the next, after the first
    int64_t shownMs;
};

std::vector<int64_t> Repeated(int64_t gapMs, int times) {
    return std::vector<int64_t>(static_cast<size_t>(times), gapMs);
}

}  // namespace

TEST(PictureClock, RunsWhilePicturesComeAndStandsStillOverAStall) {
    const Pace paces[] = {
        {"one picture: the stream has begun", {}, 1000},
        {"25 a second for two seconds", Repeated(40, 50), 1000 + 2000},
        {"one a second, arriving unevenly", {1100, 900, 1300, 700}, 1000 + 4000},
        {"one in three seconds for a minute", Repeated(3000, 20), 1000 + 60000},
        {"one in ten seconds, a little late", {10400, 10900}, 1000 + 21300},
        {"a stall of thirteen seconds", {40, 13000, 40}, 1000 + 80},
        {"a gap of twelve seconds counts as a stall", {12000}, 1000},
    };
    for (const Pace& pace : paces) {
        PictureClock clock;
        int64_t atUs = clock.openedUs + 500000;
        clock.OnPictureAt(atUs);
        for (const int64_t gapMs : pace.gapsMs) {
            atUs += gapMs * 1000;
            clock.OnPictureAt(atUs);
        }
        EXPECT_EQ(clock.shownMs.load(), pace.shownMs) << pace.stream;
        const int64_t lastGapMs = pace.gapsMs.empty() ? 0 : pace.gapsMs.back();
        EXPECT_EQ(clock.lastGapUs.load(), lastGapMs * 1000) << pace.stream;
    }
}

TEST(PictureClock, TheWatchdogWaitsLongerOnSlowerStreams) {
    const struct {
        int64_t gapMs;
        unsigned ticks;
    } paces[] = {
        {0, 12},      // no pace yet: the slowest camera's first picture may be ten seconds away
        {40, 5},      // 25 a second: a stall is seen in five seconds
        {1000, 5},    // one a second
        {2000, 6},    // one in two seconds
        {3000, 8},    // one in three seconds
        {10000, 12},  // the slowest camera: one in ten seconds
        {60000, 12},  // slower still waits no longer
    };
    for (const auto& pace : paces) {
        EXPECT_EQ(tovan::StallTicksForPace(pace.gapMs), pace.ticks) << pace.gapMs;
    }
}
