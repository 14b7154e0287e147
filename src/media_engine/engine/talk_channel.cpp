/*
 * Runs one voice call as a single GStreamer pipeline that records, encodes and sends RTP from a
 * UDP socket bound to the local port, and that receives, de-jitters and decodes the peer's RTP
 * from that same socket to the output. CodecForPayloadType picks the element names and rates from
 * a fixed table. Start binds the socket and builds the description from the codec's elements. It
 * then sets caps, packet time and socket or peer values on the named elements before going to
 * PLAYING. The destructor drains the pipeline with EOS, stops it and closes the shared socket,
 * which neither element is allowed to close.
 */
#include "talk_channel.h"

#include <gio/gio.h>
#include <gst/gst.h>

#include "audio_devices.h"
#include "mediaengine_log.h"
#include "stream_playout.h"

namespace tovan::engine {

namespace {

// Each row holds the payload type, the RTP encoding name, the audio sample rate and the RTP clock
// rate, then the encoder, payloader, depayloader and decoder element names. G722 samples at 16000
// while its RTP clock runs at 8000.
constexpr VoiceCodec kCodecs[] = {
    {0, "PCMU", 8000, 8000, "mulawenc", "rtppcmupay", "rtppcmudepay", "mulawdec"},
    {8, "PCMA", 8000, 8000, "alawenc", "rtppcmapay", "rtppcmadepay", "alawdec"},
    {9, "G722", 16000, 8000, "avenc_g722", "rtpg722pay", "rtpg722depay", "avdec_g722"},
};

}  // namespace

// A linear search over the table. An unknown type, such as 18, falls back to the first row, PCMU.
const VoiceCodec& CodecForPayloadType(int payloadType) {
    for (const VoiceCodec& codec : kCodecs) {
        if (codec.payloadType == payloadType) {
            return codec;
        }
    }
    return kCodecs[0];
}

bool TalkChannel::Start(const VoiceCodec& codec, int localPort, const std::string& remoteAddress,
                        int remotePort) {
    // GStreamer is started first. Ports outside 1..65535 are refused before any socket exists.
    if (!InitGStreamer() || localPort <= 0 || localPort > 65535 || remotePort <= 0 ||
        remotePort > 65535) {
        return false;
    }
    GError* error = nullptr;
    GSocket* socket =
        g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_DATAGRAM, G_SOCKET_PROTOCOL_UDP, &error);
    GInetAddress* any = g_inet_address_new_any(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* local = g_inet_socket_address_new(any, static_cast<guint16>(localPort));
    // When the socket could not be made, bind is skipped and error still holds the creation
    // failure for the log below.
    const bool bound = socket != nullptr && g_socket_bind(socket, local, TRUE, &error);
    g_object_unref(local);
    g_object_unref(any);
    if (!bound) {
        MediaEngineLog("RTP port %d cannot be used: %s\n", localPort,
                       error != nullptr ? error->message : "");
        g_clear_error(&error);
        if (socket != nullptr) {
            g_object_unref(socket);
        }
        return false;
    }
    // Two unconnected chains sit in one bin, sending and receiving. The names rate, pay, out and
    // in are looked up afterwards. With PCMA the sending part reads "... capsfilter name=rate !
    // alawenc ! rtppcmapay name=pay ! udpsink ...".
    const std::string description =
        AudioSourceDescription() + " ! audioconvert ! audioresample ! capsfilter name=rate ! " +
        codec.encoder + " ! " + codec.payloader +
        " name=pay ! udpsink name=out sync=false async=false " +
        "udpsrc name=in ! rtpjitterbuffer latency=60 ! " + codec.depayloader + " ! " +
        codec.decoder + " ! audioconvert ! audioresample ! " + AudioSinkDescription();
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    // Both a missing pipeline and a set error count as failure. A pipeline returned alongside an
    // error is released.
    if (pipeline == nullptr || error != nullptr) {
        MediaEngineLog("talk pipeline failed: %s\n", error != nullptr ? error->message : "");
        g_clear_error(&error);
        if (pipeline != nullptr) {
            gst_object_unref(pipeline);
        }
        g_object_unref(socket);
        return false;
    }
    const auto named = [pipeline](const char* name) {
        return gst_bin_get_by_name(GST_BIN(pipeline), name);
    };
    // Forces the captured audio to mono at the codec's sample rate before the encoder, for example
    // 16000 for G722.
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
    // The peer's address and port are values, never part of the description.
    GstElement* out = named("out");
    // Sending through the bound socket makes the source port equal localPort. close-socket FALSE
    // leaves closing to the destructor.
    g_object_set(out, "socket", socket, "close-socket", FALSE, "host", remoteAddress.c_str(),
                 "port", remotePort, nullptr);
    gst_object_unref(out);
    GstElement* in = named("in");
    // Raw UDP carries no caps, so udpsrc states the clock rate, encoding and payload type for the
    // jitter buffer and depayloader.
    GstCaps* rtp =
        gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "audio", "clock-rate",
                            G_TYPE_INT, codec.clockRate, "encoding-name", G_TYPE_STRING, codec.name,
                            "payload", G_TYPE_INT, codec.payloadType, nullptr);
    g_object_set(in, "socket", socket, "close-socket", FALSE, "caps", rtp, nullptr);
    gst_caps_unref(rtp);
    gst_object_unref(in);
    // Stored before the state change, so the destructor still releases both the pipeline and the
    // socket when PLAYING fails.
    m_socket = socket;
    m_pipeline = pipeline;
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        MediaEngineLog("talk pipeline did not start\n");
        return false;
    }
    return true;
}

TalkChannel::~TalkChannel() {
    if (m_pipeline != nullptr) {
        // EOS, then a wait of at most half a second for EOS or an error on the bus, so elements
        // can finish before the NULL state.
        gst_element_send_event(m_pipeline, gst_event_new_eos());
        GstBus* bus = gst_element_get_bus(m_pipeline);
        GstMessage* done = gst_bus_timed_pop_filtered(
            bus, GST_SECOND / 2, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        if (done != nullptr) {
            gst_message_unref(done);
        }
        gst_object_unref(bus);
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        gst_object_unref(m_pipeline);
    }
    if (m_socket != nullptr) {
        // Closed here because both elements were told not to close the socket themselves.
        g_socket_close(static_cast<GSocket*>(m_socket), nullptr);
        g_object_unref(m_socket);
    }
}

}  // namespace tovan::engine
