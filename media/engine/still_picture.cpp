#include "still_picture.h"

#include <gst/gst.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "gst_ref.h"
#include "mediaengine_log.h"
#include "pipeline_parts.h"

namespace tovan::engine {

namespace {

// A viewer that joins a shared stream between key frames would decode grey smears first: what
// the stream's parser hands on is dropped until its first key frame.
GstPadProbeReturn DropUntilKeyFrame(GstPad*, GstPadProbeInfo* info, gpointer) {
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (buffer != nullptr && GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT)) {
        return GST_PAD_PROBE_DROP;
    }
    return GST_PAD_PROBE_REMOVE;  // the key frame passes, and everything after it
}

void WatchParser(GstBin*, GstBin*, GstElement* element, gpointer) {
    GstElementFactory* factory = gst_element_get_factory(element);
    const char* kind = factory != nullptr
                           ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS)
                           : nullptr;
    if (kind == nullptr || std::strstr(kind, "Parser") == nullptr ||
        std::strstr(kind, "Video") == nullptr) {
        return;
    }
    GstRef<GstPad> pad(gst_element_get_static_pad(element, "src"));
    if (pad) {
        gst_pad_add_probe(pad.Get(), GST_PAD_PROBE_TYPE_BUFFER, DropUntilKeyFrame, nullptr,
                          nullptr);
    }
}

}  // namespace

int SaveStillPicture(const std::string& location, const std::string& path, int timeoutMs) {
    if (location.empty() || path.empty() || timeoutMs <= 0) {
        return -1;
    }
    gst_init(nullptr, nullptr);
    // jpegenc ends the stream after its first picture; latency 0: the newest picture, not the
    // one half a second old.
    GstRef<GstElement> pipeline = Launch(
        "rtspsrc name=source latency=0 ! decodebin name=decode ! videoconvert ! "
        "jpegenc snapshot=true quality=85 ! filesink name=sink",
        "Still picture");
    if (!pipeline) {
        return -1;
    }
    // Location and path are properties, never part of the description.
    const std::string partial = path + ".partial";
    g_object_set(Named(pipeline.Get(), "source").Get(), "location", location.c_str(), nullptr);
    g_object_set(Named(pipeline.Get(), "sink").Get(), "location", partial.c_str(), nullptr);
    g_signal_connect(Named(pipeline.Get(), "decode").Get(), "deep-element-added",
                     G_CALLBACK(WatchParser), nullptr);

    gst_element_set_state(pipeline.Get(), GST_STATE_PLAYING);
    GstRef<GstBus> bus(gst_element_get_bus(pipeline.Get()));
    GstMessage* message = gst_bus_timed_pop_filtered(
        bus.Get(), static_cast<GstClockTime>(timeoutMs) * GST_MSECOND,
        static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    bool saved = false;
    if (message == nullptr) {
        MediaEngineLog("Still picture: no picture within %d ms\n", timeoutMs);
    } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        MediaEngineLog("Still picture failed: %s\n", error != nullptr ? error->message : "");
        g_clear_error(&error);
    } else {
        saved = true;
    }
    if (message != nullptr) {
        gst_message_unref(message);
    }
    gst_element_set_state(pipeline.Get(), GST_STATE_NULL);

    struct stat info {};
    if (saved && (stat(partial.c_str(), &info) != 0 || info.st_size == 0 ||
                  std::rename(partial.c_str(), path.c_str()) != 0)) {
        MediaEngineLog("Still picture: %s could not be written\n", path.c_str());
        saved = false;
    }
    if (!saved) {
        std::remove(partial.c_str());
        return -1;
    }
    return 0;
}

}  // namespace tovan::engine
