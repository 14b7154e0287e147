// The shown time the watchdog reads, for streams of different pace: it runs between pictures
// that keep coming, also at one a second, and stands still over a stall.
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
        {"one picture: the stream has begun", {}, 1},
        {"25 a second for two seconds", Repeated(40, 50), 1 + 2000},
        {"one a second for five seconds", Repeated(1000, 5), 1 + 5000},
        {"one a second, arriving unevenly", {1100, 900, 1300, 700}, 1 + 4000},
        {"a stall of three seconds", {40, 3000, 40}, 1 + 80},
        {"a gap of two seconds counts as a stall", {2000}, 1},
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
    }
}
