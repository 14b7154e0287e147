// Building a channel's pipeline from its description and reaching its named elements, shared by
// the voice and the video channel. Threads: the caller's; no shared state.
#pragma once

#include <gst/gst.h>

#include <atomic>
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

// What the pipeline's elements said on its bus ("autoaudiosink0: Failed to connect: Connection
// refused (…)"), errors and warnings, taken off it; empty when none said anything.
inline std::string BusTrouble(GstElement* pipeline) {
    std::string said;
    GstRef<GstBus> bus(gst_element_get_bus(pipeline));
    if (!bus) {
        return said;
    }
    const auto kinds = static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_WARNING);
    while (GstMessage* message = gst_bus_pop_filtered(bus.Get(), kinds)) {
        GError* error = nullptr;
        gchar* debug = nullptr;
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
            gst_message_parse_error(message, &error, &debug);
        } else {
            gst_message_parse_warning(message, &error, &debug);
        }
        // An automatic sink speaks for the device it tried; the details name that device
        // ("…/GstPulseSink:autoaudiosink0-actual-sink-pulse").
        gchar* source = gst_object_get_name(GST_MESSAGE_SRC(message));
        std::string who = source != nullptr ? source : "?";
        const std::string details = debug != nullptr ? debug : "";
        if (const size_t slash = details.rfind('/'); slash != std::string::npos) {
            who = details.substr(slash + 1);
        }
        said += std::string(said.empty() ? "" : "; ") + who + ": " +
                (error != nullptr ? error->message : "");
        g_free(source);
        g_free(debug);
        g_clear_error(&error);
        gst_message_unref(message);
    }
    return said;
}

// Why a pipeline would not start, as its elements said, so the log names the device at fault.
inline std::string StartFailure(GstElement* pipeline) {
    return BusTrouble(pipeline);
}

namespace pipeline_parts_detail {

// Logs what an audio pipeline's elements report as wrong while it runs (a device that fails in
// use), the first few times only. Runs on the thread that posts.
inline GstBusSyncReply LogTrouble(GstBus*, GstMessage* message, gpointer what) {
    static std::atomic<int> told{0};
    constexpr int kMostTold = 8;
    if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR || told.fetch_add(1) >= kMostTold) {
        return GST_BUS_PASS;
    }
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    gchar* source = gst_object_get_name(GST_MESSAGE_SRC(message));
    MediaEngineLog("%s: %s: %s\n", static_cast<const char*>(what), source != nullptr ? source : "?",
                   error != nullptr ? error->message : "");
    g_free(source);
    g_free(debug);
    g_clear_error(&error);
    return GST_BUS_PASS;
}

}  // namespace pipeline_parts_detail

// Says in the log which sound device a started audio pipeline uses: the one its automatic sink
// or source settled on, or that it found none and the calls have no sound there, with what the
// devices it tried said. what is "audio output" or "audio input", and must live for good.
inline void ReportSoundDevice(GstElement* pipeline, const char* what) {
    std::string chosen;
    bool none = false;
    GstIterator* elements = gst_bin_iterate_recurse(GST_BIN(pipeline));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(elements, &item) == GST_ITERATOR_OK) {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        gchar* name = gst_object_get_name(GST_OBJECT(element));
        const std::string text = name != nullptr ? name : "";
        g_free(name);
        if (text.rfind("fake-audio-", 0) == 0) {
            none = true;
        } else if (text.find("-actual-sink-") != std::string::npos ||
                   text.find("-actual-src-") != std::string::npos) {
            GstElementFactory* factory = gst_element_get_factory(element);
            chosen = factory != nullptr ? GST_OBJECT_NAME(factory) : text;
        }
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(elements);
    const std::string said = BusTrouble(pipeline);
    if (none) {
        MediaEngineLog("%s: no sound device could be opened (%s); calls have no sound here\n", what,
                       said.empty() ? "none answered" : said.c_str());
    } else if (!chosen.empty()) {
        MediaEngineLog("%s: %s%s%s\n", what, chosen.c_str(),
                       said.empty() ? "" : "; before it: ", said.c_str());
    }
    GstRef<GstBus> bus(gst_element_get_bus(pipeline));
    if (bus) {
        gst_bus_set_sync_handler(bus.Get(), pipeline_parts_detail::LogTrouble,
                                 const_cast<char*>(what), nullptr);
    }
}

}  // namespace tovan::engine
