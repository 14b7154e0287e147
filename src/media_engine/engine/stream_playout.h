// Plays PCM pulled from an InStream (16-bit, interleaved, at a given rate) on the audio output, in
// real time, until the stream ends or the playout is released. Threads: made and released on a call
// thread; GStreamer's streaming thread pulls from the stream, which only that thread reads while
// the pipeline runs.
#pragma once

#include <memory>

typedef struct _GstElement GstElement;

namespace tovan {
class InStream;
}

namespace tovan::engine {

class StreamPlayout {
public:
    // Starts at once; false (logged) when the pipeline cannot be made.
    bool Start(std::shared_ptr<InStream> stream, int sampleRate, int channels = 1);
    ~StreamPlayout();

    struct Feed;

private:
    GstElement* m_pipeline = nullptr;
    std::shared_ptr<Feed> m_feed;
};

// Starts GStreamer once for the engine.
bool InitGStreamer();

}  // namespace tovan::engine
