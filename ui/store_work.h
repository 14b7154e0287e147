// Store work a window starts, run off the window thread: while it runs every window goes on
// painting and answering (tiles play, calls ring and can be answered), the window that started
// it takes no input, and after 300 ms it shows that it is busy. Threads: called on the window
// thread; the work runs on a thread of its own, joined before the call returns.
#pragma once

#include <functional>

class QWidget;

namespace tovan {

inline constexpr int kStoreBusyAfterMs = 300;
// How often the window thread looks whether the work has ended.
inline constexpr int kStoreWorkPollMs = 5;

// The work's result. A program told to end meanwhile still waits for the work to finish.
int RunStoreWork(QWidget* owner, const std::function<int()>& work);

}  // namespace tovan
