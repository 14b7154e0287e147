// One video call on the network: pictures of a camera encoded as H.264 and sent as RTP to the
// peer, and the peer's H.264 RTP decoded into a window, through one UDP socket on the local port.
// Threads: set up and released on a call thread; pictures arrive on the camera's streaming
// thread and meet the sender under m_sendLock; GStreamer's threads move the video.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

typedef struct _GstElement GstElement;
typedef struct _GstSample GstSample;

namespace tovan::engine {

class VideoCapture;

struct VideoCodec {
    const char* name;
    int type;  // 0 VP8, 1 H264, 2 raw I420
    int payloadType;
    int width = 0;
    int height = 0;
    int startBitrate = 0;  // kbit/s
    int maxBitrate = 0;
    int minBitrate = 0;
    int maxFramerate = 0;
};

// The engine's video codecs, in its own order.
const VideoCodec* VideoCodecs(int& count);

class VideoChannel {
public:
    ~VideoChannel();
    bool ConnectCapture(VideoCapture* capture);
    void DisconnectCapture();
    // Only H.264 can be sent and received.
    bool SetSendCodec(const VideoCodec& codec);
    bool SetReceiveCodec(const VideoCodec& codec);
    void SetRemoteWindow(uintptr_t window) { m_remoteWindow = window; }
    // Binds the local port: false when it cannot be had.
    bool SetLocalReceiver(int port);
    bool SetSendDestination(const std::string& address, int port);
    bool StartReceive();
    bool StartSend();
    bool StopReceive();
    bool StopSend();

    void Send(GstSample* picture);

private:
    VideoCodec m_codec{"", -1, 0};
    bool m_receiveCodec = false;
    uintptr_t m_remoteWindow = 0;
    void* m_socket = nullptr;  // the GSocket both directions share
    std::string m_remoteAddress;
    int m_remotePort = 0;
    GstElement* m_receive = nullptr;
    GstElement* m_send = nullptr;
    std::mutex m_sendLock;
    GstElement* m_camera = nullptr;  // the sender's source, fed with the camera's pictures
    VideoCapture* m_capture = nullptr;
    int m_listener = -1;
};

}  // namespace tovan::engine
