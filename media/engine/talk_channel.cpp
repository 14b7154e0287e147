#include "talk_channel.h"

#include <gio/gio.h>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <chrono>

#include "audio_capture.h"
#include "audio_output.h"
#include "gst_ref.h"
#include "mediaengine_log.h"
#include "pipeline_parts.h"
#include "rtp_socket.h"
#include "stream_playout.h"

namespace tovan::engine {

namespace {

constexpr VoiceCodec kCodecs[] = {
    {0, "PCMU", 8000, 8000, "mulawenc", "rtppcmupay", "rtppcmudepay", "mulawdec"},
    {8, "PCMA", 8000, 8000, "alawenc", "rtppcmapay", "rtppcmadepay", "alawdec"},
    {9, "G722", 16000, 8000, "avenc_g722", "rtpg722pay", "rtpg722depay", "avdec_g722"},
};

}  // namespace

const VoiceCodec& CodecForPayloadType(int payloadType) {
    for (const VoiceCodec& codec : kCodecs) {
        if (codec.payloadType == payloadType) {
            return codec;
        }
    }
    return kCodecs[0];
}

namespace {

long long SteadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

GstCaps* MixCaps() {
    return gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate", G_TYPE_INT,
                               kMixRate, "channels", G_TYPE_INT, 1, "layout", G_TYPE_STRING,
                               "interleaved", nullptr);
}

// The peer's decoded voice, on the receiving side's streaming thread, into the mix.
GstFlowReturn Received(GstAppSink* sink, gpointer data) {
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (sample == nullptr) {
        return GST_FLOW_EOS;
    }
    auto* speaker = static_cast<MixInput*>(data);
    if (speaker != nullptr) {
        speaker->Push(gst_buffer_ref(gst_sample_get_buffer(sample)));
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

// The shared input (or, without a capture device, silence that keeps the stream going, so the
// peer still has a call), encoded, paced into packets, keys muxed in as events.
std::string SendingDescription(const VoiceCodec& codec, bool withMicrophone) {
    return std::string(withMicrophone ? "appsrc name=mic is-live=true format=time "
                                        "do-timestamp=true block=false max-bytes=6400"
                                      : "audiotestsrc is-live=true wave=silence") +
           " ! audioconvert ! audioresample ! capsfilter name=rate ! " + codec.encoder + " ! " +
           codec.payloader +
           " name=pay ! rtpdtmfmux name=mux ! udpsink name=out sync=false async=false "
           "rtpdtmfsrc name=keys ! queue ! mux.";
}

GstRef<GstElement> BuildSendingPipeline(const VoiceCodec& codec, bool withMicrophone) {
    GstRef<GstElement> pipeline = Launch(SendingDescription(codec, withMicrophone), "talk");
    if (!pipeline) {
        return pipeline;
    }
    if (const GstRef<GstElement> mic = Named(pipeline.Get(), "mic")) {
        const GstRef<GstCaps> mix(MixCaps());
        g_object_set(mic.Get(), "caps", mix.Get(), "leaky-type", 2 /* downstream: the oldest */,
                     "min-latency", static_cast<gint64>(0), "max-latency",
                     static_cast<gint64>(GST_SECOND), nullptr);
    }
    const GstRef<GstCaps> audio(gst_caps_new_simple(
        "audio/x-raw", "rate", G_TYPE_INT, codec.sampleRate, "channels", G_TYPE_INT, 1, nullptr));
    g_object_set(Named(pipeline.Get(), "rate").Get(), "caps", audio.Get(), nullptr);
    // 20 ms a packet: 160 samples at 8 kHz, 320 for G722's 16 kHz, as devices expect.
    g_object_set(Named(pipeline.Get(), "pay").Get(), "pt", static_cast<guint>(codec.payloadType),
                 "min-ptime", static_cast<gint64>(20 * GST_MSECOND), "max-ptime",
                 static_cast<gint64>(20 * GST_MSECOND), nullptr);
    g_object_set(Named(pipeline.Get(), "keys").Get(), "pt",
                 static_cast<guint>(kTelephoneEventPayloadType), "clock-rate",
                 static_cast<guint>(codec.clockRate), nullptr);
    return pipeline;
}

// The peer's packets, put in order, decoded and handed to the mix the moment they arrive; the
// mix input places them by their time stamps and the jitter it sees. The jitter buffer only
// reorders and waits this long for a missing packet before it is given up. A pipeline of its
// own, so the sending side's latency does not touch it.
GstRef<GstElement> BuildReceivingPipeline(const VoiceCodec& codec) {
    GstRef<GstElement> pipeline =
        Launch(std::string("udpsrc name=in ! rtpjitterbuffer latency=30 ! ") + codec.depayloader +
                   " ! " + codec.decoder +
                   " ! audioconvert ! audioresample ! capsfilter name=mixrate ! "
                   "appsink name=speaker sync=false max-buffers=8 drop=true",
               "talk");
    if (pipeline) {
        const GstRef<GstCaps> mix(MixCaps());
        g_object_set(Named(pipeline.Get(), "mixrate").Get(), "caps", mix.Get(), nullptr);
    }
    return pipeline;
}

// Stops a pipeline and lets it go.
void End(GstRef<GstElement>& pipeline) {
    if (pipeline) {
        gst_element_set_state(pipeline.Get(), GST_STATE_NULL);
        pipeline.Reset();
    }
}

}  // namespace

TalkChannel::TalkChannel() = default;

int TalkChannel::SecondsWithoutPeer() const {
    return static_cast<int>((SteadyNanoseconds() - m_lastArrival.load()) / 1000000000LL);
}

TalkStart TalkChannel::Start(const VoiceCodec& codec, int localPort,
                             const std::string& remoteAddress, int remotePort) {
    if (!InitGStreamer()) {
        return TalkStart::kNoGStreamer;
    }
    if (localPort <= 0 || localPort > 65535) {
        return TalkStart::kLocalReceiver;
    }
    if (remotePort <= 0 || remotePort > 65535) {
        return TalkStart::kSendDestination;
    }
    m_socket.Reset(BindRtpSocket(localPort, "RTP"));
    if (!m_socket) {
        return TalkStart::kLocalReceiver;
    }
    // The output first: the input's echo control listens to it.
    m_speaker = AudioOutput::Get().Attach(kMixRate, 1);
    const bool withMicrophone = AudioCapture::Get().Open();
    // On a failure, what was made so far goes with the channel.
    m_pipeline = BuildSendingPipeline(codec, withMicrophone);
    if (!m_pipeline) {
        return TalkStart::kSendingPipeline;
    }
    m_receive = BuildReceivingPipeline(codec);
    if (!m_receive) {
        return TalkStart::kReceivingPipeline;
    }
    WireSocket(remoteAddress, remotePort, codec);
    WatchArrivals();
    ConnectSpeaker();
    ConnectMicrophone();
    return StartPlaying() ? TalkStart::kStarted : TalkStart::kPlaying;
}

// The peer's address and port are values, never part of a description.
void TalkChannel::WireSocket(const std::string& remoteAddress, int remotePort,
                             const VoiceCodec& codec) {
    g_object_set(Named(m_pipeline.Get(), "out").Get(), "socket", m_socket.Get(), "close-socket",
                 FALSE, "host", remoteAddress.c_str(), "port", remotePort, nullptr);
    const GstRef<GstCaps> rtp(
        gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "audio", "clock-rate",
                            G_TYPE_INT, codec.clockRate, "encoding-name", G_TYPE_STRING, codec.name,
                            "payload", G_TYPE_INT, codec.payloadType, nullptr));
    g_object_set(Named(m_receive.Get(), "in").Get(), "socket", m_socket.Get(), "close-socket",
                 FALSE, "caps", rtp.Get(), nullptr);
}

// Every packet from the peer marks the time, so a call whose far end went quiet can be told.
void TalkChannel::WatchArrivals() {
    m_lastArrival = SteadyNanoseconds();
    const GstRef<GstElement> in = Named(m_receive.Get(), "in");
    const GstRef<GstPad> arrivals(gst_element_get_static_pad(in.Get(), "src"));
    gst_pad_add_probe(
        arrivals.Get(), GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo*, gpointer data) {
            static_cast<std::atomic<long long>*>(data)->store(SteadyNanoseconds());
            return GST_PAD_PROBE_OK;
        },
        &m_lastArrival, nullptr);
}

