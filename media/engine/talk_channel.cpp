#include "talk_channel.h"

#include <gio/gio.h>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <chrono>

#include "audio_capture.h"
#include "audio_output.h"
#include "mediaengine_log.h"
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

}  // namespace

TalkChannel::TalkChannel() = default;

int TalkChannel::SecondsWithoutPeer() const {
    return static_cast<int>((SteadyNanoseconds() - m_lastArrival.load()) / 1000000000LL);
}

bool TalkChannel::Start(const VoiceCodec& codec, int localPort, const std::string& remoteAddress,
                        int remotePort) {
    if (!InitGStreamer() || localPort <= 0 || localPort > 65535 || remotePort <= 0 ||
        remotePort > 65535) {
        return false;
    }
    GSocket* socket = BindRtpSocket(localPort, "RTP");
    if (socket == nullptr) {
        return false;
    }
    GError* error = nullptr;
    // The output first: the input's echo control listens to it.
    m_speaker = AudioOutput::Get().Attach(kMixRate, 1);
    // Without a capture device, silence keeps the stream going, so the peer still has a call.
    const bool withMicrophone = AudioCapture::Get().Open();
    // Sending: the shared input, encoded, paced into packets, keys muxed in as events.
    // Receiving: the peer's packets through a jitter buffer, decoded, into the mix.
    const std::string description =
        std::string(withMicrophone ? "appsrc name=mic is-live=true format=time do-timestamp=true "
                                     "block=false max-bytes=6400"
                                   : "audiotestsrc is-live=true wave=silence") +
        " ! audioconvert ! audioresample ! capsfilter name=rate ! " + codec.encoder + " ! " +
        codec.payloader +
        " name=pay ! rtpdtmfmux name=mux ! udpsink name=out sync=false async=false "
        "rtpdtmfsrc name=keys ! queue ! mux.";
    // A pipeline of its own, so the peer's voice is paced by the jitter buffer's delay alone and
    // reaches the mix evenly, whatever the sending side's latency.
    const std::string receiving = std::string("udpsrc name=in ! rtpjitterbuffer latency=60 ! ") +
                                  codec.depayloader + " ! " + codec.decoder +
                                  " ! audioconvert ! audioresample ! capsfilter name=mixrate ! "
                                  "appsink name=speaker sync=true max-buffers=8 drop=true";
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    GstElement* receive = error == nullptr ? gst_parse_launch(receiving.c_str(), &error) : nullptr;
    if (pipeline == nullptr || receive == nullptr || error != nullptr) {
        MediaEngineLog("talk pipeline failed: %s\n", error != nullptr ? error->message : "");
        g_clear_error(&error);
        for (GstElement* made : {pipeline, receive}) {
            if (made != nullptr) {
                gst_object_unref(made);
            }
        }
        g_object_unref(socket);
        return false;
    }
    const auto named = [pipeline, receive](const char* name) {
        GstElement* found = gst_bin_get_by_name(GST_BIN(pipeline), name);
        return found != nullptr ? found : gst_bin_get_by_name(GST_BIN(receive), name);
    };
    GstCaps* mix = MixCaps();
    GstElement* mic = named("mic");
    if (mic != nullptr) {
        g_object_set(mic, "caps", mix, "leaky-type", 2 /* downstream: the oldest */, "min-latency",
                     static_cast<gint64>(0), "max-latency", static_cast<gint64>(GST_SECOND),
                     nullptr);
    }
    GstElement* mixRate = named("mixrate");
    g_object_set(mixRate, "caps", mix, nullptr);
    gst_object_unref(mixRate);
    gst_caps_unref(mix);
    GstElement* rate = named("rate");
    GstCaps* audio = gst_caps_new_simple("audio/x-raw", "rate", G_TYPE_INT, codec.sampleRate,
                                         "channels", G_TYPE_INT, 1, nullptr);
    g_object_set(rate, "caps", audio, nullptr);
    gst_caps_unref(audio);
    gst_object_unref(rate);
    GstElement* pay = named("pay");
    // 20 ms a packet: 160 samples at 8 kHz, 320 for G722's 16 kHz, as devices expect.
    g_object_set(pay, "pt", static_cast<guint>(codec.payloadType), "min-ptime",
                 static_cast<gint64>(20 * GST_MSECOND), "max-ptime",
                 static_cast<gint64>(20 * GST_MSECOND), nullptr);
    gst_object_unref(pay);
    GstElement* keys = named("keys");
    g_object_set(keys, "pt", static_cast<guint>(kTelephoneEventPayloadType), "clock-rate",
                 static_cast<guint>(codec.clockRate), nullptr);
    gst_object_unref(keys);
    // The peer's address and port are values, never part of the description.
    GstElement* out = named("out");
    g_object_set(out, "socket", socket, "close-socket", FALSE, "host", remoteAddress.c_str(),
                 "port", remotePort, nullptr);
    gst_object_unref(out);
    GstElement* in = named("in");
    GstCaps* rtp =
        gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "audio", "clock-rate",
                            G_TYPE_INT, codec.clockRate, "encoding-name", G_TYPE_STRING, codec.name,
                            "payload", G_TYPE_INT, codec.payloadType, nullptr);
    g_object_set(in, "socket", socket, "close-socket", FALSE, "caps", rtp, nullptr);
    gst_caps_unref(rtp);
    gst_object_unref(in);
    m_socket = socket;
    m_pipeline = pipeline;
    m_receive = receive;
    // Every packet from the peer marks the time, so a call whose far end went quiet can be told.
    m_lastArrival = SteadyNanoseconds();
    GstElement* arrivals = named("in");
    GstPad* arrivalPad = gst_element_get_static_pad(arrivals, "src");
    gst_pad_add_probe(
        arrivalPad, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo*, gpointer data) {
            static_cast<std::atomic<long long>*>(data)->store(SteadyNanoseconds());
            return GST_PAD_PROBE_OK;
        },
        &m_lastArrival, nullptr);
    gst_object_unref(arrivalPad);
    gst_object_unref(arrivals);

    GstElement* speaker = named("speaker");
    GstAppSinkCallbacks received{};
    received.new_sample = Received;
    gst_app_sink_set_callbacks(GST_APP_SINK(speaker), &received, m_speaker.get(), nullptr);
    gst_object_unref(speaker);
    if (mic != nullptr) {
        // The pipeline keeps the source alive until the listener is gone (see the destructor).
        m_microphone = AudioCapture::Get().Listen([mic](GstBuffer* buffer) {
            gst_app_src_push_buffer(GST_APP_SRC(mic), gst_buffer_ref(buffer));
        });
        gst_object_unref(mic);
    }
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE ||
        gst_element_set_state(receive, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        MediaEngineLog("talk pipeline did not start\n");
        return false;
    }
    return true;
}

