#include "vlc_player.h"

#include <gst/gst.h>
#include <gst/video/videooverlay.h>

#include <memory>

#include "log.h"
#include "picture_clock.h"
#include "stream_source.h"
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

// A player's messages, on its streaming threads: an error (its window went) is logged and marks
// the player failed. Nothing reads the bus, so every message is dropped here.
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
    // The device's stream is decoded once for every surface showing it (stream_source.h); this
    // player shows its pictures as they come. The sink shows each picture once it arrives:
    // syncing it to the clock would add the source's latency to every picture as a fixed delay,
    // and showing each at once it has no lateness to report upstream. The sink watches its
    // window's events itself: a window's new size may reach the X server only after Qt has
    // painted, so only the sink's own look at the X window sees it in time. The tile scaler fits
    // each picture into the window as RGB in one pass; the converter after it only works for a
    // display that takes another RGB layout. A window that falls behind drops its oldest
    // pictures, never the others'.
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(
        "appsrc name=input is-live=true format=time max-buffers=2 leaky-type=downstream ! "
        "tovantilescaler name=scale ! videoconvert ! "
        "ximagesink name=sink force-aspect-ratio=true sync=false qos=false",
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
    m_pipeline = pipeline;
    m_sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    m_input = gst_bin_get_by_name(GST_BIN(pipeline), "input");
    if (m_window != 0) {
        gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(m_sink), m_window);
    }
    m_clock = std::make_shared<PictureClock>();
    GstPad* pad = gst_element_get_static_pad(m_sink, "sink");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, CountPicture,
                      new std::shared_ptr<PictureClock>(m_clock), ReleaseClock);
    gst_object_unref(pad);
    GstBus* bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(bus, OnBusMessage, new std::shared_ptr<PictureClock>(m_clock),
                             ReleaseClock);
    gst_object_unref(bus);
    m_source = JoinStream(location, m_input, m_clock);
    if (m_source == nullptr) {
        Release();
        return -1;
    }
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
    // No picture comes in after the source let go, and back to NULL joins the streaming
    // threads: nothing draws into the window after this.
    LeaveStream(m_source, m_input);
    m_source.reset();
    if (m_pipeline != nullptr) {
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        gst_object_unref(m_input);
        gst_object_unref(m_sink);
        gst_object_unref(m_pipeline);
        m_pipeline = nullptr;
        m_sink = nullptr;
        m_input = nullptr;
    }
    m_clock.reset();
}

}  // namespace tovan