void TalkChannel::ConnectSpeaker() {
    GstAppSinkCallbacks received{};
    received.new_sample = Received;
    gst_app_sink_set_callbacks(GST_APP_SINK(Named(m_receive.Get(), "speaker").Get()), &received,
                               m_speaker.get(), nullptr);
}

void TalkChannel::ConnectMicrophone() {
    const GstRef<GstElement> mic = Named(m_pipeline.Get(), "mic");
    if (!mic) {
        return;  // sending silence
    }
    // The pipeline keeps the source alive until the listener is gone (see the destructor).
    m_microphone = AudioCapture::Get().Listen([source = mic.Get()](GstBuffer* buffer) {
        gst_app_src_push_buffer(GST_APP_SRC(source), gst_buffer_ref(buffer));
    });
}

bool TalkChannel::StartPlaying() {
    if (gst_element_set_state(m_pipeline.Get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE ||
        gst_element_set_state(m_receive.Get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        MediaEngineLog("talk pipeline did not start\n");
        return false;
    }
    return true;
}

bool TalkChannel::SendTelephoneEvent(int event, int durationMs, int attenuationDb) {
    if (!m_pipeline || event < 0 || event > 255) {
        return false;
    }
    // The event source takes its orders as events coming up from downstream, at its pad.
    const GstRef<GstPad> keys(
        gst_element_get_static_pad(Named(m_pipeline.Get(), "keys").Get(), "src"));
    const auto send = [pad = keys.Get(), event, attenuationDb](bool start) {
        GstStructure* what = gst_structure_new(
            "dtmf-event", "type", G_TYPE_INT, 1, "number", G_TYPE_INT, event, "volume", G_TYPE_INT,
            attenuationDb, "start", G_TYPE_BOOLEAN, start ? TRUE : FALSE, nullptr);
        return gst_pad_send_event(pad, gst_event_new_custom(GST_EVENT_CUSTOM_UPSTREAM, what));
    };
    const bool started = send(true) != FALSE;
    g_usleep(static_cast<gulong>(durationMs) * 1000);
    send(false);
    return started;
}

TalkChannel::~TalkChannel() {
    AudioCapture::Get().StopListening(m_microphone);
    End(m_pipeline);
    End(m_receive);
    m_speaker.reset();  // nothing pushes into it any more
    if (m_socket) {
        g_socket_close(m_socket.Get(), nullptr);  // its holder lets it go after
    }
}

}  // namespace tovan::engine
