// The program's icons (window icon, tile actions), drawn from sources built into the program.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace tovan {

enum class ProgramIcon { kApp, kCall, kDoor, kView };

// The icon at its own size (tile action icons are 25 by 25), drawn for a screen of the given
// device pixel ratio so that it stays sharp there.
QPixmap LoadProgramIcon(ProgramIcon icon, qreal devicePixelRatio = 1.0);
QIcon AppWindowIcon();

}  // namespace tovan
