// Windows that fit the screen they open on. Every window keeps the fixed layout of its template;
// on a small or scaled screen (a laptop at twice the pixel size, say) a window larger than the
// screen's free area would put its buttons out of reach, so it scrolls or gives up room instead,
// and it is never placed where its frame leaves the screen. Threads: the window thread only.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <Qt>

class QWidget;

namespace tovan {

// The room a window's client area has on the screen it opens on (its parent's, for a window that
// has one): the screen's available area, without panels, less the frame the window manager draws
// around the window.
QRect ClientRoom(const QWidget* window);

// A fixed-size window larger than its room: its layout, at its own size, goes into a scroll area,
// and the window takes the largest size that fits. A window that fits is left as it is. True when
// the window scrolls. May be called again (on another screen, say).
bool ScrollToFit(QWidget* window);

// A fixed-size window that lays its controls out anew at another size: it takes the size (on its
// scroll page, when it scrolls) and fits its room again. True when the window scrolls.
bool ScrollToFitAt(QWidget* window, QSize size);

// A fixed-size window larger than its room gives the shortage to one part (its picture, say): the
// part shrinks, the controls right of it and below it move left and up, and those that reach past
// its right edge are narrowed. When the part would become smaller than smallest, the window
// scrolls instead. True when the window was changed.
bool ShrinkToFit(QWidget* window, QWidget* part, QSize smallest);

// The top-left corner nearest to topLeft at which the window's frame lies within the available
// area of its screen (the top-left of the room when the window is larger).
QPoint KeepOnScreen(const QWidget* window, QPoint topLeft);

// The flags of a dialog of fixed size: a title with the close button, nothing to maximise.
Qt::WindowFlags FixedDialogFlags();

}  // namespace tovan
