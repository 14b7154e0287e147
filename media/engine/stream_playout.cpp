/*
 * Starts GStreamer once per process, and attaches an InStream's PCM to the shared AudioOutput; the
 * playout holds the resulting mix input until it is destroyed.
 */
#include "stream_playout.h"

#include <gst/gst.h>

#include "audio_output.h"
#include "in_stream.h"
#include "mediaengine_log.h"

namespace tovan::engine {

bool InitGStreamer() {
    // The static is initialised once, even across threads, so a failure is logged once and every
    // later call returns the same false.
    static const bool ready = [] {
        GError* error = nullptr;
        if (!gst_init_check(nullptr, nullptr, &error)) {
            MediaEngineLog("GStreamer cannot start: %s\n", error != nullptr ? error->message : "");
            g_clear_error(&error);
            return false;
        }
        return true;
    }();
    return ready;
}

StreamPlayout::StreamPlayout() = default;
StreamPlayout::~StreamPlayout() = default;

bool StreamPlayout::Start(std::shared_ptr<InStream> stream, int sampleRate, int channels) {
    if (!stream) {
        return false;
    }
    m_input = AudioOutput::Get().Attach(sampleRate, channels, std::move(stream));
    return m_input != nullptr;
}

}  // namespace tovan::engine
