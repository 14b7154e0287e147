// The pictures under Resources/UI as the windows draw them. Each is rendered twice at build time:
// <name>.png at its own size and <name>@2x.png at twice that, for screens scaled to two device
// pixels to the pixel. Threads: any (QImage only).
#pragma once

#include <QImage>
#include <QString>

namespace tovan {

// The picture at path for a screen of the given device pixel ratio: above 1, the @2x file beside
// it when there is one, marked so that it is drawn at the same logical size and stays sharp;
// otherwise the file itself. Read at every call: nothing is cached. Empty when there is none.
QImage LoadScreenPicture(const QString& path, qreal devicePixelRatio);

// The size a picture takes on the window, in its logical pixels.
QSize LogicalSize(const QImage& picture);

}  // namespace tovan
