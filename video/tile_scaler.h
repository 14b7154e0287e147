// The tiles' scaler: a GStreamer element ("tovantilescaler") that fits each decoded picture into
// its tile and converts it to the display's RGB in one pass (libswscale), in place of a scaler
// and a converter of GStreamer's own; a picture twice the tile's size or more is first halved
// (picture_halving.h). The picture keeps its shape: it is scaled to the largest size the tile
// holds, and the X sink centres it on a black tile, so no border is scaled, converted or sent to
// the X server with every picture.
// Threads: the element's state is its streaming thread's, where both the negotiation of sizes
// and the pictures run; caps queries from other threads read none of it.
#pragma once

namespace tovan {

struct FitSize {
    int width = 0;
    int height = 0;
};

// The size a picture of width x height with pixels of parN:parD takes in a tile of tileWidth x
// tileHeight square pixels: its whole shape, as large as fits, at least 1 x 1. From 8 pixels on
// the width is a multiple of 8, as the scaler's fast paths need, and the height follows it: the
// picture may be up to 7 pixels narrower than the tile allows, never out of shape.
FitSize FitPicture(int width, int height, int parN, int parD, int tileWidth, int tileHeight);

// Makes "tovantilescaler" known to the process's GStreamer; false when it cannot.
bool RegisterTileScaler();

}  // namespace tovan
