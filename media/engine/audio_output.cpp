#include "audio_output.h"

#include <algorithm>

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <utility>

#include "audio_devices.h"
#include "gst_ref.h"
#include "in_stream.h"
#include "mediaengine_log.h"
#include "pipeline_parts.h"
#include "stream_playout.h"

namespace tovan::engine {

struct MixInput::Feed {
    std::shared_ptr<InStream> stream;
    int sampleRate = kMixRate;
    int channels = 1;
    GstClockTime start = GST_CLOCK_TIME_NONE;
    uint64_t samplesSent = 0;
};

namespace {

constexpr int kChunkMs = 20;
// The mix waits this long for its inputs beyond its own pace: an input placed at "now" is never
// late for it, and a streaming thread woken a little late still makes it.
constexpr GstClockTime kMixLatency = 20 * GST_MSECOND;
// A pulled input (a ring, a tone) starts this much later than now, so its first samples are
// never cut when the mix is just starting; a call's voice starts at once.
constexpr GstClockTime kPulledLead = 20 * GST_MSECOND;

GstClockTime RunningTime(GstElement* element) {
    GstClock* clock = gst_element_get_clock(element);
    if (clock == nullptr) {
        return GST_CLOCK_TIME_NONE;
    }
    const GstClockTime now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    const GstClockTime base = gst_element_get_base_time(element);
    return now > base ? now - base : 0;
}

// The mix asks for more on its streaming thread: one chunk from the stream, placed right after
// the last one.
void NeedData(GstAppSrc* source, guint, gpointer data) {
    auto* feed = static_cast<MixInput::Feed*>(data);
    const size_t samples = static_cast<size_t>(feed->sampleRate * kChunkMs / 1000);
    const size_t bytes = samples * 2 * static_cast<size_t>(feed->channels);
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_WRITE);
    const int got = feed->stream->Read(map.data, bytes);
    gst_buffer_unmap(buffer, &map);
    if (got <= 0) {
        gst_buffer_unref(buffer);
        gst_app_src_end_of_stream(source);
        return;
    }
    if (!GST_CLOCK_TIME_IS_VALID(feed->start)) {
        feed->start = RunningTime(GST_ELEMENT(source));
        feed->start = GST_CLOCK_TIME_IS_VALID(feed->start) ? feed->start + kPulledLead : 0;
    }
    GST_BUFFER_PTS(buffer) =
        feed->start + gst_util_uint64_scale(feed->samplesSent, GST_SECOND,
                                            static_cast<guint64>(feed->sampleRate));
    GST_BUFFER_DURATION(buffer) =
        gst_util_uint64_scale(samples, GST_SECOND, static_cast<guint64>(feed->sampleRate));
    feed->samplesSent += samples;
    gst_app_src_push_buffer(source, buffer);
}

GstCaps* PcmCaps(int rate, int channels) {
    return gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate", G_TYPE_INT,
                               rate, "channels", G_TYPE_INT, channels, "layout", G_TYPE_STRING,
                               "interleaved", nullptr);
}

bool HasElement(const char* factory) {
    GstElementFactory* found = gst_element_factory_find(factory);
    if (found == nullptr) {
        return false;
    }
    gst_object_unref(found);
    return true;
}

// Takes the pipeline down after letting a file output finish its file.
void EndPipeline(GstElement* pipeline) {
    gst_element_send_event(pipeline, gst_event_new_eos());
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* done = gst_bus_timed_pop_filtered(
        bus, GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    if (done != nullptr) {
        gst_message_unref(done);
    }
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
}

}  // namespace

AudioOutput& AudioOutput::Get() {
    static AudioOutput* const output = new AudioOutput();  // lives as long as the process
    return *output;
}

bool AudioOutput::HasEchoProbe() {
    std::lock_guard guard(m_lock);
    return m_pipeline != nullptr && m_withProbe;
}

