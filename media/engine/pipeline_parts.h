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

}  // namespace tovan::engine
