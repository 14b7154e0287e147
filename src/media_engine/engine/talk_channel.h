// One voice call on the network: the shared input encoded and sent as RTP to the peer, and the
// peer's RTP decoded to the shared output, both through one UDP socket on the local port (the
// same port both ways, as intercom devices expect).
// Threads: made and released on a call thread; GStreamer's threads move the audio.
#pragma once

#include <string>

typedef struct _GstElement GstElement;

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

class TalkChannel {
public:
    ~TalkChannel();
    // False (logged) when the socket or the pipeline cannot be had.
    bool Start(const VoiceCodec& codec, int localPort, const std::string& remoteAddress,
               int remotePort);

private:
    GstElement* m_pipeline = nullptr;
    void* m_socket = nullptr;  // the GSocket both directions share
};

}  // namespace tovan::engine
