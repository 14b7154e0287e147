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

struct AdapterState {
    std::mutex lock;
    engine::VoiceEngine voice;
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
    if (state.toneChannel == -1) {
        return -1;
    }
    state.voice.DeleteChannel(state.toneChannel);
    state.toneChannel = -1;
    state.tone.reset();
    return 0;
}
