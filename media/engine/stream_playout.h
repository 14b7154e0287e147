// Plays PCM pulled from an InStream (16-bit, interleaved, at a given rate) on the audio output, in
// real time, until the stream ends or the playout is released. Threads: made and released on a call
// thread; the mix's streaming thread pulls from the stream, which only that thread reads.
#pragma once

#include <memory>

namespace tovan {
class InStream;
}

namespace tovan::engine {

class MixInput;

class StreamPlayout {
public:
    StreamPlayout();
    ~StreamPlayout();
    // Starts at once; false (logged) when there is no output to play on.
    bool Start(std::shared_ptr<InStream> stream, int sampleRate, int channels = 1);

private:
    std::unique_ptr<MixInput> m_input;
};

// Starts GStreamer once for the engine.
bool InitGStreamer();

}  // namespace tovan::engine
