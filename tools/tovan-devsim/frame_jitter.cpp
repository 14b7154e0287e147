#include "frame_jitter.h"

#include <atomic>
#include <random>

namespace devsim {

namespace {

// The random delays of one queue. Threads: its streaming thread waits and draws the delays
// (unguarded); the latency comes from whichever thread configures the pipeline (atomic).
class Hold {
public:
    explicit Hold(const FrameJitter& jitter)
        : m_random(jitter.seed),
          m_delayMs(static_cast<int>(jitter.meanMs - jitter.spreadMs),
                    static_cast<int>(jitter.meanMs + jitter.spreadMs)) {}

    // The latency the pipeline's sinks keep: the server sends each frame that long after it was
    // made, and no earlier, so the delay counts from there.
    void SetLatency(GstClockTime latency) {
        m_latency = GST_CLOCK_TIME_IS_VALID(latency) ? latency : 0;
    }

    // Waits until the frame is due plus a random delay: frames leave in the order they came,
    // each no earlier than the one ahead of it, which the waiting in turn gives.
    void Wait(GstPad* pad, GstBuffer* buffer) {
        const GstClockTime delay = static_cast<GstClockTime>(m_delayMs(m_random)) * GST_MSECOND;
        GstElement* queue = gst_pad_get_parent_element(pad);
        if (queue == nullptr) {
            return;
        }
        GstClock* clock = gst_element_get_clock(queue);
        GstEvent* segmentEvent = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0);
        if (clock != nullptr && segmentEvent != nullptr && GST_BUFFER_PTS_IS_VALID(buffer)) {
            const GstSegment* segment = nullptr;
            gst_event_parse_segment(segmentEvent, &segment);
            // A live source stamps each frame with the running time it was made at.
            const GstClockTime made =
                gst_segment_to_running_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
            if (GST_CLOCK_TIME_IS_VALID(made)) {
                GstClockID until = gst_clock_new_single_shot_id(
                    clock, gst_element_get_base_time(queue) + made + m_latency.load() + delay);
                gst_clock_id_wait(until, nullptr);
                gst_clock_id_unref(until);
            }
        }
        if (segmentEvent != nullptr) {
            gst_event_unref(segmentEvent);
        }
        if (clock != nullptr) {
            gst_object_unref(clock);
        }
        gst_object_unref(queue);
    }

private:
    std::mt19937_64 m_random;
    std::uniform_int_distribution<int> m_delayMs;
    std::atomic<GstClockTime> m_latency{0};
};

GstPadProbeReturn HoldFrame(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    auto* hold = static_cast<Hold*>(data);
    if ((GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) != 0) {
        hold->Wait(pad, GST_PAD_PROBE_INFO_BUFFER(info));
    } else if (GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
               event != nullptr && GST_EVENT_TYPE(event) == GST_EVENT_LATENCY) {
        GstClockTime latency = 0;
        gst_event_parse_latency(event, &latency);
        hold->SetLatency(latency);
    }
    return GST_PAD_PROBE_OK;
}

}  // namespace

GstElement* NewFrameHold(const FrameJitter& jitter) {
    GstElement* queue = gst_element_factory_make("queue", nullptr);
    if (queue == nullptr) {
        return nullptr;
    }
    // No limit: what waits is bounded by the longest delay.
    g_object_set(queue, "max-size-buffers", 0u, "max-size-bytes", 0u, "max-size-time",
                 static_cast<guint64>(0), nullptr);
    GstPad* out = gst_element_get_static_pad(queue, "src");
    gst_pad_add_probe(
        out,
        static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_UPSTREAM),
        HoldFrame, new Hold(jitter), [](gpointer data) { delete static_cast<Hold*>(data); });
    gst_object_unref(out);
    return queue;
}

}  // namespace devsim
