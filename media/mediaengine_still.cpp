// The mediaengine_* operation for the call history's still pictures.
#include "engine/still_picture.h"
#include "mediaengine.h"

int mediaengine_SaveStillPicture(const char* location, const char* path, int timeoutMs) {
    if (location == nullptr || path == nullptr) {
        return -1;
    }
    return tovan::engine::SaveStillPicture(location, path, timeoutMs);
}
