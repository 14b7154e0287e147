/*
 * Lists cameras through a GStreamer device monitor, or a single entry when TOVAN_VIDEO_SOURCE is
 * set, and runs one chosen source through a pipeline to an appsink. Allocate builds the pipeline,
 * Start and Stop switch it between playing and null, and the destructor stops it before dropping
 * it. NewPicture, on the streaming thread, hands each sample to Deliver, which under m_lock keeps
 * it as m_last and calls every listener. TakeSnapshot copies m_last out, and Listen and
 * StopListening share the same lock.
 */
#include "video_capture.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <cstdlib>
#include <cstring>

#include "gst_ref.h"
#include "mediaengine_log.h"
#include "stream_playout.h"

namespace tovan::engine {

namespace {

constexpr const char* kStandInId = "tovan-video-source";

// An empty value counts as unset, so the device monitor is used instead.
const char* StandInSource() {
    const char* value = std::getenv("TOVAN_VIDEO_SOURCE");
    return value != nullptr && *value != 0 ? value : nullptr;
}

// Takes the first path property found, in the order listed, and falls back to the display name.
// Two cameras without paths that share a name get the same id, and Allocate opens the first one
// listed.
std::string DeviceId(GstDevice* device) {
    std::string id;
    GstStructure* properties = gst_device_get_properties(device);
    if (properties != nullptr) {
        for (const char* key : {"api.v4l2.path", "device.path", "object.path"}) {
            const char* value = gst_structure_get_string(properties, key);
            if (value != nullptr) {
                id = value;
                break;
            }
        }
        gst_structure_free(properties);
    }
    if (id.empty()) {
        gchar* name = gst_device_get_display_name(device);
        id = name != nullptr ? name : "";
        g_free(name);
    }
    return id;
}

// Calls back with each camera attached; stops when the callback returns true.
void ForEachCamera(const std::function<bool(GstDevice*)>& visit) {
    // The monitor is stopped only if it started, but unreffed either way; the device list holds
    // its own references, freed after the walk.
    GstDeviceMonitor* monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
    if (gst_device_monitor_start(monitor)) {
        GList* devices = gst_device_monitor_get_devices(monitor);
        bool done = false;
        for (GList* item = devices; item != nullptr && !done; item = item->next) {
            done = visit(GST_DEVICE(item->data));
        }
        g_list_free_full(devices, gst_object_unref);
        gst_device_monitor_stop(monitor);
    }
    gst_object_unref(monitor);
}

// data is the VideoCapture that Allocate registered; a null pull means the sink has ended,
// reported as EOS.
GstFlowReturn NewPicture(GstAppSink* sink, gpointer data) {
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (sample == nullptr) {
        return GST_FLOW_EOS;
    }
    static_cast<VideoCapture*>(data)->Deliver(sample);
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

}  // namespace

std::vector<CaptureDeviceInfo> ListCaptureDevices() {
    std::vector<CaptureDeviceInfo> found;
    if (!InitGStreamer()) {
        return found;
    }
    if (StandInSource() != nullptr) {
        found.push_back({"TOVAN_VIDEO_SOURCE", kStandInId});
        return found;
    }
    ForEachCamera([&found](GstDevice* device) {
        gchar* name = gst_device_get_display_name(device);
        found.push_back({name != nullptr ? name : "", DeviceId(device)});
        g_free(name);
        // false keeps the walk going, so every camera is listed.
        return false;
    });
    return found;
}

VideoCapture::~VideoCapture() {
    // Stopping first halts the streaming thread, so NewPicture can no longer reach this object
    // once the pipeline goes.
    Stop();
    if (m_pipeline != nullptr) {
        gst_object_unref(m_pipeline);
    }
    if (m_last != nullptr) {
        gst_sample_unref(m_last);
    }
}

bool VideoCapture::Allocate(const std::string& uniqueId) {
    // A camera is allocated once per object; a second call is refused while the pipeline exists.
    if (m_pipeline != nullptr || !InitGStreamer()) {
        return false;
    }
    GstElement* source = nullptr;
    // If the variable has since been cleared, this id is looked up among the monitor's devices
    // instead.
    if (uniqueId == kStandInId && StandInSource() != nullptr) {
        GError* error = nullptr;
        // The identity lets the description end in a caps filter.
        const std::string description = std::string(StandInSource()) + " ! identity";
        source = gst_parse_bin_from_description(description.c_str(), TRUE, &error);
        if (error != nullptr) {
            MediaEngineLog("camera stand-in failed: %s\n", error->message);
            g_clear_error(&error);
        }
    } else {
        ForEachCamera([&source, &uniqueId](GstDevice* device) {
            if (DeviceId(device) != uniqueId) {
                return false;
            }
            source = gst_device_create_element(device, nullptr);
            return true;
        });
    }
    if (source == nullptr) {
        return false;
    }
    // Pictures in I420, the newest only: a slow listener never holds the camera back.
    GstRef<GstElement> pipeline(gst_pipeline_new(nullptr));
    GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
    GstElement* format = gst_element_factory_make("capsfilter", nullptr);
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    const GstRef<GstCaps> i420(
        gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", nullptr));
    g_object_set(format, "caps", i420.Get(), nullptr);
    g_object_set(sink, "sync", FALSE, "max-buffers", 1, "drop", TRUE, nullptr);
    gst_bin_add_many(GST_BIN(pipeline.Get()), source, convert, format, sink, nullptr);
    // On failure the pipeline reference drops the bin and every element in it, the source
    // included.
    if (!gst_element_link_many(source, convert, format, sink, nullptr)) {
        MediaEngineLog("camera %s gives no usable pictures\n", uniqueId.c_str());
        return false;
    }
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = NewPicture;
    // this goes to NewPicture as user data, so the object must outlive the pipeline's playing
    // state.
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
    m_pipeline = pipeline.Release();
    return true;
}

bool VideoCapture::Start() {
    if (m_pipeline == nullptr) {
        return false;
    }
    if (gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        MediaEngineLog("camera does not start\n");
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        return false;
    }
    m_started = true;
    return true;
}

void VideoCapture::Stop() {
    if (m_pipeline != nullptr) {
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
    }
    m_started = false;
}

int VideoCapture::Listen(Listener listener) {
    std::lock_guard guard(m_lock);
    // Numbers count up from 0 and are not reused; StopListening with an unknown number erases
    // nothing.
    const int number = m_nextListener++;
    m_listeners.emplace(number, std::move(listener));
    return number;
}

void VideoCapture::StopListening(int number) {
    std::lock_guard guard(m_lock);
    m_listeners.erase(number);
}

bool VideoCapture::TakeSnapshot(Snapshot& picture) {
    GstSample* sample = nullptr;
    {
        std::lock_guard guard(m_lock);
        if (m_last == nullptr) {
            return false;
        }
        // Only the reference is taken under the lock; the copy below runs without it, so Deliver
        // is not held up.
        sample = gst_sample_ref(m_last);
    }
    GstVideoInfo info;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    bool taken = false;
    if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) && buffer != nullptr &&
        gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        picture.width = GST_VIDEO_INFO_WIDTH(&info);
        picture.height = GST_VIDEO_INFO_HEIGHT(&info);
        // The bytes go out as mapped, with planes and any row padding laid out as the caps have
        // them; width and height come from the caps.
        picture.data.assign(map.data, map.data + map.size);
        gst_buffer_unmap(buffer, &map);
        taken = true;
    }
    gst_sample_unref(sample);
    return taken;
}

void VideoCapture::Deliver(GstSample* sample) {
    // Listeners run with m_lock held, so once StopListening returns none of them is running or
    // will run again. Each listener gets the sample only for the duration of its call.
    std::lock_guard guard(m_lock);
    if (m_last != nullptr) {
        gst_sample_unref(m_last);
    }
    m_last = gst_sample_ref(sample);
    for (auto& [number, listener] : m_listeners) {
        listener(sample);
    }
}

}  // namespace tovan::engine
