/*
 * Keeps one GStreamer capture pipeline for the whole process and fans its buffers out to every
 * registered listener. Listen opens the pipeline on first use and hands out a number;
 * StopListening removes that number and tears the pipeline down when none is left. m_lock
 * serialises opening and closing and is taken before m_listenersLock, which Deliver holds on the
 * streaming thread, so removing a listener waits for a delivery already running.
 */
#include "audio_capture.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <string>

#include "audio_devices.h"
#include "audio_output.h"
#include "gst_ref.h"
#include "mediaengine_log.h"
#include "pipeline_parts.h"
#include "stream_playout.h"

namespace tovan::engine {

namespace {

GstFlowReturn NewSample(GstAppSink* sink, gpointer data) {
    // Returning EOS when no sample comes ends the sink's streaming; the sample is released right
    // after delivery, so a listener holds the buffer only during its call.
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (sample == nullptr) {
        return GST_FLOW_EOS;
    }
    static_cast<AudioCapture*>(data)->Deliver(gst_sample_get_buffer(sample));
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

}  // namespace

AudioCapture& AudioCapture::Get() {
    // Never deleted, so the reference stays valid until the process ends.
    static AudioCapture* const capture = new AudioCapture();  // lives as long as the process
    return *capture;
}

bool AudioCapture::HasEchoControl() {
    std::lock_guard guard(m_lock);
    return m_pipeline != nullptr && m_echoControl;
}

bool AudioCapture::OpenLocked() {
    if (m_pipeline != nullptr) {
        return true;
    }
    if (!InitGStreamer()) {
        return false;
    }
    // Echo control needs the output's probe; without it the capture goes out as it is.
    m_echoControl = AudioOutput::Get().HasEchoProbe();
    const std::string format = "audio/x-raw,format=S16LE,rate=" + std::to_string(kMixRate) +
                               ",channels=1,layout=interleaved";
    const std::string description =
        AudioSourceDescription() + " ! audioconvert ! audioresample ! " + format + " ! " +
        (m_echoControl ? std::string("webrtcdsp name=dsp probe=") + kEchoProbeName +
                             " echo-cancel=true echo-suppression-level=high delay-agnostic=true"
                             " noise-suppression=false gain-control=false ! "
                       : "") +
        "appsink name=out sync=false max-buffers=4 drop=true";
    GError* error = nullptr;
    GstRef<GstElement> pipeline(gst_parse_launch(description.c_str(), &error));
    // gst_parse_launch can hand back a pipeline together with an error; both count as failure, and
    // the GstRef drops whatever was built.
    if (!pipeline || error != nullptr) {
        MediaEngineLog("no audio input: %s\n", error != nullptr ? error->message : "");
        g_clear_error(&error);
        return false;
    }
    const GstRef<GstElement> out(gst_bin_get_by_name(GST_BIN(pipeline.Get()), "out"));
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = NewSample;
    // The callback is set before the pipeline plays, so no buffer reaches the sink without a
    // receiver; beyond four queued buffers the sink drops old ones rather than blocking.
    gst_app_sink_set_callbacks(GST_APP_SINK(out.Get()), &callbacks, this, nullptr);
    if (gst_element_set_state(pipeline.Get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        MediaEngineLog("no audio input: the capture device (%s) cannot be opened: %s\n",
                       AudioSourceDescription().c_str(), StartFailure(pipeline.Get()).c_str());
        gst_element_set_state(pipeline.Get(), GST_STATE_NULL);
        return false;
    }
    ReportSoundDevice(pipeline.Get(), "audio input");
    // Ownership passes to m_pipeline here; StopListening unrefs it.
    m_pipeline = pipeline.Release();
    return true;
}

bool AudioCapture::Open() {
    std::lock_guard guard(m_lock);
    return OpenLocked();
}

int AudioCapture::Listen(Listener listener) {
    std::lock_guard guard(m_lock);
    if (!OpenLocked()) {
        return -1;
    }
    std::lock_guard listeners(m_listenersLock);
    // Numbers only grow, so a stale number can never remove a newer listener.
    const int number = m_nextListener++;
    m_listeners.emplace(number, std::move(listener));
    return number;
}

void AudioCapture::StopListening(int number) {
    std::lock_guard guard(m_lock);
    bool last = false;
    {
        std::lock_guard listeners(m_listenersLock);
        // Erasing a number not in the map changes nothing, so -1 is harmless.
        m_listeners.erase(number);
        last = m_listeners.empty();
    }
    if (last && m_pipeline != nullptr) {
        // Going to NULL stops the streaming thread before the last reference is dropped.
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        gst_object_unref(m_pipeline);
        m_pipeline = nullptr;
    }
}

void AudioCapture::Deliver(GstBuffer* buffer) {
    std::lock_guard listeners(m_listenersLock);
    for (auto& [number, listener] : m_listeners) {
        listener(buffer);
    }
}

}  // namespace tovan::engine
