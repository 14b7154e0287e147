// One channel of the main window: the device it shows, its watchdog state, and where its tile,
// title and action icons lie.
#pragma once

#include <QRect>

#include <cstdint>

namespace tovan {

class CShowVideoWnd;

inline constexpr int kNoDeviceType = 4;

// The device's own fields (Type, IP, RTSPUrl, ...) keep the names of the device record they are
// copied from; the channel's own state is named in camelCase.
struct ViewChannel {
    int Type = kNoDeviceType;
    int lastSecond = 0;
    unsigned stallTicks = 0;
    int callIcon = 0;
    int unlockIcon = 0;
    int viewIcon = 0;
    int progressed = 0;
    char16_t IP[16] = {};
    char16_t RTSPUrl[256] = {};
    char16_t RTSPUser[64] = {};
    char16_t RTSPPassword[64] = {};
    char16_t UnlockUser[64] = {};
    char16_t UnlockPassword[64] = {};
    char16_t label[128] = {};
    QRect tileRect;
    QRect innerRect;
    QRect labelRect;
    QRect callRect;
    QRect unlockRect;
    QRect viewRect;
    CShowVideoWnd* tile = nullptr;
};

// Tiles per side for a channel count: 1, 2, 3 or 4.
unsigned GridSide(unsigned viewCount);

// Where channel `index` of a grid lies in a client area whose top 50 pixels are the toolbar.
struct ChannelPlace {
    QRect tileRect, innerRect, labelRect, callRect, unlockRect, viewRect;
    QRect window;  // the tile's own window: under the 30-pixel title strip
};
ChannelPlace PlaceChannel(const QRect& client, unsigned viewCount, unsigned index);

// A point inside a rectangle, its right and bottom edges included.
bool InsideWithEdges(const QRect& rect, const QPoint& point);

}  // namespace tovan
