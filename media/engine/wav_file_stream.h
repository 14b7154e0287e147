// A WAV file of 16-bit PCM as an InStream, from its data chunk, optionally looped.
// Threads: opened on a call thread, then read by one playout thread only.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

#include "in_stream.h"

namespace tovan::engine {

class WavFileStream : public InStream {
public:
    // False (and nothing to read) unless the file is a WAV file of 16-bit PCM.
    bool Open(const std::string& path, bool loop);

    int Read(void* buffer, size_t length) override;
    int Rewind() override;

    int SampleRate() const { return m_sampleRate; }
    int Channels() const { return m_channels; }

private:
    std::ifstream m_file;
    bool m_loop = false;
    int m_sampleRate = 0;
    int m_channels = 0;
    std::streamoff m_dataStart = 0;
    uint32_t m_dataBytes = 0;
    uint32_t m_dataRead = 0;
};

}  // namespace tovan::engine
