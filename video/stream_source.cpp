#include "stream_source.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "key_frame_gate.h"
#include "live_pictures.h"
#include "log.h"
#include "picture_clock.h"
#include "vlc_player.h"

namespace tovan {

namespace {

// The stream's jitter allowance: how long a missing packet is waited for. A stream starts with a
// short one: a server may name a first packet in its PLAY answer that this viewer never gets (a
// shared stream sends it while the viewer is joining), and the whole allowance would then pass
// before the first picture. From the first picture on, the full one stands.
constexpr guint kJitterAllowanceMs = CVlcPlayer::kLatencyMs;
constexpr guint kStartAllowanceMs = 40;

// The jitter buffers of one source; GStreamer's threads: the manager's as it makes them, the
// streaming thread's at the first picture, under its lock.
struct JitterAllowance {
    std::mutex lock;
    std::vector<GstElement*> buffers;
    bool started = false;  // the first picture was decoded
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

class StreamSource {
public:
    struct Player {
        GstElement* input;
        std::shared_ptr<PictureClock> clock;
    };

    explicit StreamSource(std::string location) : m_location(std::move(location)) {}
    ~StreamSource() { Stop(); }
    StreamSource(const StreamSource&) = delete;
    StreamSource& operator=(const StreamSource&) = delete;

    bool Start();
    // Back to NULL joins the streaming threads: no picture is handed on after this.
    void Stop();
    bool Failed() const { return m_failed.load(); }
    void Join(GstElement* input, const std::shared_ptr<PictureClock>& clock);
    // True when it was the last player.
    bool Leave(GstElement* input);
    const std::string& Location() const { return m_location; }

private:
    static GstFlowReturn OnSample(GstAppSink* sink, gpointer data);
    static GstBusSyncReply OnBusMessage(GstBus*, GstMessage* message, gpointer data);

    const std::string m_location;
    GstElement* m_pipeline = nullptr;
    GstPad* m_decoded = nullptr;  // pictures at their own size, for the call history
    std::mutex m_lock;
    std::vector<Player> m_players;
    std::atomic<bool> m_failed{false};
};

namespace {

std::mutex g_sourcesLock;
std::map<std::string, std::shared_ptr<StreamSource>> g_sources;  // the one joined, by location

}  // namespace

bool StreamSource::Start() {
    // The jitter buffer pushes each packet on as soon as those before it are in; its latency is
    // only the longest wait for a missing one. Pictures go on as soon as they are decoded; each
    // player shows them in its own window.
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(
        "rtspsrc name=source latency=500 ! decodebin name=decode ! appsink name=out sync=false "
        "qos=false max-buffers=2 drop=true enable-last-sample=false",
        &error);
    if (pipeline == nullptr || error != nullptr) {
        LogError("%s: no video source: %s", "StreamSource",
                 error != nullptr ? error->message : "unknown");
        g_clear_error(&error);
        if (pipeline != nullptr) {
            gst_object_unref(pipeline);
        }
        return false;
    }
    // The location is a property, never part of the description: nothing in it can change
    // what the pipeline does.
    GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline), "source");
    g_object_set(source, "location", m_location.c_str(), nullptr);
    auto allowance = std::make_shared<JitterAllowance>();
    g_signal_connect_data(source, "new-manager", G_CALLBACK(OnNewManager),
                          new AllowanceHold(allowance), ReleaseAllowance, GConnectFlags{});
    gst_object_unref(source);
    GstElement* decode = gst_bin_get_by_name(GST_BIN(pipeline), "decode");
    StartAtKeyFrame(decode);
    gst_object_unref(decode);

    GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = OnSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(out), &callbacks, this, nullptr);
    m_decoded = gst_element_get_static_pad(out, "sink");
    gst_object_unref(out);
    gst_pad_add_probe(m_decoded, GST_PAD_PROBE_TYPE_BUFFER, GrantFullAllowance,
                      new AllowanceHold(allowance), [](gpointer data) { ReleaseAllowance(data); });
    GstBus* bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(bus, OnBusMessage, this, nullptr);
    gst_object_unref(bus);
    m_pipeline = pipeline;
    // The call history cuts a caller's picture from what is decoded here, rather than open
    // another stream from the device.
    EnterLivePicture(m_location, m_decoded);
    if (gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        Stop();
        return false;
    }
    LogInfo("%s: %s opened", "StreamSource", CVlcPlayer::Masked(m_location).c_str());
    return true;
}

