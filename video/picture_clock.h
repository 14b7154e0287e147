// PictureClock: how long a player has shown its stream. It runs with the wall clock between
// pictures that come less than two seconds apart and stands still when they stop, so the
// watchdog sees a stalled stream as stalled and a camera of one picture a second as playing.
// Threads: GStreamer's streaming threads add pictures and mark a failure, the window thread
// reads; every member is atomic.
#pragma once

#include <atomic>
#include <cstdint>

namespace tovan {

struct PictureClock {
    // Longer between two pictures, and the time between them is not counted as shown.
    static constexpr int64_t kLongestGapUs = 2000000;

    std::atomic<int64_t> shownMs{0};
    std::atomic<bool> failed{false};
    std::atomic<int64_t> lastPictureUs{0};
    const int64_t openedUs = NowUs();

    // Microseconds of the steady clock.
    static int64_t NowUs();

    void OnPicture() { OnPictureAt(NowUs()); }
    void OnPictureAt(int64_t nowUs);
};

}  // namespace tovan
