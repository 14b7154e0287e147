/*
 * Keeps a locked list of location and decoded-pad entries, each holding a pad reference from
 * EnterLivePicture until LeaveLivePicture. SaveLivePicture references every pad of a location and
 * attaches a one-shot buffer probe to each, all sharing one Catch. It waits up to two seconds for
 * a sample, removes the probes, then encodes the sample as JPEG through a temporary file.
 */
#include "live_pictures.h"

#include <gst/gst.h>
#include <gst/video/video.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "log.h"

namespace tovan {

namespace {

std::mutex g_lock;
std::vector<std::pair<std::string, GstPad*>> g_playing;

constexpr auto kNextPictureLimit = std::chrono::seconds(2);
constexpr GstClockTime kConvertTimeLimit = 3 * GST_SECOND;

// One asked-for picture, filled by the first buffer that passes any of the probes.
struct Catch {
    std::mutex lock;
    std::condition_variable caught;
    GstSample* sample = nullptr;
    ~Catch() {
        if (sample != nullptr) {
            gst_sample_unref(sample);
        }
    }
};

GstPadProbeReturn CatchPicture(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    // Each probe owns a heap copy of the shared_ptr, so the Catch outlives SaveLivePicture while a
    // probe may still fire; ReleaseCatch deletes that copy when the probe goes.
    auto& state = **static_cast<std::shared_ptr<Catch>*>(data);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstCaps* caps = gst_pad_get_current_caps(pad);
    {
        std::lock_guard guard(state.lock);
        // Only the first buffer is kept; probes that fire later find the sample set and leave it.
        if (state.sample == nullptr && buffer != nullptr && caps != nullptr) {
            state.sample = gst_sample_new(buffer, caps, nullptr, nullptr);
        }
    }
    if (caps != nullptr) {
        gst_caps_unref(caps);
    }
    state.caught.notify_all();
    // Each probe removes itself after its first buffer, whether or not it filled the sample.
    return GST_PAD_PROBE_REMOVE;
}

void ReleaseCatch(gpointer data) {
    delete static_cast<std::shared_ptr<Catch>*>(data);
}

int WriteJpeg(GstSample* picture, const std::string& path) {
    GstCaps* jpeg = gst_caps_new_empty_simple("image/jpeg");
    GError* error = nullptr;
    GstSample* converted = gst_video_convert_sample(picture, jpeg, kConvertTimeLimit, &error);
    gst_caps_unref(jpeg);
    if (converted == nullptr) {
        LogWarn("%s: %s", "SaveLivePicture", error != nullptr ? error->message : "no picture");
        g_clear_error(&error);
        return -1;
    }
    int result = -1;
    GstMapInfo map{};
    GstBuffer* buffer = gst_sample_get_buffer(converted);
    // The picture is written to path plus ".partial" and renamed only after a full, non-empty
    // write and a clean close. Path is then either untouched or whole, and any failure removes the
    // partial file.
    const std::string partial = path + ".partial";
    if (buffer != nullptr && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        if (std::FILE* file = std::fopen(partial.c_str(), "wb")) {
            const bool written = std::fwrite(map.data, 1, map.size, file) == map.size;
            if (std::fclose(file) == 0 && written && map.size > 0 &&
                std::rename(partial.c_str(), path.c_str()) == 0) {
                result = 0;
            }
        }
        gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(converted);
    if (result != 0) {
        std::remove(partial.c_str());
    }
    return result;
}

}  // namespace

void EnterLivePicture(const std::string& location, GstPad* decoded) {
    if (location.empty() || decoded == nullptr) {
        return;
    }
    std::lock_guard guard(g_lock);
    // The reference keeps the pad valid for SaveLivePicture until LeaveLivePicture. Entering one
    // pad twice gives two entries, and both are dropped together.
    g_playing.emplace_back(location, GST_PAD(gst_object_ref(decoded)));
}

void LeaveLivePicture(GstPad* decoded) {
    std::vector<GstPad*> gone;
    {
        std::lock_guard guard(g_lock);
        for (auto it = g_playing.begin(); it != g_playing.end();) {
            if (it->second == decoded) {
                gone.push_back(it->second);
                it = g_playing.erase(it);
            } else {
                ++it;
            }
        }
    }
    // The references are dropped after the lock is released, so a last unref that destroys a pad
    // never runs under g_lock.
    for (GstPad* pad : gone) {
        gst_object_unref(pad);
    }
}

int SaveLivePicture(const std::string& location, const std::string& path) {
    std::vector<GstPad*> pads;
    {
        std::lock_guard guard(g_lock);
        for (const auto& [playing, pad] : g_playing) {
            if (playing == location) {
                pads.push_back(GST_PAD(gst_object_ref(pad)));
            }
        }
    }
    if (pads.empty()) {
        return -1;
    }
    // Every player of the location is asked; the first picture to pass wins (a call window
    // that has just started shows nothing yet, while a tile of the same device may).
    auto state = std::make_shared<Catch>();
    std::vector<std::pair<GstPad*, gulong>> probes;
    for (GstPad* pad : pads) {
        probes.emplace_back(pad,
                            gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, CatchPicture,
                                              new std::shared_ptr<Catch>(state), ReleaseCatch));
    }
    GstSample* picture = nullptr;
    {
        std::unique_lock guard(state->lock);
        // The predicate covers a sample caught before the wait began; on timeout the sample is
        // still null.
        state->caught.wait_for(guard, kNextPictureLimit, [&] { return state->sample != nullptr; });
        // Taking the sample leaves the Catch destructor nothing to free, unless a probe fills it
        // again before removal.
        picture = std::exchange(state->sample, nullptr);
    }
    for (const auto& [pad, probe] : probes) {
        gst_pad_remove_probe(pad, probe);  // nothing when it removed itself
        gst_object_unref(pad);
    }
    if (picture == nullptr) {
        return -1;
    }
    const int result = WriteJpeg(picture, path);
    gst_sample_unref(picture);
    return result;
}

}  // namespace tovan
