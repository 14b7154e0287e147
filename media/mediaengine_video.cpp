// The mediaengine_* operations of the video side: a two-way video call and a camera preview
// with its snapshot. Their shared state and its guard are in adapter_state.h.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "adapter_state.h"
#include "dtmf.h"
#include "mediaengine.h"
#include "mediaengine_log.h"
#include "talk_parameters.h"

using tovan::MediaEngineLog;
using tovan::State;
namespace engine = tovan::engine;

namespace {

// Shared by the call and the preview: the first camera, opened and started.
std::unique_ptr<engine::VideoCapture> OpenFirstCamera() {
    const auto devices = engine::ListCaptureDevices();
    MediaEngineLog("Available capture devices[%d]:\n", static_cast<int>(devices.size()));
    for (size_t i = 0; i < devices.size(); ++i) {
        MediaEngineLog("\t %d. %s\n", static_cast<int>(i + 1), devices[i].name.c_str());
    }
    if (devices.empty()) {
        MediaEngineLog("ERROR in ViECapture::GetCaptureDevice\n");
        return nullptr;
    }
    auto capture = std::make_unique<engine::VideoCapture>();
    if (!capture->Allocate(devices[0].uniqueId)) {
        MediaEngineLog("ERROR in ViECapture::AllocateCaptureDevice\n");
        return nullptr;
    }
    return capture;
}

bool StartCamera(engine::VideoCapture& capture) {
    if (!capture.Start()) {
        MediaEngineLog("ERROR in ViECapture::StartCapture\n");
        return false;
    }
    return true;
}

// The camera's pictures drawn into the local window, when there is one.
std::unique_ptr<engine::VideoRenderer> RenderCamera(engine::VideoCapture& capture, void* window,
                                                    int& listener) {
    auto renderer = std::make_unique<engine::VideoRenderer>();
    if (window == nullptr) {
        return renderer;  // nothing to draw into
    }
    if (!renderer->Start(reinterpret_cast<uintptr_t>(window))) {
        MediaEngineLog("ERROR in ViERender::AddRenderer\n");
        return nullptr;
    }
    engine::VideoRenderer* drawing = renderer.get();
    listener = capture.Listen([drawing](GstSample* picture) { drawing->Draw(picture); });
    return renderer;
}

// The camera's renderer taken away, then the camera stopped and released.
void ReleaseCamera(tovan::AdapterState& state) {
    if (state.capture && state.captureRendererListener != -1) {
        state.capture->StopListening(state.captureRendererListener);
    }
    state.captureRendererListener = -1;
    state.captureRenderer.reset();
    state.capture.reset();
}

// A call's camera as its start makes it. A start that fails lets go in the order a stop does:
// the channel (made after the camera, so it goes first), the drawing, then the camera.
struct CallCamera {
    std::unique_ptr<engine::VideoCapture> capture;
    std::unique_ptr<engine::VideoRenderer> renderer;
    int listener = -1;  // the renderer's, on the capture

    CallCamera() = default;
    CallCamera(const CallCamera&) = delete;
    CallCamera& operator=(const CallCamera&) = delete;
    ~CallCamera() {
        if (capture && listener != -1) {
            capture->StopListening(listener);
        }
    }
};

// The first camera, its pictures going to the channel's sender, started and drawn locally.
bool OpenCallCamera(engine::VideoChannel& channel, void* localWindow, CallCamera& camera) {
    camera.capture = OpenFirstCamera();
    if (!camera.capture) {
        return false;
    }
    if (!channel.ConnectCapture(camera.capture.get())) {
        MediaEngineLog("ERROR in ViECapture::ConnectCaptureDevice\n");
        return false;
    }
    if (!StartCamera(*camera.capture)) {
        return false;
    }
    camera.renderer = RenderCamera(*camera.capture, localWindow, camera.listener);
    return camera.renderer != nullptr;
}

// H.264 (the engine's last codec without it) in HD at the frame rate asked for.
engine::VideoCodec CallCodec(int frameRate) {
    int count = 0;
    const engine::VideoCodec* codecs = engine::VideoCodecs(count);
    engine::VideoCodec codec = codecs[count - 1];
    for (int i = 0; i < count; ++i) {
        MediaEngineLog("[i=%d](%d x %d)TmpCode.plName=%s codecType=%d payload=%d\n", i,
                       codecs[i].width, codecs[i].height, codecs[i].name, codecs[i].type,
                       codecs[i].payloadType);
        if (codecs[i].type == 1) {
            codec = codecs[i];
            break;
        }
    }
    codec.width = 1280;
    codec.height = 720;
    codec.startBitrate = codec.maxBitrate = codec.minBitrate = 25600;
    codec.maxFramerate = tovan::VideoFrameRate(frameRate);
    return codec;
}

bool SetCallCodec(engine::VideoChannel& channel, const engine::VideoCodec& codec) {
    if (!channel.SetSendCodec(codec)) {
        MediaEngineLog("ERROR in SetSendCodec\n");
        return false;
    }
    if (!channel.SetReceiveCodec(codec)) {
        MediaEngineLog("ERROR in SetReceiveCodec\n");
        return false;
    }
    return true;
}

// The local port bound and the peer named, then receiving and sending started.
bool StartCallNetwork(engine::VideoChannel& channel, const tovan::TalkParameters& p) {
    if (!channel.SetLocalReceiver(p.localVideoPort)) {
        MediaEngineLog("ERROR in SetLocalReceiver\n");
        return false;
    }
    if (!channel.SetSendDestination(p.remoteAddress, p.remoteVideoPort)) {
        MediaEngineLog("ERROR in SetSendDestination\n");
        return false;
    }
    if (!channel.StartReceive()) {
        MediaEngineLog("ERROR in ViENetwork::StartReceive\n");
        return false;
    }
    if (!channel.StartSend()) {
        MediaEngineLog("ERROR in ViENetwork::StartSend\n");
        return false;
    }
    return true;
}

// The started call and its camera become the state's.
void KeepVideoCall(tovan::AdapterState& state, std::unique_ptr<engine::VideoChannel> channel,
                   CallCamera& camera) {
    if (state.video) {
        state.video.reset();  // a call already running gives way to the new one
    }
    state.video = std::move(channel);
    state.capture = std::move(camera.capture);
    state.captureRenderer = std::move(camera.renderer);
    state.captureRendererListener = std::exchange(camera.listener, -1);
    state.videoChannel = state.nextVideoChannel++;
    state.captureDevice = state.nextCaptureDevice++;
}

}  // namespace

