// Late frames, for trying how a viewer rides out a jittery network where no netem is at hand:
// each encoded frame leaves a random time later than it was due, never before the frame ahead of
// it (due: made, plus the latency the server's pipeline keeps).
#pragma once

#include <gst/gst.h>

#include <cstdint>

namespace devsim {

struct FrameJitter {
    unsigned meanMs = 0;    // each frame leaves meanMs +- spreadMs later than it was due,
    unsigned spreadMs = 0;  // uniformly at random; spreadMs <= meanMs
    uint64_t seed = 0;

    bool Holds() const { return meanMs != 0 || spreadMs != 0; }
};

// A queue (floating, for a bin) whose output holds each frame so; its own streaming thread does
// the waiting, so the encoder ahead of it keeps its pace. Null when GStreamer has no queue.
GstElement* NewFrameHold(const FrameJitter& jitter);

}  // namespace devsim
