// Draws pictures handed to it into a window, filling it. Threads: made and released on a call
// thread; pictures arrive on the capture's streaming thread.
#pragma once

#include <cstdint>

typedef struct _GstElement GstElement;
typedef struct _GstSample GstSample;
typedef struct _GstBuffer GstBuffer;

namespace tovan::engine {

class VideoRenderer {
public:
    ~VideoRenderer();
    // False (logged) when no video output can be had for the window.
    bool Start(uintptr_t window);
    void Draw(GstSample* picture);

private:
    GstElement* m_pipeline = nullptr;
    GstElement* m_source = nullptr;
};

// A camera picture without its times, for a pipeline that stamps its own (shares the memory).
GstBuffer* RestampedPicture(GstBuffer* picture);

// A video sink drawing into the window, filling it; a sink that shows nothing without one.
GstElement* MakeWindowSink(uintptr_t window);

}  // namespace tovan::engine
