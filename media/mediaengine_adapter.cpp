// The mediaengine_* operations of the voice side over the engine. Their shared state and its
// guard are in adapter_state.h.
#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "adapter_state.h"
#include "dtmf.h"
#include "engine/audio_capture.h"
#include "engine/stream_playout.h"
#include "engine/talk_channel.h"
#include "engine/voice_engine.h"
#include "mediaengine.h"
#include "mediaengine_log.h"
#include "talk_parameters.h"
#include "webrtc_tone_generator.h"

namespace tovan {

// Made on first use and never deleted, so it stays usable for calls made during static destruction
// at exit.
AdapterState& State() {
    static AdapterState* const state = new AdapterState();  // lives as long as the process
    return *state;
}

}  // namespace tovan

using tovan::State;

namespace {

// Names the step a voice call's start failed at.
const char* StartFailure(tovan::engine::TalkStart started) {
    using tovan::engine::TalkStart;
    // Maps each TalkStart failure to the line logged for it; kStarted and any unlisted value fall
    // through to the generic line.
    switch (started) {
        case TalkStart::kStarted:
            break;
        case TalkStart::kNoGStreamer:
            return "InitGStreamer failed.\n";
        case TalkStart::kLocalReceiver:
            return "SetLocalReceiver failed.\n";
        case TalkStart::kSendDestination:
            return "SetSendDestination failed....\n";
        case TalkStart::kSendingPipeline:
            return "BuildSendingPipeline failed.\n";
        case TalkStart::kReceivingPipeline:
            return "BuildReceivingPipeline failed.\n";
        case TalkStart::kPlaying:
            return "StartPlaying failed.\n";
    }
    return "StartVoiceTalking failed.\n";
}

}  // namespace

extern "C" int mediaengine_StartPlayTone(int tone) {
    auto& state = State();
    std::lock_guard guard(state.lock);
    // A playing tone is replaced by deleting its whole channel; a generator whose channel StopTone
    // already closed is simply overwritten below.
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
    // A channel opened empty by StartTone is reused here instead of a new one being made.
    if (state.toneChannel == -1) {
        state.toneChannel = state.voice.CreateChannel();
    }
    // The generator is shared with the playout, and the adapter's copy lets StopPlayTone or the
    // next tone drop it; the default of one channel applies.
    state.tone = std::make_shared<tovan::WebrtcToneGenerator>(tone);
    state.voice.StartPlayingStreamLocally(state.toneChannel, state.tone,
                                          tovan::WebrtcToneGenerator::kSampleRate);
    return 0;
}