void StreamSource::Stop() {
    if (m_pipeline == nullptr) {
        return;
    }
    gst_element_set_state(m_pipeline, GST_STATE_NULL);
    LeaveLivePicture(m_decoded);
    gst_object_unref(m_decoded);
    gst_object_unref(m_pipeline);
    m_pipeline = nullptr;
    m_decoded = nullptr;
    LogInfo("%s: %s closed", "StreamSource", CVlcPlayer::Masked(m_location).c_str());
}

void StreamSource::Join(GstElement* input, const std::shared_ptr<PictureClock>& clock) {
    std::lock_guard guard(m_lock);
    m_players.push_back({GST_ELEMENT(gst_object_ref(input)), clock});
    if (m_failed) {
        clock->failed = true;
    }
}

bool StreamSource::Leave(GstElement* input) {
    std::lock_guard guard(m_lock);
    for (auto player = m_players.begin(); player != m_players.end(); ++player) {
        if (player->input == input) {
            gst_object_unref(player->input);
            m_players.erase(player);
            break;
        }
    }
    return m_players.empty();
}

GstFlowReturn StreamSource::OnSample(GstAppSink* sink, gpointer data) {
    auto* self = static_cast<StreamSource*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (sample == nullptr) {
        return GST_FLOW_EOS;
    }
    {
        std::lock_guard guard(self->m_lock);
        for (const Player& player : self->m_players) {
            gst_app_src_push_sample(GST_APP_SRC(player.input), sample);
        }
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

// The source's messages, on its streaming threads: an error is logged and marks every player
// failed, so each opens its stream again at once. Nothing reads the bus: every message is
// dropped here, or QoS and tag messages would pile up for the life of the stream.
GstBusSyncReply StreamSource::OnBusMessage(GstBus*, GstMessage* message, gpointer data) {
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        auto* self = static_cast<StreamSource*>(data);
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        LogWarn("%s: %s: %s", "CVlcPlayer", GST_OBJECT_NAME(GST_MESSAGE_SRC(message)),
                error != nullptr ? error->message : "error");
        g_clear_error(&error);
        std::lock_guard guard(self->m_lock);
        self->m_failed = true;
        for (const Player& player : self->m_players) {
            player.clock->failed = true;
        }
    }
    gst_message_unref(message);
    return GST_BUS_DROP;
}

std::shared_ptr<StreamSource> JoinStream(const std::string& location, GstElement* input,
                                         const std::shared_ptr<PictureClock>& clock) {
    std::shared_ptr<StreamSource> source;
    {
        std::lock_guard guard(g_sourcesLock);
        const auto found = g_sources.find(location);
        if (found != g_sources.end() && !found->second->Failed()) {
            source = found->second;
        }
    }
    if (source == nullptr) {
        // A failed one plays no more: its players leave it as they open again.
        source = std::make_shared<StreamSource>(location);
        if (!source->Start()) {
            return nullptr;
        }
        std::lock_guard guard(g_sourcesLock);
        g_sources[location] = source;
    }
    source->Join(input, clock);
    return source;
}

void LeaveStream(const std::shared_ptr<StreamSource>& source, GstElement* input) {
    if (source == nullptr || !source->Leave(input)) {
        return;
    }
    {
        std::lock_guard guard(g_sourcesLock);
        const auto found = g_sources.find(source->Location());
        if (found != g_sources.end() && found->second == source) {
            g_sources.erase(found);
        }
    }
    source->Stop();
}

int PlayingStreams() {
    std::lock_guard guard(g_sourcesLock);
    return static_cast<int>(g_sources.size());
}

}  // namespace tovan