extern "C" int mediaengine_StartVideoTalking(int, const void* parameters, void* localWindow,
                                             void* remoteWindow) {
    MediaEngineLog("Enter %s localwindow=%p remotewindow=%p", "mediaengine_StartVideoTalking",
                   localWindow, remoteWindow);
    auto& state = State();
    std::lock_guard guard(state.lock);
    if (parameters == nullptr || !state.videoEngine) {
        MediaEngineLog("ERROR in ViEBase::CreateChannel\n");
        return -1;
    }
    const tovan::TalkParameters p = tovan::ReadTalkParameters(parameters);
    // What this start made is released again when it fails, so a camera is never left open.
    CallCamera camera;
    auto channel = std::make_unique<engine::VideoChannel>();
    if (state.capture) {
        MediaEngineLog("ERROR in ViECapture::AllocateCaptureDevice\n");  // the camera is busy
        return -1;
    }
    if (!OpenCallCamera(*channel, localWindow, camera)) {
        return -1;
    }
    channel->SetRemoteWindow(reinterpret_cast<uintptr_t>(remoteWindow));
    if (!SetCallCodec(*channel, CallCodec(p.frameRate)) || !StartCallNetwork(*channel, p)) {
        return -1;
    }
    KeepVideoCall(state, std::move(channel), camera);
    return 0;
}

extern "C" int mediaengine_StopVideoTalking(void) {
    auto& state = State();
    std::lock_guard guard(state.lock);
    if (state.videoChannel < 0) {
        MediaEngineLog("WARN: duplicated stop video talking!\n");
        return -1;
    }
    if (!state.video || !state.video->StopReceive()) {
        MediaEngineLog("ERROR in ViEBase::StopReceive\n");
        return -1;
    }
    state.video->StopSend();
    state.video->DisconnectCapture();
    ReleaseCamera(state);
    state.video.reset();
    state.videoChannel = -1;
    state.captureDevice = -1;
    return 0;
}

extern "C" int mediaengine_StartVideoCapture(void* localWindow) {
    MediaEngineLog("Enter %s localwindow=%p ", "mediaengine_StartVideoCapture", localWindow);
    auto& state = State();
    std::lock_guard guard(state.lock);
    if (state.capture) {
        MediaEngineLog("ERROR in ViECapture::AllocateCaptureDevice\n");  // the camera is busy
        return -1;
    }
    auto capture = OpenFirstCamera();
    if (!capture || !StartCamera(*capture)) {
        return -1;
    }
    int listener = -1;
    auto renderer = RenderCamera(*capture, localWindow, listener);
    if (!renderer) {
        return -1;
    }
    state.capture = std::move(capture);
    state.captureRenderer = std::move(renderer);
    state.captureRendererListener = listener;
    state.captureDevice = state.nextCaptureDevice++;
    return 0;
}

extern "C" int mediaengine_StopVideoCapture(void) {
    auto& state = State();
    std::lock_guard guard(state.lock);
    if (!state.capture || !state.capture->IsStarted() || state.video) {
        // Nothing started, or the camera belongs to a video call, which stops it itself.
        MediaEngineLog("ERROR in ViECapture::StopCapture\n");
        return -1;
    }
    ReleaseCamera(state);
    state.captureDevice = -1;
    return 0;
}

extern "C" int mediaengine_GetCaptureDeviceRenderSnapshot(mediaengine_picture* picture) {
    auto& state = State();
    std::lock_guard guard(state.lock);
    engine::Snapshot snapshot;
    if (picture == nullptr || !state.capture || !state.capture->TakeSnapshot(snapshot)) {
        MediaEngineLog("GetCaptureDeviceSnapshot failed\n");
        return -1;
    }
    void* data = std::malloc(snapshot.data.size());
    if (data == nullptr) {
        MediaEngineLog("GetCaptureDeviceSnapshot failed\n");
        return -1;
    }
    std::memcpy(data, snapshot.data.data(), snapshot.data.size());
    picture->data = static_cast<unsigned char*>(data);
    picture->size = static_cast<unsigned int>(snapshot.data.size());
    picture->width = static_cast<unsigned int>(snapshot.width);
    picture->height = static_cast<unsigned int>(snapshot.height);
    picture->type = MEDIAENGINE_PICTURE_I420;
    MediaEngineLog("GetCaptureDeviceSnapshot succeeded: %ux%u\n", picture->width, picture->height);
    return 0;
}