extern "C" int mediaengine_StopPlayTone(void) {
    auto& state = State();
    std::lock_guard guard(state.lock);
    // A channel opened by StartTone without a tone also counts, so this returns 0 then.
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
    // The new channel is made and started before the old one is dropped, so a file that fails to
    // start leaves the file already playing untouched.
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
    const int channel = state.fileChannel;
    // The stored number is cleared first, so a second stop looks up -1, a number CreateChannel
    // never gives, and returns -1.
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

extern "C" int mediaengine_StartVoiceTalking(int, const void* parameters) {
    tovan::MediaEngineLog("Enter %s\n", "mediaengine_StartVoiceTalking");
    if (parameters == nullptr) {
        return -1;
    }
    const tovan::TalkParameters p = tovan::ReadTalkParameters(parameters);
    in_addr address{};
    // The destination is checked before anything is built, so a bad address or a port outside 1 to
    // 65535 never starts a channel.
    if (inet_pton(AF_INET, p.remoteAddress.c_str(), &address) != 1 || p.remotePort <= 0 ||
        p.remotePort > 65535) {
        tovan::MediaEngineLog("SetSendDestination failed....\n");
        return -1;
    }
    auto talk = std::make_unique<tovan::engine::TalkChannel>();
    // The call starts outside the adapter lock, and only the swap into state.talk below is locked.
    const tovan::engine::TalkStart started =
        talk->Start(tovan::engine::CodecForPayloadType(p.payloadType), p.localPort, p.remoteAddress,
                    p.remotePort);
    if (started != tovan::engine::TalkStart::kStarted) {
        tovan::MediaEngineLog("%s", StartFailure(started));
        return -1;
    }
    auto& state = State();
    std::shared_ptr<tovan::engine::TalkChannel> replaced;
    {
        std::lock_guard guard(state.lock);
        // The previous call is released when replaced goes out of scope after the lock; threads
        // holding a copy, such as SendDtmf, keep it alive until they finish with it.
        replaced = std::move(state.talk);
        state.talk = std::move(talk);
    }
    // Echo control is part of the shared capture; the call goes on without it.
    if (!tovan::engine::AudioCapture::Get().HasEchoControl()) {
        tovan::MediaEngineLog("%s failed: voeData.apm is NULL", "ave_VoE_SetECStatus");
    }
    return 0;
}

extern "C" int mediaengine_StopVoiceTalking(int) {
    tovan::MediaEngineLog("Enter %s\n", "mediaengine_StopVoiceTalking");
    auto& state = State();
    std::shared_ptr<tovan::engine::TalkChannel> ended;
    {
        std::lock_guard guard(state.lock);
        // The call ends when ended goes out of scope at return, outside the lock.
        ended = std::move(state.talk);
    }
    if (!ended) {
        tovan::MediaEngineLog("WARN: duplicated stop voice talking!\n");
        return -1;
    }
    return 0;
}

extern "C" int mediaengine_Init(void) {
    using tovan::MediaEngineLog;
    MediaEngineLog("Enter %s\n", "mediaengine_Init");
    MediaEngineLog("Create VoiceEngine\n");
    // GStreamer is initialised for both the voice and the video side; a failure is only logged,
    // and Init still returns 0.
    if (!tovan::engine::InitGStreamer()) {
        MediaEngineLog("Create VoE failed\n");
    } else {
        MediaEngineLog("Create VoiceEngine out\n");
    }
    MediaEngineLog("%s enter", "mediaengine_VoE_Init");
    {
        auto& state = State();
        std::lock_guard guard(state.lock);
        // Only the stored numbers are reset; channels they named stay in the voice engine's table
        // and keep playing.
        state.fileChannel = -1;
        state.toneChannel = -1;
    }
    MediaEngineLog("Create VideoEngine\n");
    {
        auto& state = State();
        std::lock_guard guard(state.lock);
        // videoEngine is set only once, yet the video channel and capture device numbers are reset
        // on every call.
        if (state.videoEngine) {
            MediaEngineLog("ViE already got\n");
        } else if (!tovan::engine::InitGStreamer()) {
            MediaEngineLog("Get ViE failed\n");
        } else {
            state.videoEngine = true;
            MediaEngineLog("Create VideoEngine out");
        }
        state.videoChannel = 0;
        state.captureDevice = 0;
        MediaEngineLog("%s enter", "mediaengine_ViE_Init");
        if (!state.videoEngine) {
            MediaEngineLog("%s failed", "mediaengine_ViE_Init");
        }
    }
    return 0;
}

extern "C" int mediaengine_PlayDtmfTone(unsigned event) {
    tovan::MediaEngineLog("Enter %s\n", "mediaengine_PlayDtmfTone");
    auto& state = State();
    std::lock_guard guard(state.lock);
    if (state.dtmfChannel != -1) {
        state.voice.DeleteChannel(state.dtmfChannel);  // a new key cuts the last one short
    }
    // This channel outlives its 200 ms tone and stays until the next key deletes it.
    state.dtmfChannel = state.voice.CreateChannel();
    // 200 ms at 10 dB below full scale, on the output.
    state.voice.StartPlayingStreamLocally(
        state.dtmfChannel,
        std::make_shared<tovan::DtmfToneStream>(tovan::DtmfEventCode(event), 200, 10),
        tovan::DtmfToneStream::kSampleRate);
    return 0;
}

extern "C" int mediaengine_StartTone(void) {
    tovan::MediaEngineLog("Enter %s\n", "mediaengine_StartTone");
    auto& state = State();
    std::lock_guard guard(state.lock);
    // Does nothing when a tone channel already exists.
    if (state.toneChannel == -1) {
        state.toneChannel = state.voice.CreateChannel();  // a channel with nothing attached
    }
    return 0;
}

extern "C" int mediaengine_StopTone(void) {
    tovan::MediaEngineLog("Enter %s\n", "mediaengine_StopTone");
    auto& state = State();
    std::lock_guard guard(state.lock);
    if (state.toneChannel != -1) {
        state.voice.DeleteChannel(state.toneChannel);
        state.toneChannel = -1;  // the generator, if any, stays as it is
    }
    return 0;
}

extern "C" int mediaengine_SendDtmf(int, int event) {
    tovan::MediaEngineLog("Enter %s\n", "mediaengine_SendDtmf");
    auto& state = State();
    std::shared_ptr<tovan::engine::TalkChannel> talk;
    {
        std::lock_guard guard(state.lock);
        // The pointer is copied under the lock and used outside it, so a concurrent
        // StopVoiceTalking cannot destroy the call during the send.
        talk = state.talk;
    }
    if (!talk) {
        tovan::MediaEngineLog("mediaengine_SendDtmf failed.");
        return -1;
    }
    // 160 ms at 10 dB below full scale, as payload type 101 in the call's own stream.
    talk->SendTelephoneEvent(event, 160, 10);
    return 0;
}

extern "C" int mediaengine_GetVoiceIdleSeconds(int) {
    auto& state = State();
    std::shared_ptr<tovan::engine::TalkChannel> talk;
    {
        std::lock_guard guard(state.lock);
        talk = state.talk;
    }
    // The same copy-then-use pattern as SendDtmf keeps the call alive while its idle time is read.
    return talk ? talk->SecondsWithoutPeer() : -1;
}
