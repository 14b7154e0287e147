// One voice call on the network: the shared input encoded and sent as RTP to the peer, and the
// peer's RTP decoded into the shared output, both through one UDP socket on the local port (the
// same port both ways, as intercom devices expect). Keys go out as telephone events in the same
// RTP stream.
// Threads: made, given keys and released on call threads; GStreamer's threads move the audio.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "gst_ref.h"

namespace tovan::engine {

struct VoiceCodec {
    int payloadType;   // 0 PCMU, 8 PCMA, 9 G722
    const char* name;  // as in RTP
    int sampleRate;    // of the audio
    int clockRate;     // of the RTP stream
    const char* encoder;
    const char* payloader;
    const char* depayloader;
    const char* decoder;
};

// The codec sent for a payload type: 8 PCMA, 9 G722, anything else PCMU.
const VoiceCodec& CodecForPayloadType(int payloadType);

class MixInput;

// The telephone-event payload type keys are sent with.
inline constexpr int kTelephoneEventPayloadType = 101;

// How far a start got: kStarted, or the step that failed.
enum class TalkStart {
    kStarted,
    kNoGStreamer,
    kLocalReceiver,  // the local port or its socket
    kSendDestination,
    kSendingPipeline,
    kReceivingPipeline,
    kPlaying,
};

class TalkChannel {
public:
    TalkChannel();
    ~TalkChannel();
    // kStarted, or the step that failed (the socket's and the pipelines' failures are logged).
    // Without sound devices the channel still runs: it sends silence and drops what it receives.
    TalkStart Start(const VoiceCodec& codec, int localPort, const std::string& remoteAddress,
                    int remotePort);
    // Sends a telephone event (RFC 4733) lasting durationMs at the attenuation given.
    bool SendTelephoneEvent(int event, int durationMs, int attenuationDb);
    // Whole seconds since the peer's last packet arrived (or since the start, before any).
    int SecondsWithoutPeer() const;

private:
    // The steps of Start, in order.
    void WireSocket(const std::string& remoteAddress, int remotePort, const VoiceCodec& codec);
    void WatchArrivals();
    void ConnectSpeaker();
    void ConnectMicrophone();
    bool StartPlaying();

    GstRef<GstElement> m_pipeline;  // sending
    GstRef<GstElement> m_receive;
    GstRef<GSocket> m_socket;  // both directions share it
    std::unique_ptr<MixInput> m_speaker;
    int m_microphone = -1;  // the capture listener
    // When the peer's last packet arrived, in steady-clock nanoseconds; set by the receiving
    // thread, read by callers.
    std::atomic<long long> m_lastArrival{0};
};

}  // namespace tovan::engine
