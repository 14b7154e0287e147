// The pictures the tiles and the call window are showing, for the call history: a player that
// plays a location enters the pad where its decoded pictures pass at their own size, and a
// caller's picture is then cut from the next one there instead of opening another stream from
// the device. Nothing is held while nobody asks. Threads: players enter and leave on the window
// thread; SaveLivePicture runs on the history's worker and waits for a streaming thread; the
// entries are guarded by a lock in the .cpp, and each pad is held by a reference while used.
#pragma once

#include <string>

typedef struct _GstPad GstPad;

namespace tovan {

void EnterLivePicture(const std::string& location, GstPad* decoded);
void LeaveLivePicture(GstPad* decoded);

// Saves the next picture of the location that passes a player as JPEG at path (whole or not at
// all): 0, or -1 when nothing plays it or no picture came within a moment.
int SaveLivePicture(const std::string& location, const std::string& path);

}  // namespace tovan
