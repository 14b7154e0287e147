#include "picture_clock.h"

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
    if (last != 0 && nowUs - last < kLongestGapUs) {
        shownMs.fetch_add((nowUs - last) / 1000);
    } else if (last == 0) {
        shownMs.fetch_add(1);  // the first picture: the stream has begun
        LogInfo("%s: first picture %lld ms after opening.", "CVlcPlayer",
                static_cast<long long>((nowUs - openedUs) / 1000));
    }
}

}  // namespace tovan
