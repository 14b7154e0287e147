// The one audio output: every channel's sound is an input of one mixer that plays into the
// output device, through the echo probe the capture side's echo control listens to. The device
// is open while at least one input is attached.
// Threads: inputs are attached and released on call threads (m_lock); GStreamer's threads mix.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "playout_delay.h"

typedef struct _GstElement GstElement;
typedef struct _GstBuffer GstBuffer;
typedef struct _GstPad GstPad;

namespace tovan {
class InStream;
}

namespace tovan::engine {

// The mix's own format, which the echo control also works in.
inline constexpr int kMixRate = 16000;
// The echo probe's name, by which the capture side's echo control finds it.
inline constexpr const char* kEchoProbeName = "tovan-echo-probe";

class MixInput;

class AudioOutput {
public:
    static AudioOutput& Get();

    // An input of the mix in 16-bit PCM at the rate given. With a stream, the mix pulls 20 ms at
    // a time from it on its own thread until it ends; without, the owner pushes. Null (logged)
    // when no output device can be opened.
    std::unique_ptr<MixInput> Attach(int sampleRate, int channels,
                                     std::shared_ptr<InStream> stream = nullptr);
    // True while the device is open and the echo probe exists.
    bool HasEchoProbe();

private:
    friend class MixInput;
    bool OpenLocked();
    void Release(GstElement* bin, GstPad* mixPad);

    std::mutex m_lock;
    GstElement* m_pipeline = nullptr;
    GstElement* m_mixer = nullptr;
    bool m_withProbe = false;
    int m_inputs = 0;
};

class MixInput {
public:
    ~MixInput();
    // Push mode: 16-bit PCM for the mix, the buffer's time its place on the sender's timeline;
    // played as soon after it arrives as the recent jitter allows. The buffer is taken.
    // Called from one thread at a time (the owner's streaming thread).
    void Push(GstBuffer* buffer);

    struct Feed;

private:
    friend class AudioOutput;
    MixInput() = default;
    GstElement* m_bin = nullptr;
    GstPad* m_mixPad = nullptr;  // the mixer's request pad
    GstElement* m_source = nullptr;
    std::shared_ptr<Feed> m_feed;
    PlayoutDelay m_playout;
    unsigned long long m_unstampedTime = 0;
    unsigned long long m_pieces = 0;
    unsigned long long m_earlyDrops = 0;
    unsigned long long m_lateMoves = 0;
};

}  // namespace tovan::engine
