/*
 * Plays PCM audio from an InStream through a GStreamer pipeline made of appsrc, audioconvert,
 * audioresample, clocksync and the configured audio sink. Start builds the pipeline, gives appsrc
 * interleaved S16LE caps for the given rate and channels, registers NeedData with the Feed as user
 * data, and sets the pipeline playing. GStreamer's streaming thread then calls NeedData, which
 * reads a 20 ms chunk and stamps it from the running sample count; a failed or empty read ends the
 * stream. The destructor sends an end of stream, waits up to a second, and then tears the pipeline
 * down.
 */
#include "stream_playout.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <string>
#include <vector>

#include "audio_devices.h"
#include "in_stream.h"
#include "mediaengine_log.h"

namespace tovan::engine {

// The state the streaming thread uses: the stream to read, the format, and how many samples per
// channel have been sent so far. m_feed owns it, and the callback only holds a raw pointer to it.
struct StreamPlayout::Feed {
    std::shared_ptr<InStream> stream;
    int sampleRate = 8000;
    int channels = 1;
    uint64_t samplesSent = 0;
};

namespace {

constexpr int kChunkMs = 20;

// Called on the streaming thread whenever the source wants more: one 20 ms chunk.
void NeedData(GstAppSrc* source, guint, gpointer data) {
    auto* feed = static_cast<StreamPlayout::Feed*>(data);
    // At 8000 Hz mono, a chunk is 8000 × 20 / 1000 = 160 samples of 2 bytes, so 320 bytes; at
    // 48000 Hz stereo, it is 960 samples and 3840 bytes.
    const size_t samples = static_cast<size_t>(feed->sampleRate * kChunkMs / 1000);
    const size_t bytes = samples * 2 * static_cast<size_t>(feed->channels);
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_WRITE);
    const int got = feed->stream->Read(map.data, bytes);
    gst_buffer_unmap(buffer, &map);
    // Zero or a negative count from Read ends playback through an end of stream; any positive
    // count pushes the whole buffer.
    if (got <= 0) {
        gst_buffer_unref(buffer);
        gst_app_src_end_of_stream(source);
        return;
    }
    // The timestamp is samplesSent / sampleRate seconds, scaled without overflow: after 50 chunks
    // at 8000 Hz, 8000 samples have been sent, so the next buffer is stamped at 1 s.
    GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(feed->samplesSent, GST_SECOND,
                                                   static_cast<guint64>(feed->sampleRate));
    GST_BUFFER_DURATION(buffer) =
        gst_util_uint64_scale(samples, GST_SECOND, static_cast<guint64>(feed->sampleRate));
    feed->samplesSent += samples;
    gst_app_src_push_buffer(source, buffer);
}

}  // namespace

bool InitGStreamer() {
    // The lambda runs once; a failure is remembered too, so later calls return false without
    // trying again.
    static const bool ready = [] {
        GError* error = nullptr;
        if (!gst_init_check(nullptr, nullptr, &error)) {
            MediaEngineLog("GStreamer cannot start: %s\n", error != nullptr ? error->message : "");
            g_clear_error(&error);
            return false;
        }
        return true;
    }();
    return ready;
}

bool StreamPlayout::Start(std::shared_ptr<InStream> stream, int sampleRate, int channels) {
    if (!stream || !InitGStreamer()) {
        return false;
    }
    // clocksync keeps the pace real whatever the output is (a sound card or a file).
    const std::string description =
        "appsrc name=source format=time is-live=true ! audioconvert ! audioresample ! "
        "clocksync ! " +
        AudioSinkDescription();
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    // Even a pipeline that was built counts as a failure if gst_parse_launch also reported an
    // error, and that pipeline is released.
    if (pipeline == nullptr || error != nullptr) {
        MediaEngineLog("playout pipeline failed: %s\n", error != nullptr ? error->message : "");
        g_clear_error(&error);
        if (pipeline != nullptr) {
            gst_object_unref(pipeline);
        }
        return false;
    }
    m_feed = std::make_shared<Feed>();
    m_feed->stream = std::move(stream);
    m_feed->sampleRate = sampleRate;
    m_feed->channels = channels;
    // gst_bin_get_by_name returns a new reference, which is released after the callbacks are set.
    GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline), "source");
    GstCaps* caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate",
                                        G_TYPE_INT, sampleRate, "channels", G_TYPE_INT, channels,
                                        "layout", G_TYPE_STRING, "interleaved", nullptr);
    gst_app_src_set_caps(GST_APP_SRC(source), caps);
    gst_caps_unref(caps);
    GstAppSrcCallbacks callbacks{};
    callbacks.need_data = NeedData;
    // No destroy notify is given, so the Feed's lifetime is left entirely to m_feed.
    gst_app_src_set_callbacks(GST_APP_SRC(source), &callbacks, m_feed.get(), nullptr);
    gst_object_unref(source);
    m_pipeline = pipeline;
    gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
    return true;
}

StreamPlayout::~StreamPlayout() {
    if (m_pipeline != nullptr) {
        // An end of stream lets a file output close properly before the pipeline goes.
        gst_element_send_event(m_pipeline, gst_event_new_eos());
        GstBus* bus = gst_element_get_bus(m_pipeline);
        // Waits at most one second for the end of stream to reach the sink (or for an error); on a
        // timeout, teardown goes ahead anyway.
        GstMessage* done = gst_bus_timed_pop_filtered(
            bus, GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        if (done != nullptr) {
            gst_message_unref(done);
        }
        gst_object_unref(bus);
        // Going to NULL stops the streaming thread before the pipeline is released. m_feed is
        // destroyed only after this body, so NeedData never sees a freed Feed.
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        gst_object_unref(m_pipeline);
    }
}

}  // namespace tovan::engine
