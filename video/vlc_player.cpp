#include "vlc_player.h"

#include <gst/gst.h>
#include <gst/video/videooverlay.h>

#include <memory>
#include <mutex>
#include <vector>

#include "key_frame_gate.h"
#include "live_pictures.h"
#include "log.h"
#include "picture_clock.h"
#include "tile_scaler.h"

namespace tovan {

namespace {

GstPadProbeReturn CountPicture(GstPad*, GstPadProbeInfo*, gpointer data) {
    static_cast<std::shared_ptr<PictureClock>*>(data)->get()->OnPicture();
    return GST_PAD_PROBE_OK;
}

void ReleaseClock(gpointer data) {
    delete static_cast<std::shared_ptr<PictureClock>*>(data);
}

// A pipeline's messages, on its streaming threads: an error is logged and marks the player
// failed, so its tile opens it again at once. Nothing reads the bus, so every message is dropped
// here; passed on, QoS and tag messages would pile up for the life of the stream. A dropped
// message is the handler's to free: kept, each would also hold its old pipeline after a reopen.
GstBusSyncReply OnBusMessage(GstBus*, GstMessage* message, gpointer data) {
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        LogWarn("%s: %s: %s", "CVlcPlayer", GST_OBJECT_NAME(GST_MESSAGE_SRC(message)),
                error != nullptr ? error->message : "error");
        g_clear_error(&error);
        static_cast<std::shared_ptr<PictureClock>*>(data)->get()->failed = true;
    }
    gst_message_unref(message);
    return GST_BUS_DROP;
}

// The stream's jitter allowance: how long a missing packet is waited for. A stream starts with a
// short one: a server may name a first packet in its PLAY answer that this viewer never gets (a
// shared stream sends it while the viewer is joining), and the whole allowance would then pass
// before the first picture. From the first picture on, the full one stands.
constexpr guint kJitterAllowanceMs = 500;
constexpr guint kStartAllowanceMs = 40;

// The jitter buffers of one player; GStreamer's threads: the manager's as it makes them, the
// sink's at the first picture, under its lock.
struct JitterAllowance {
    std::mutex lock;
    std::vector<GstElement*> buffers;
    bool started = false;  // the first picture was shown
    ~JitterAllowance() {
        for (GstElement* buffer : buffers) {
            gst_object_unref(buffer);
        }
    }
};

using AllowanceHold = std::shared_ptr<JitterAllowance>;

void ReleaseAllowance(gpointer data, GClosure* = nullptr) {
    delete static_cast<AllowanceHold*>(data);
}

void OnNewJitterBuffer(GstElement*, GstElement* buffer, guint, guint, gpointer data) {
    JitterAllowance& allowance = **static_cast<AllowanceHold*>(data);
    std::lock_guard guard(allowance.lock);
    g_object_set(buffer, "latency", allowance.started ? kJitterAllowanceMs : kStartAllowanceMs,
                 nullptr);
    allowance.buffers.push_back(GST_ELEMENT(gst_object_ref(buffer)));
}

void OnNewManager(GstElement*, GstElement* manager, gpointer data) {
    if (g_signal_lookup("new-jitterbuffer", G_OBJECT_TYPE(manager)) != 0) {
        g_signal_connect_data(manager, "new-jitterbuffer", G_CALLBACK(OnNewJitterBuffer),
                              new AllowanceHold(*static_cast<AllowanceHold*>(data)),
                              ReleaseAllowance, GConnectFlags{});
    }
}

GstPadProbeReturn GrantFullAllowance(GstPad*, GstPadProbeInfo*, gpointer data) {
    JitterAllowance& allowance = **static_cast<AllowanceHold*>(data);
    std::lock_guard guard(allowance.lock);
    allowance.started = true;
    for (GstElement* buffer : allowance.buffers) {
        g_object_set(buffer, "latency", kJitterAllowanceMs, nullptr);
    }
    return GST_PAD_PROBE_REMOVE;
}

}  // namespace

bool InitStreaming() {
    static const bool ready = [] {
        GError* error = nullptr;
        if (!gst_init_check(nullptr, nullptr, &error)) {
            LogError("%s: %s", "InitStreaming", error != nullptr ? error->message : "failed");
            g_clear_error(&error);
            return false;
        }
        return RegisterTileScaler();
    }();
    return ready;
}

std::string CVlcPlayer::Masked(const std::string& location) {
    const size_t scheme = location.find("://");
    const size_t at = location.find('@', scheme == std::string::npos ? 0 : scheme + 3);
    if (scheme == std::string::npos || at == std::string::npos ||
        location.find('/', scheme + 3) < at) {
        return location;
    }
    return location.substr(0, scheme + 3) + "***" + location.substr(at);
}

