// The moving test picture a simulated device serves: a ball, the device's name and the wall-clock
// time of each frame, as text and as a time code of blocks (time_code.h), encoded as H.264 for RTP.
// Threads: made on the video service's thread; its frames are drawn on GStreamer's streaming
// thread from state that thread alone touches.
#pragma once

#include <gst/rtsp-server/rtsp-server.h>

#include <string>

#include "frame_jitter.h"

namespace devsim {

struct PictureFormat {
    unsigned width = 640;
    unsigned height = 480;
    unsigned fps = 25;
    unsigned secondsPerFrame = 1;  // with fps 1: one frame every this many seconds
};

// A media factory (one reference, owned by the caller) whose every path gives the same shared
// media, so one encoder serves both stream paths and every viewer of the device. The pipeline is
// built element by element: no name can change its shape. Frames leave late as jitter says.
GstRTSPMediaFactory* NewTestPictureFactory(const std::string& deviceName,
                                           const PictureFormat& format, const FrameJitter& jitter);

// Asks the shared stream's encoder for a key frame now, as a camera does for a viewer that has
// just started to play: a viewer joining a stream that runs already starts at once.
void RequestKeyPicture(GstRTSPMedia* media);

}  // namespace devsim
