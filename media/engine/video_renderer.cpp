/*
 * Shows pictures in a window through a GStreamer pipeline of appsrc, videoconvert, videoscale and
 * a window sink. Start builds and plays the pipeline once, then keeps the pipeline and its own
 * reference on the appsrc. Draw pushes each picture into that appsrc after RestampedPicture strips
 * the camera's times so the live source can stamp its own. The destructor stops the pipeline and
 * drops both references.
 */
#include "video_renderer.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/videooverlay.h>

#include "gst_ref.h"
#include "mediaengine_log.h"
#include "stream_playout.h"

namespace tovan::engine {

GstElement* MakeWindowSink(uintptr_t window) {
    // A zero handle means there is no window, so the sink discards pictures, and sync off lets
    // them pass without waiting on the clock.
    if (window == 0) {
        GstElement* sink = gst_element_factory_make("fakesink", nullptr);
        g_object_set(sink, "sync", FALSE, nullptr);
        return sink;
    }
    GstElement* sink = gst_element_factory_make("ximagesink", nullptr);
    if (sink == nullptr) {
        return nullptr;
    }
    // Sync off draws each picture on arrival, and aspect ratio off stretches it over the whole
    // window.
    g_object_set(sink, "sync", FALSE, "force-aspect-ratio", FALSE, nullptr);
    gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(sink), window);
    return sink;
}

VideoRenderer::~VideoRenderer() {
    if (m_pipeline != nullptr) {
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        // Start took a separate reference on the source, so it is released apart from the
        // pipeline.
        gst_object_unref(m_source);
        gst_object_unref(m_pipeline);
    }
}

bool VideoRenderer::Start(uintptr_t window) {
    // A renderer starts at most once; a second Start returns false and leaves the first pipeline
    // running.
    if (m_pipeline != nullptr || !InitGStreamer()) {
        return false;
    }
    GstRef<GstElement> pipeline(gst_pipeline_new(nullptr));
    GstElement* source = gst_element_factory_make("appsrc", nullptr);
    GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
    GstElement* scale = gst_element_factory_make("videoscale", nullptr);
    GstElement* sink = MakeWindowSink(window);
    if (sink == nullptr) {
        MediaEngineLog("no video output for window %p\n", reinterpret_cast<void*>(window));
        return false;
    }
    // A live source that stamps its own times, with at most two pictures queued, so a slow window
    // drops pictures rather than piling them up.
    g_object_set(source, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", TRUE,
                 "max-buffers", static_cast<guint64>(2), "leaky-type", 2, nullptr);
    gst_bin_add_many(GST_BIN(pipeline.Get()), source, convert, scale, sink, nullptr);
    gst_element_link_many(source, convert, scale, sink, nullptr);
    if (gst_element_set_state(pipeline.Get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        MediaEngineLog("video output for window %p does not start\n",
                       reinterpret_cast<void*>(window));
        gst_element_set_state(pipeline.Get(), GST_STATE_NULL);
        return false;
    }
    // The renderer takes the pipeline only once PLAYING succeeds; on every earlier return the
    // GstRef releases it.
    m_pipeline = pipeline.Release();
    m_source = GST_ELEMENT(gst_object_ref(source));
    return true;
}

void VideoRenderer::Draw(GstSample* picture) {
    if (m_source == nullptr) {
        return;
    }
    GstBuffer* buffer = gst_sample_get_buffer(picture);
    GstCaps* caps = gst_sample_get_caps(picture);
    if (buffer == nullptr || caps == nullptr) {
        return;
    }
    // The current caps come back as a new reference or null, and they are replaced only when
    // missing or different, for example when the picture size changes.
    GstCaps* current = gst_app_src_get_caps(GST_APP_SRC(m_source));
    if (current == nullptr || !gst_caps_is_equal(current, caps)) {
        gst_app_src_set_caps(GST_APP_SRC(m_source), caps);
    }
    if (current != nullptr) {
        gst_caps_unref(current);
    }
    // The appsrc takes ownership of the pushed copy, while the sample keeps its own buffer.
    gst_app_src_push_buffer(GST_APP_SRC(m_source), RestampedPicture(buffer));
}

GstBuffer* RestampedPicture(GstBuffer* picture) {
    // The camera's times mean nothing here; the receiving source stamps its own.
    GstBuffer* copy = gst_buffer_copy(picture);
    GST_BUFFER_PTS(copy) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DTS(copy) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DURATION(copy) = GST_CLOCK_TIME_NONE;
    return copy;
}

}  // namespace tovan::engine
