/*
 * Reads the output and input device descriptions from the environment and falls back to
 * GStreamer's automatic sink and source elements.
 */
#include "audio_devices.h"

#include <cstdlib>

namespace tovan::engine {

namespace {

std::string FromEnvironment(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    // An unset variable and an empty one both give the fallback.
    return value != nullptr && *value != 0 ? value : fallback;
}

}  // namespace

std::string AudioSinkDescription() {
    return FromEnvironment("TOVAN_AUDIO_SINK", "autoaudiosink");
}

std::string AudioSourceDescription() {
    return FromEnvironment("TOVAN_AUDIO_SOURCE", "autoaudiosrc");
}

}  // namespace tovan::engine
