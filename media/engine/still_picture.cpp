#include "still_picture.h"

#include <gst/gst.h>
#include <sys/stat.h>

#include <cstdio>

#include "gst_ref.h"
#include "key_frame_gate.h"
#include "mediaengine_log.h"
#include "pipeline_parts.h"

namespace tovan::engine {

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
    // A viewer joining the door's shared stream starts at a key frame, not on grey smears.
    StartAtKeyFrame(Named(pipeline.Get(), "decode").Get());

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
