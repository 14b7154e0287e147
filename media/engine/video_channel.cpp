/*
 * Sends camera pictures to a peer as H264 over RTP and shows the peer's H264 in a window, both
 * through the one UDP socket bound by SetLocalReceiver. StartSend and StartReceive need the
 * codecs, the socket and the destination set first. Pictures arrive through ConnectCapture's
 * listener on the capture's streaming thread and reach the sending appsrc in Send. m_sendLock
 * guards m_send and m_camera between that thread and the call thread.
 */
#include "video_channel.h"

#include <arpa/inet.h>
#include <gio/gio.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include "gst_ref.h"
#include "mediaengine_log.h"
#include "pipeline_parts.h"
#include "rtp_socket.h"
#include "stream_playout.h"
#include "video_capture.h"
#include "video_renderer.h"

namespace tovan::engine {

namespace {

const VideoCodec kVideoCodecs[] = {
    {"VP8", 0, 100, 352, 288, 300, 2000, 50, 30},
    {"H264", 1, 96, 352, 288, 300, 2000, 50, 30},
    {"I420", 2, 124, 352, 288, 300, 2000, 50, 30},
};

// GStreamer needs a pipeline in the null state before its last reference goes, so a failed start
// is brought back there.
bool Play(GstElement* pipeline) {
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        return false;
    }
    return true;
}

void End(GstElement*& pipeline) {
    if (pipeline != nullptr) {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        pipeline = nullptr;
    }
}

}  // namespace

const VideoCodec* VideoCodecs(int& count) {
    count = static_cast<int>(sizeof kVideoCodecs / sizeof kVideoCodecs[0]);
    return kVideoCodecs;
}

VideoChannel::~VideoChannel() {
    // The listener is removed first, so no Send is running or will start while the sending
    // pipeline is torn down. Both pipelines were given close-socket FALSE, so the socket is closed
    // and released only here.
    DisconnectCapture();
    StopSend();
    StopReceive();
    if (m_socket != nullptr) {
        g_socket_close(static_cast<GSocket*>(m_socket), nullptr);
        g_object_unref(m_socket);
    }
}

// One capture at a time. The listener calls Send on the capture's streaming thread, which is why
// the destructor disconnects it first.
bool VideoChannel::ConnectCapture(VideoCapture* capture) {
    if (capture == nullptr || m_capture != nullptr) {
        return false;
    }
    m_capture = capture;
    m_listener = capture->Listen([this](GstSample* picture) { Send(picture); });
    return true;
}

void VideoChannel::DisconnectCapture() {
    if (m_capture != nullptr) {
        m_capture->StopListening(m_listener);
        m_capture = nullptr;
        m_listener = -1;
    }
}

bool VideoChannel::SetSendCodec(const VideoCodec& codec) {
    // Only type 1 is accepted, since StartSend builds an H264 pipeline and nothing else; zero or
    // negative size, frame rate or bitrate is refused.
    if (codec.type != 1 || codec.width <= 0 || codec.height <= 0 || codec.maxFramerate <= 0 ||
        codec.startBitrate <= 0) {
        return false;
    }
    m_codec = codec;
    return true;
}

bool VideoChannel::SetReceiveCodec(const VideoCodec& codec) {
    // A codec of any other type clears the flag, so StartReceive refuses until a type-1 codec is
    // set. A type-1 send codec already set keeps its payload type for receiving.
    m_receiveCodec = codec.type == 1;
    if (m_receiveCodec && m_codec.type != 1) {
        m_codec = codec;
    }
    return m_receiveCodec;
}

bool VideoChannel::SetLocalReceiver(int port) {
    // The socket is bound once per channel and shared by both pipelines.
    if (m_socket != nullptr || port <= 0 || port > 65535 || !InitGStreamer()) {
        return false;
    }
    GSocket* socket = BindRtpSocket(port, "video RTP");
    if (socket == nullptr) {
        return false;
    }
    m_socket = socket;
    return true;
}

bool VideoChannel::SetSendDestination(const std::string& address, int port) {
    in_addr parsed{};
    // Only an IPv4 literal passes inet_pton, so a host name is refused. Port 0 is never stored, so
    // StartSend reads m_remotePort 0 as no destination set.
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1 || port <= 0 || port > 65535) {
        return false;
    }
    m_remoteAddress = address;
    m_remotePort = port;
    return true;
}

