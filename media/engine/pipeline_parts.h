// Building a channel's pipeline from its description and reaching its named elements, shared by
// the voice and the video channel. Threads: the caller's; no shared state.
#pragma once

#include <gst/gst.h>

#include <string>

#include "gst_ref.h"
#include "mediaengine_log.h"

namespace tovan::engine {

// The element of that name in the pipeline, or empty.
inline GstRef<GstElement> Named(GstElement* pipeline, const char* name) {
    return GstRef<GstElement>(gst_bin_get_by_name(GST_BIN(pipeline), name));
}

// The pipeline of the description; empty (logged with what it was for) when any part of it
// cannot be made.
inline GstRef<GstElement> Launch(const std::string& description, const char* what) {
    GError* error = nullptr;
    GstRef<GstElement> pipeline(gst_parse_launch(description.c_str(), &error));
    if (!pipeline || error != nullptr) {
        MediaEngineLog("%s pipeline failed: %s\n", what, error != nullptr ? error->message : "");
        g_clear_error(&error);
        return {};
    }
    return pipeline;
}

// Why a pipeline would not start, as its elements said on its bus ("alsasink0: Could not open
// audio device for playback. (…)"), so the log names the device that is missing; empty when
// none said.
inline std::string StartFailure(GstElement* pipeline) {
    std::string why;
    GstRef<GstBus> bus(gst_element_get_bus(pipeline));
    if (!bus) {
        return why;
    }
    while (GstMessage* message = gst_bus_pop_filtered(bus.Get(), GST_MESSAGE_ERROR)) {
        GError* error = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(message, &error, &debug);
        gchar* source = gst_object_get_name(GST_MESSAGE_SRC(message));
        why += std::string(why.empty() ? "" : "; ") + (source != nullptr ? source : "?") + ": " +
               (error != nullptr ? error->message : "") + (debug != nullptr ? " (" : "") +
               (debug != nullptr ? debug : "") + (debug != nullptr ? ")" : "");
        g_free(source);
        g_free(debug);
        g_clear_error(&error);
        gst_message_unref(message);
    }
    return why;
}

}  // namespace tovan::engine