bool AudioOutput::OpenLocked() {
    if (m_pipeline != nullptr) {
        return true;
    }
    if (!InitGStreamer()) {
        return false;
    }
    // A silent live input keeps the mix running at the device's pace between sounds.
    m_withProbe = HasElement("webrtcechoprobe");
    const std::string format = "audio/x-raw,format=S16LE,rate=" + std::to_string(kMixRate) +
                               ",channels=1,layout=interleaved";
    const std::string description =
        "audiotestsrc is-live=true wave=silence samplesperbuffer=" +
        std::to_string(kMixRate / 100) + " ! " + format +
        " ! queue ! audiomixer name=mix latency=" + std::to_string(kMixLatency) + " ! " + format +
        " ! " + (m_withProbe ? std::string("webrtcechoprobe name=") + kEchoProbeName + " ! " : "") +
        "audioconvert ! audioresample ! " + AudioSinkDescription();
    GError* error = nullptr;
    GstRef<GstElement> pipeline(gst_parse_launch(description.c_str(), &error));
    if (!pipeline || error != nullptr) {
        MediaEngineLog("no audio output: %s\n", error != nullptr ? error->message : "");
        g_clear_error(&error);
        return false;
    }
    // Inputs join a mix that is running, so they start in step with it.
    if (gst_element_set_state(pipeline.Get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE ||
        gst_element_get_state(pipeline.Get(), nullptr, nullptr, 2 * GST_SECOND) ==
            GST_STATE_CHANGE_FAILURE) {
        MediaEngineLog("no audio output: the output device (%s) cannot be opened: %s\n",
                       AudioSinkDescription().c_str(), StartFailure(pipeline.Get()).c_str());
        gst_element_set_state(pipeline.Get(), GST_STATE_NULL);
        return false;
    }
    ReportSoundDevice(pipeline.Get(), "audio output");
    m_pipeline = pipeline.Release();
    m_mixer = gst_bin_get_by_name(GST_BIN(m_pipeline), "mix");
    return true;
}

std::unique_ptr<MixInput> AudioOutput::Attach(int sampleRate, int channels,
                                              std::shared_ptr<InStream> stream) {
    if (sampleRate <= 0 || channels <= 0) {
        return nullptr;
    }
    std::lock_guard guard(m_lock);
    if (!OpenLocked()) {
        return nullptr;
    }
    std::unique_ptr<MixInput> input(new MixInput());
    input->m_feed = std::make_shared<MixInput::Feed>();
    input->m_feed->sampleRate = sampleRate;
    input->m_feed->channels = channels;
    input->m_feed->stream = std::move(stream);

    GstElement* bin = gst_bin_new(nullptr);
    GstElement* source = gst_element_factory_make("appsrc", nullptr);
    GstElement* convert = gst_element_factory_make("audioconvert", nullptr);
    GstElement* resample = gst_element_factory_make("audioresample", nullptr);
    gst_bin_add_many(GST_BIN(bin), source, convert, resample, nullptr);
    gst_element_link_many(source, convert, resample, nullptr);
    const GstRef<GstPad> out(gst_element_get_static_pad(resample, "src"));
    gst_element_add_pad(bin, gst_ghost_pad_new("src", out.Get()));

    const GstRef<GstCaps> caps(PcmCaps(sampleRate, channels));
    // The input holds up to a second, so the mix's latency stays its own.
    g_object_set(source, "caps", caps.Get(), "format", GST_FORMAT_TIME, "is-live", TRUE,
                 "max-bytes", static_cast<guint64>(sampleRate * channels * 2 * kChunkMs * 3 / 1000),
                 "min-latency", static_cast<gint64>(0), "max-latency",
                 static_cast<gint64>(GST_SECOND), nullptr);
    if (input->m_feed->stream) {
        GstAppSrcCallbacks callbacks{};
        callbacks.need_data = NeedData;
        gst_app_src_set_callbacks(GST_APP_SRC(source), &callbacks, input->m_feed.get(), nullptr);
    } else {
        // A pushed input holds up to a second, whatever its pieces' length (Push keeps it far
        // shorter), and drops the oldest beyond that rather than stall its pusher.
        g_object_set(source, "block", FALSE, "leaky-type", 2 /* downstream: the oldest */,
                     "max-bytes", static_cast<guint64>(sampleRate * channels * 2), nullptr);
    }

    gst_bin_add(GST_BIN(m_pipeline), bin);
    GstPad* mixPad = gst_element_request_pad_simple(m_mixer, "sink_%u");
    const GstRef<GstPad> binPad(gst_element_get_static_pad(bin, "src"));
    gst_pad_link(binPad.Get(), mixPad);
    gst_element_sync_state_with_parent(bin);
    input->m_bin = bin;
    input->m_mixPad = mixPad;
    input->m_source = source;
    ++m_inputs;
    return input;
}

void AudioOutput::Release(GstElement* bin, GstPad* mixPad) {
    std::lock_guard guard(m_lock);
    // Releasing the mixer's pad first wakes an input waiting on it; then the input can stop.
    gst_element_release_request_pad(m_mixer, mixPad);
    gst_object_unref(mixPad);
    gst_element_set_state(bin, GST_STATE_NULL);
    gst_bin_remove(GST_BIN(m_pipeline), bin);
    if (--m_inputs == 0) {
        // Under the lock: the next input must not open the device before this one let it go.
        gst_object_unref(m_mixer);
        m_mixer = nullptr;
        EndPipeline(std::exchange(m_pipeline, nullptr));
    }
}

MixInput::~MixInput() {
    if (m_pieces != 0) {
        // How evenly the pushed sound came, for a call that sounded broken.
        MediaEngineLog(
            "voice played: %llu pieces, %llu dropped as early, %llu late; delay %lld ms at the "
            "end, %lld ms at most\n",
            m_pieces, m_earlyDrops, m_lateMoves,
            static_cast<long long>(m_playout.Delay() / GST_MSECOND),
            static_cast<long long>(m_playout.LongestDelay() / GST_MSECOND));
    }
    if (m_bin != nullptr) {
        AudioOutput::Get().Release(m_bin, m_mixPad);
    }
}

void MixInput::Push(GstBuffer* buffer) {
    const GstClockTime now = RunningTime(m_source);
    if (!GST_CLOCK_TIME_IS_VALID(now)) {
        gst_buffer_unref(buffer);  // not playing yet
        return;
    }
    const guint64 samples =
        gst_buffer_get_size(buffer) / 2 / static_cast<guint64>(m_feed->channels);
    const GstClockTime duration =
        gst_util_uint64_scale(samples, GST_SECOND, static_cast<guint64>(m_feed->sampleRate));
    // The piece's place on the sender's timeline; without one, right after the last piece.
    const GstClockTime media =
        GST_BUFFER_PTS_IS_VALID(buffer) ? GST_BUFFER_PTS(buffer) : m_unstampedTime;
    m_unstampedTime = media + duration;
    ++m_pieces;
    const PlayoutDelay::Placement placement = m_playout.Place(
        static_cast<int64_t>(now), static_cast<int64_t>(media), static_cast<int64_t>(duration));
    m_lateMoves += placement.late ? 1 : 0;
    if (!placement.play) {
        ++m_earlyDrops;
        gst_buffer_unref(buffer);
        return;
    }
    buffer = gst_buffer_make_writable(buffer);
    const guint64 skipped = std::min(
        samples, gst_util_uint64_scale(static_cast<guint64>(placement.skip),
                                       static_cast<guint64>(m_feed->sampleRate), GST_SECOND));
    if (skipped != 0) {
        const gsize frame = 2 * static_cast<gsize>(m_feed->channels);
        gst_buffer_resize(buffer, static_cast<gssize>(skipped * frame),
                          static_cast<gssize>((samples - skipped) * frame));
    }
    GST_BUFFER_PTS(buffer) = static_cast<GstClockTime>(placement.at);
    GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(samples - skipped, GST_SECOND,
                                                        static_cast<guint64>(m_feed->sampleRate));
    gst_app_src_push_buffer(GST_APP_SRC(m_source), buffer);
}

}  // namespace tovan::engine