bool VideoChannel::StartReceive() {
    if (m_socket == nullptr || !m_receiveCodec || m_receive != nullptr) {
        return false;
    }
    GstRef<GstElement> pipeline = Launch(
        "udpsrc name=in ! rtpjitterbuffer latency=100 ! rtph264depay ! avdec_h264 ! "
        "videoconvert ! videoscale name=last",
        "video");
    if (!pipeline) {
        return false;
    }
    GstElement* sink = MakeWindowSink(m_remoteWindow);
    gst_bin_add(GST_BIN(pipeline.Get()), sink);
    gst_element_link(Named(pipeline.Get(), "last").Get(), sink);
    // 90000 is the RTP clock rate for video. The payload type is the one m_codec holds, which
    // SetReceiveCodec fills only when no type-1 send codec was set.
    const GstRef<GstCaps> rtp(gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING,
                                                  "video", "clock-rate", G_TYPE_INT, 90000,
                                                  "encoding-name", G_TYPE_STRING, "H264", "payload",
                                                  G_TYPE_INT, m_codec.payloadType, nullptr));
    g_object_set(Named(pipeline.Get(), "in").Get(), "socket", m_socket, "close-socket", FALSE,
                 "caps", rtp.Get(), nullptr);
    if (!Play(pipeline.Get())) {
        return false;
    }
    m_receive = pipeline.Release();
    return true;
}

bool VideoChannel::StartSend() {
    if (m_socket == nullptr || m_codec.type != 1 || m_remotePort == 0 || m_send != nullptr) {
        return false;
    }
    // Key frames every two seconds let a peer that joined late, or lost one, pick up.
    GstRef<GstElement> pipeline = Launch(
        "appsrc name=camera is-live=true format=time do-timestamp=true max-buffers=2 ! "
        "videoconvert ! videoscale ! videorate drop-only=true ! capsfilter name=size ! "
        "x264enc name=encode tune=zerolatency speed-preset=ultrafast ! "
        "rtph264pay name=pay config-interval=-1 ! udpsink name=out sync=false async=false",
        "video");
    if (!pipeline) {
        return false;
    }
    const GstRef<GstCaps> caps(gst_caps_new_simple(
        "video/x-raw", "width", G_TYPE_INT, m_codec.width, "height", G_TYPE_INT, m_codec.height,
        "framerate", GST_TYPE_FRACTION, m_codec.maxFramerate, 1, nullptr));
    g_object_set(Named(pipeline.Get(), "size").Get(), "caps", caps.Get(), nullptr);
    // With maxFramerate 30, key-int-max is 60 frames, two seconds at full rate.
    g_object_set(Named(pipeline.Get(), "encode").Get(), "bitrate",
                 static_cast<guint>(m_codec.startBitrate), "key-int-max",
                 static_cast<guint>(m_codec.maxFramerate * 2), nullptr);
    g_object_set(Named(pipeline.Get(), "pay").Get(), "pt", static_cast<guint>(m_codec.payloadType),
                 nullptr);
    g_object_set(Named(pipeline.Get(), "out").Get(), "socket", m_socket, "close-socket", FALSE,
                 "host", m_remoteAddress.c_str(), "port", m_remotePort, nullptr);
    GstRef<GstElement> camera = Named(pipeline.Get(), "camera");
    // With max-buffers=2, a third queued picture pushes out the oldest rather than blocking Send.
    g_object_set(camera.Get(), "leaky-type", 2 /* downstream: the oldest */, nullptr);
    if (!Play(pipeline.Get())) {
        return false;
    }
    // The lock is taken only to publish the pipeline, because Send reads m_camera under it.
    // m_camera keeps camera's reference until StopSend drops it.
    std::lock_guard guard(m_sendLock);
    m_send = pipeline.Release();
    m_camera = camera.Release();
    return true;
}

bool VideoChannel::StopReceive() {
    if (m_receive == nullptr) {
        return false;
    }
    End(m_receive);
    return true;
}

bool VideoChannel::StopSend() {
    GstElement* send = nullptr;
    {
        std::lock_guard guard(m_sendLock);
        if (m_send == nullptr) {
            return false;
        }
        // m_camera is cleared under the lock, so a Send waiting on it returns without pushing; End
        // runs after the lock is released.
        gst_object_unref(m_camera);
        m_camera = nullptr;
        send = m_send;
        m_send = nullptr;
    }
    End(send);
    return true;
}

void VideoChannel::Send(GstSample* picture) {
    std::lock_guard guard(m_sendLock);
    if (m_camera == nullptr) {
        return;
    }
    GstBuffer* buffer = gst_sample_get_buffer(picture);
    GstCaps* caps = gst_sample_get_caps(picture);
    if (buffer == nullptr || caps == nullptr) {
        return;
    }
    GstCaps* current = gst_app_src_get_caps(GST_APP_SRC(m_camera));
    // The appsrc caps are replaced only when the picture's caps differ, for example when the
    // capture's size changes.
    if (current == nullptr || !gst_caps_is_equal(current, caps)) {
        gst_app_src_set_caps(GST_APP_SRC(m_camera), caps);
    }
    if (current != nullptr) {
        gst_caps_unref(current);
    }
    gst_app_src_push_buffer(GST_APP_SRC(m_camera), RestampedPicture(buffer));
}

}  // namespace tovan::engine
