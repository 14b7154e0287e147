// The mediaengine_* operations over the engine. The channel numbers and the tone generator are
// shared between the SIP threads and the call window: g_state.lock guards them.
#include <memory>
#include <mutex>

#include "engine/voice_engine.h"
#include "mediaengine.h"
#include "mediaengine_log.h"
#include "webrtc_tone_generator.h"

namespace tovan {

namespace {

// fileChannel and toneChannel hold engine channel numbers, or -1 when none is open. tone keeps the
// generator for the tone channel.
struct AdapterState {
    std::mutex lock;
    engine::VoiceEngine voice;
    int fileChannel = -1;
    int toneChannel = -1;
    std::shared_ptr<WebrtcToneGenerator> tone;
};

AdapterState& State() {
    static AdapterState* const state = new AdapterState();  // lives as long as the process
    return *state;
}

}  // namespace

}  // namespace tovan

using tovan::State;

extern "C" int mediaengine_StartPlayTone(int tone) {
    auto& state = State();
    std::lock_guard guard(state.lock);
    // A tone already playing has its channel deleted and its generator dropped, so a fresh channel
    // is made just below.
    if (state.tone) {
        tovan::MediaEngineLog(
            "mediaToneStart: tone already in progress - stop current tone [using dodgy "
            "parameters] and replace it.\n");
        if (state.toneChannel != -1) {
            state.voice.DeleteChannel(state.toneChannel);
            state.toneChannel = -1;
            state.tone.reset();
        }
    }
    // Reuses an open tone channel and creates one only when none is recorded.
    if (state.toneChannel == -1) {
        state.toneChannel = state.voice.CreateChannel();
    }
    state.tone = std::make_shared<tovan::WebrtcToneGenerator>(tone);
    state.voice.StartPlayingStreamLocally(state.toneChannel, state.tone,
                                          tovan::WebrtcToneGenerator::kSampleRate);
    return 0;
}

extern "C" int mediaengine_StopPlayTone(void) {
    auto& state = State();
    std::lock_guard guard(state.lock);
    // Gives -1 only when no tone channel is open. Otherwise the channel is deleted and the
    // generator dropped.
    if (state.toneChannel == -1) {
        return -1;
    }
    state.voice.DeleteChannel(state.toneChannel);
    state.toneChannel = -1;
    state.tone.reset();
    return 0;
}

extern "C" int mediaengine_StartPlayLocalFile(const char* path, int loop) {
    tovan::MediaEngineLog("Enter %s\n", "mediaengine_StartPlayLocalFile");
    auto& state = State();
    std::lock_guard guard(state.lock);
    // The new channel is made and started before the old one goes. A file that cannot be played
    // therefore leaves any current file playing, and on success the previous file channel is
    // replaced.
    const int channel = state.voice.CreateChannel();
    const int result =
        state.voice.StartPlayingFileLocally(channel, path != nullptr ? path : "", loop != 0);
    if (result != 0) {
        tovan::MediaEngineLog("StartPlayingFileLocally failed.fileName=%s\n",
                              path != nullptr ? path : "");
        state.voice.DeleteChannel(channel);
        return result;
    }
    if (state.fileChannel != -1) {
        state.voice.DeleteChannel(state.fileChannel);  // never two rings at once
    }
    state.fileChannel = channel;
    return 0;
}

extern "C" int mediaengine_StopPlayLocalFile(void) {
    tovan::MediaEngineLog("Enter %s\n", "mediaengine_StopPlayLocalFile");
    auto& state = State();
    std::lock_guard guard(state.lock);
    // Cleared before the checks, so after any outcome no file channel stays recorded.
    const int channel = state.fileChannel;
    state.fileChannel = -1;
    if (!state.voice.HasChannel(channel)) {
        tovan::MediaEngineLog("StopPlayout failed.\n");
        return -1;
    }
    if (state.voice.DeleteChannel(channel) != 0) {
        tovan::MediaEngineLog("DeleteChannel failed.\n");
        return -1;
    }
    return 0;
}
