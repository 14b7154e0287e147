/*
 * Keeps numbered voice channels in a map under m_lock, each owning at most one StreamPlayout on
 * the output. Playing a stream or a WAV file builds and starts the playout before the lock is
 * taken, then swaps it into the channel. Deleting a channel or replacing its playout moves the old
 * object out under the lock, so its pipelines are torn down after the lock is released.
 */
#include "voice_engine.h"

#include "in_stream.h"
#include "stream_playout.h"
#include "wav_file_stream.h"

namespace tovan::engine {

struct VoiceEngine::Channel {
    std::unique_ptr<StreamPlayout> local;  // what plays on the output
};

VoiceEngine::VoiceEngine() = default;
VoiceEngine::~VoiceEngine() = default;

int VoiceEngine::CreateChannel() {
    std::lock_guard guard(m_lock);
    // Numbers only grow, so a deleted channel's number is not handed out again.
    const int number = m_nextChannel++;
    m_channels.emplace(number, std::make_unique<Channel>());
    return number;
}

int VoiceEngine::DeleteChannel(int channel) {
    std::unique_ptr<Channel> gone;
    {
        std::lock_guard guard(m_lock);
        auto found = m_channels.find(channel);
        if (found == m_channels.end()) {
            return -1;
        }
        gone = std::move(found->second);
        m_channels.erase(found);
    }
    return 0;  // the channel's pipelines end here, outside the lock
}

int VoiceEngine::StartPlayingFileLocally(int channel, const std::string& path, bool loop) {
    auto file = std::make_shared<WavFileStream>();
    if (!file->Open(path, loop)) {
        return -1;
    }
    const int rate = file->SampleRate();
    const int channels = file->Channels();
    return StartPlayingStreamLocally(channel, std::move(file), rate, channels);
}

int VoiceEngine::StartPlayingStreamLocally(int channel, std::shared_ptr<InStream> stream,
                                           int sampleRate, int channels) {
    auto playout = std::make_unique<StreamPlayout>();
    // The playout starts before the channel is looked up, so when the channel does not exist the
    // started playout is destroyed on return.
    if (!playout->Start(std::move(stream), sampleRate, channels)) {
        return -1;
    }
    std::unique_ptr<StreamPlayout> replaced;
    {
        std::lock_guard guard(m_lock);
        auto found = m_channels.find(channel);
        if (found == m_channels.end()) {
            return -1;
        }
        replaced = std::move(found->second->local);
        found->second->local = std::move(playout);
    }
    return 0;
}

bool VoiceEngine::HasChannel(int channel) const {
    std::lock_guard guard(m_lock);
    return m_channels.count(channel) != 0;
}

}  // namespace tovan::engine
