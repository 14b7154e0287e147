// PictureClock: how long a player has shown its stream. It runs with the wall clock between
// pictures that come less than twelve seconds apart and stands still when they stop, so the
// watchdog sees a stalled stream as stalled and a camera of one picture in ten seconds as
// playing. It also keeps the stream's pace: how far apart its last two pictures came.
// Threads: GStreamer's streaming threads add pictures and mark a failure, the window thread
// reads; every member is atomic.
#pragma once

#include <atomic>
#include <cstdint>

namespace tovan {

struct PictureClock {
    // The slowest camera served: one picture every ten seconds.
    static constexpr int64_t kSlowestPaceUs = 10000000;
    // Longer between two pictures, and the time between them is not counted as shown.
    static constexpr int64_t kLongestGapUs = kSlowestPaceUs + 2000000;
    // The first picture counts as a second shown: the stream has begun, and the watchdog,
    // which reads whole seconds, sees that at once.
    static constexpr int64_t kFirstPictureMs = 1000;

    std::atomic<int64_t> shownMs{0};
    std::atomic<bool> failed{false};
    std::atomic<int64_t> lastPictureUs{0};
    std::atomic<int64_t> lastGapUs{0};  // between the last two pictures; 0 before the second
    const int64_t openedUs = NowUs();

    // Microseconds of the steady clock.
    static int64_t NowUs();

    void OnPicture() { OnPictureAt(NowUs()); }
    void OnPictureAt(int64_t nowUs);
};

// Watchdog ticks of one second without progress after which a stream counts as stalled, for a
// stream whose last two pictures came gapMs apart (0: fewer than two pictures yet). A stream of
// unknown pace may be the slowest camera, which may take its whole pace to send a first picture;
// one of known pace is given twice its pace and two ticks, at least five.
unsigned StallTicksForPace(int64_t gapMs);

}  // namespace tovan