bool TalkChannel::SendTelephoneEvent(int event, int durationMs, int attenuationDb) {
    if (m_pipeline == nullptr || event < 0 || event > 255) {
        return false;
    }
    // The event source takes its orders as events coming up from downstream, at its pad.
    GstElement* source = gst_bin_get_by_name(GST_BIN(m_pipeline), "keys");
    GstPad* keys = gst_element_get_static_pad(source, "src");
    gst_object_unref(source);
    const auto send = [keys, event, attenuationDb](bool start) {
        GstStructure* what = gst_structure_new(
            "dtmf-event", "type", G_TYPE_INT, 1, "number", G_TYPE_INT, event, "volume", G_TYPE_INT,
            attenuationDb, "start", G_TYPE_BOOLEAN, start ? TRUE : FALSE, nullptr);
        return gst_pad_send_event(keys, gst_event_new_custom(GST_EVENT_CUSTOM_UPSTREAM, what));
    };
    const bool started = send(true) != FALSE;
    g_usleep(static_cast<gulong>(durationMs) * 1000);
    send(false);
    gst_object_unref(keys);
    return started;
}

TalkChannel::~TalkChannel() {
    AudioCapture::Get().StopListening(m_microphone);
    for (GstElement* pipeline : {m_pipeline, m_receive}) {
        if (pipeline != nullptr) {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
        }
    }
    m_speaker.reset();  // nothing pushes into it any more
    if (m_socket != nullptr) {
        g_socket_close(static_cast<GSocket*>(m_socket), nullptr);
        g_object_unref(m_socket);
    }
}

}  // namespace tovan::engine
