/*
 * Hooks decodebin so that each element it plugs whose class names both a parser and video gets a
 * buffer probe on its output. The probe drops delta frames until a key frame arrives and then
 * removes itself.
 */
#include "key_frame_gate.h"

#include <gst/gst.h>

#include <cstring>

namespace tovan {

namespace {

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
    // Both words must appear in the class, so audio parsers and video decoders get no probe.
    if (kind == nullptr || std::strstr(kind, "Parser") == nullptr ||
        std::strstr(kind, "Video") == nullptr) {
        return;
    }
    if (GstPad* pad = gst_element_get_static_pad(element, "src")) {
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, DropUntilKeyFrame, nullptr, nullptr);
        gst_object_unref(pad);
    }
}

}  // namespace

void StartAtKeyFrame(GstElement* decodebin) {
    if (decodebin != nullptr) {
        // This signal also fires for elements inside nested bins, so parsers plugged deeper are
        // caught.
        g_signal_connect(decodebin, "deep-element-added", G_CALLBACK(WatchParser), nullptr);
    }
}

}  // namespace tovan
