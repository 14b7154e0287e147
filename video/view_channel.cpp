/*
 * Lays channels out on a square grid under a 50-pixel toolbar: it works out how many tiles go on
 * each side, then the rectangles for each tile's border, title, three icons and video window, and
 * tests clicks against them edges included.
 */
#include "view_channel.h"

namespace tovan {

// 0 or 1 channels give 1, 2–4 give 2, 5–9 give 3, and more give 4.
unsigned GridSide(unsigned viewCount) {
    if (viewCount <= 1) {
        return 1;
    }
    if (viewCount <= 4) {
        return 2;
    }
    return viewCount <= 9 ? 3 : 4;
}

ChannelPlace PlaceChannel(const QRect& client, unsigned viewCount, unsigned index) {
    constexpr int kToolbar = 50;
    const unsigned n = GridSide(viewCount);
    // Client width and height as right - left and bottom - top, remainders dropped.
    const int w = static_cast<int>(static_cast<unsigned>(client.width()) / n);
    // With a 1000 x 650 client and 4 views, n is 2, so w is 500 and h is (650-50)/2 = 300; index 3
    // then lies at left+500, top+50+300.
    const int h = static_cast<int>(static_cast<unsigned>(client.height() - kToolbar) / n);
    const int x = client.left() + static_cast<int>(index % n) * w;
    const int y = client.top() + kToolbar + static_cast<int>(index / n) * h;
    ChannelPlace place;
    place.tileRect = QRect(x, y, w, h);
    place.innerRect = QRect(x + 1, y + 1, w - 2, h - 2);
    // A width of w-112 ends the title before the view icon at w-100.
    place.labelRect = QRect(x + 11, y + 1, w - 112, 29);
    place.callRect = QRect(x + w - 30, y + 1, 25, 25);
    place.unlockRect = QRect(x + w - 65, y + 1, 25, 25);
    place.viewRect = QRect(x + w - 100, y + 1, 25, 25);
    place.window = QRect(x + 1, y + 31, w - 2, h - 32);
    return place;
}

// Accepts x up to left+width(), one pixel past QRect::right(), unlike QRect::contains.
bool InsideWithEdges(const QRect& rect, const QPoint& point) {
    return point.x() >= rect.left() && point.x() <= rect.left() + rect.width() &&
           point.y() >= rect.top() && point.y() <= rect.top() + rect.height();
}

}  // namespace tovan
