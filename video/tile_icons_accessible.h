// The main window's tile icons (Call, Open door, View alone) are drawn, not widgets: screen
// readers and other assistive programs get them as buttons of the window all the same, named as
// their tips, described by their tile's title, and pressed as a click presses them.
// Threads: the window thread only.
#pragma once

namespace tovan {

// Once, after the application is made.
void InstallTileIconsAccessible();

}  // namespace tovan
