// The one audio output all channels play into and the one input sending channels share, as
// GStreamer bin descriptions. TOVAN_AUDIO_SINK and TOVAN_AUDIO_SOURCE replace the system's
// devices (a file, a test tone) for tests and for machines without sound.
#pragma once

#include <string>

namespace tovan::engine {

std::string AudioSinkDescription();
std::string AudioSourceDescription();

}  // namespace tovan::engine
