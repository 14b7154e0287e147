// The voice engine: numbered channels, each playing what it is given on the one audio output.
// Threads: any call thread; m_lock guards the channel table. Playback runs on GStreamer's threads.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace tovan {
class InStream;
}

namespace tovan::engine {

class StreamPlayout;

class VoiceEngine {
public:
    VoiceEngine();
    ~VoiceEngine();

    // A new channel's number, from 0 up.
    int CreateChannel();
    // 0, or -1 for a channel that does not exist.
    int DeleteChannel(int channel);
    // Plays 16-bit PCM pulled from the stream at the rate given: 0, or -1.
    int StartPlayingStreamLocally(int channel, std::shared_ptr<InStream> stream, int sampleRate,
                                  int channels = 1);
    // Plays a WAV file of 16-bit PCM, looped or once: 0, or -1 when it cannot be read.
    int StartPlayingFileLocally(int channel, const std::string& path, bool loop);
    bool HasChannel(int channel) const;

private:
    struct Channel;
    mutable std::mutex m_lock;
    std::map<int, std::unique_ptr<Channel>> m_channels;
    int m_nextChannel = 0;
};

}  // namespace tovan::engine
