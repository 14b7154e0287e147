/*
 * Advances a stream's shown time from the gaps between its pictures, and turns the stream's pace
 * into a stall limit in watchdog ticks.
 */
#include "picture_clock.h"

#include <algorithm>
#include <chrono>

#include "log.h"

namespace tovan {

int64_t PictureClock::NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void PictureClock::OnPictureAt(int64_t nowUs) {
    const int64_t last = lastPictureUs.exchange(nowUs);
    if (last != 0) {
        lastGapUs = nowUs - last;
    }
    // A gap of twelve seconds or more adds nothing, so the time a stalled stream waited is not
    // counted as shown.
    if (last != 0 && nowUs - last < kLongestGapUs) {
        shownMs.fetch_add((nowUs - last) / 1000);
    } else if (last == 0) {
        shownMs.fetch_add(kFirstPictureMs);
        LogInfo("%s: first picture %lld ms after opening.", "CVlcPlayer",
                static_cast<long long>((nowUs - openedUs) / 1000));
    }
}

unsigned StallTicksForPace(int64_t gapMs) {
    constexpr int64_t kFewest = 5;
    constexpr int64_t kMost = PictureClock::kLongestGapUs / 1000000;
    if (gapMs <= 0) {
        return static_cast<unsigned>(kMost);
    }
    // This is twice the gap rounded up to whole seconds, plus two: 1500 ms gives 5 ticks and 4000
    // ms gives 10. The result is clamped to 5 through 12.
    const int64_t ticks = (2 * gapMs + 999) / 1000 + 2;
    return static_cast<unsigned>(std::clamp(ticks, kFewest, kMost));
}

}  // namespace tovan