CVlcPlayer::CVlcPlayer() {
    InitStreaming();
}

CVlcPlayer::~CVlcPlayer() {
    Release();
}

void CVlcPlayer::SetWindow(uintptr_t window) {
    m_window = window;
}

int CVlcPlayer::Open(const char* location) {
    Release();
    if (location == nullptr || *location == 0 || !InitStreaming()) {
        return -1;
    }
    // The jitter buffer pushes each packet on as soon as those before it are in; its latency
    // is only the longest wait for a missing one. The sink shows each picture once decoded:
    // syncing it to the clock would add that latency to every picture as a fixed delay. Showing
    // each picture at once, the sink has no lateness to report: a QoS event of its own would
    // travel up through every element to the source with every picture, for nothing. The sink
    // watches its window's events itself: a window's new size may reach the X server only after
    // Qt has painted, so only the sink's own look at the X window sees it in time. The tile
    // scaler fits each picture into the window as RGB in one pass; the converter after it only
    // works for a display that takes another RGB layout, and hands pictures on untouched.
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(
        "rtspsrc name=source latency=500 ! decodebin name=decode ! tovantilescaler name=scale ! "
        "videoconvert ! ximagesink name=sink force-aspect-ratio=true sync=false qos=false",
        &error);
    if (pipeline == nullptr || error != nullptr) {
        LogError("%s: no video pipeline: %s", "CVlcPlayer::Open",
                 error != nullptr ? error->message : "unknown");
        g_clear_error(&error);
        if (pipeline != nullptr) {
            gst_object_unref(pipeline);
        }
        return -1;
    }
    // The location is a property, never part of the description: nothing in it can change
    // what the pipeline does.
    GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline), "source");
    g_object_set(source, "location", location, nullptr);
    auto allowance = std::make_shared<JitterAllowance>();
    g_signal_connect_data(source, "new-manager", G_CALLBACK(OnNewManager),
                          new AllowanceHold(allowance), ReleaseAllowance, GConnectFlags{});
    gst_object_unref(source);
    GstElement* decode = gst_bin_get_by_name(GST_BIN(pipeline), "decode");
    StartAtKeyFrame(decode);
    gst_object_unref(decode);

    m_pipeline = pipeline;
    m_sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    if (m_window != 0) {
        gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(m_sink), m_window);
    }
    m_clock = std::make_shared<PictureClock>();
    GstPad* pad = gst_element_get_static_pad(m_sink, "sink");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, CountPicture,
                      new std::shared_ptr<PictureClock>(m_clock), ReleaseClock);
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, GrantFullAllowance,
                      new AllowanceHold(allowance), [](gpointer data) { ReleaseAllowance(data); });
    gst_object_unref(pad);
    GstBus* bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(bus, OnBusMessage, new std::shared_ptr<PictureClock>(m_clock),
                             ReleaseClock);
    gst_object_unref(bus);
    // The call history cuts a caller's picture from what is shown, rather than open another
    // stream from the device.
    GstElement* scale = gst_bin_get_by_name(GST_BIN(pipeline), "scale");
    m_decoded = gst_element_get_static_pad(scale, "sink");
    gst_object_unref(scale);
    EnterLivePicture(location, m_decoded);
    return 0;
}

int CVlcPlayer::Play() {
    if (m_pipeline == nullptr) {
        return -1;
    }
    return gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE ? -1
                                                                                            : 0;
}

void CVlcPlayer::Stop() {
    Release();
}

bool CVlcPlayer::HasFailed() const {
    return m_clock && m_clock->failed.load();
}

int64_t CVlcPlayer::GetTime() const {
    return m_clock ? m_clock->shownMs.load() : 0;
}

int64_t CVlcPlayer::PictureGapMs() const {
    return m_clock ? m_clock->lastGapUs.load() / 1000 : 0;
}

void CVlcPlayer::Expose() {
    if (m_sink != nullptr) {
        gst_video_overlay_expose(GST_VIDEO_OVERLAY(m_sink));
    }
}

void CVlcPlayer::Release() {
    if (m_pipeline != nullptr) {
        // Back to NULL joins the streaming threads, so nothing draws into the window after this.
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        LeaveLivePicture(m_decoded);
        gst_object_unref(m_decoded);
        gst_object_unref(m_sink);
        gst_object_unref(m_pipeline);
        m_pipeline = nullptr;
        m_sink = nullptr;
        m_decoded = nullptr;
    }
    m_clock.reset();
}

}  // namespace tovan
