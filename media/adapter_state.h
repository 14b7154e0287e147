// What the mediaengine_* operations share: the engines, the channel numbers, the tone generator
// and the video call's parts. They are called from the SIP threads, the call window and the media
// start-up thread: lock guards every field.
#pragma once

#include <memory>
#include <mutex>

#include "engine/talk_channel.h"
#include "engine/video_capture.h"
#include "engine/video_channel.h"
#include "engine/video_renderer.h"
#include "engine/voice_engine.h"
#include "webrtc_tone_generator.h"

namespace tovan {

struct AdapterState {
    std::mutex lock;
    engine::VoiceEngine voice;
    std::shared_ptr<engine::TalkChannel> talk;
    int dtmfChannel = -1;
    int fileChannel = -1;
    int toneChannel = -1;
    std::shared_ptr<WebrtcToneGenerator> tone;

    bool videoEngine = false;
    int videoChannel = 0;   // -1 after a stop, 0 after start-up
    int captureDevice = 0;  // likewise
    int nextVideoChannel = 0;
    int nextCaptureDevice = 0;
    std::unique_ptr<engine::VideoChannel> video;
    std::unique_ptr<engine::VideoCapture> capture;
    std::unique_ptr<engine::VideoRenderer> captureRenderer;
    int captureRendererListener = -1;
};

AdapterState& State();

}  // namespace tovan
