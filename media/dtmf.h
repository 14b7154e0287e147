// Telephone events (RFC 4733): the code of a key, and its dual tone for local play.
// Threads: any; a tone stream is read by one playout thread.
#pragma once

#include <cstdint>

#include "in_stream.h"

namespace tovan {

// 0-15 stay; '0'-':' give 0-10; '*' 10; '#' 11; 'a'-'d' 12-15; anything else unchanged.
unsigned DtmfEventCode(unsigned event);

// The send frame rate of a video call: the requested one from 10 to 30, otherwise 15.
int VideoFrameRate(int requested);

// A key's two frequencies for a given time, at 8 kHz, then the end.
class DtmfToneStream : public InStream {
public:
    static constexpr int kSampleRate = 8000;
    DtmfToneStream(unsigned code, int milliseconds, int attenuationDb);
    int Read(void* buffer, size_t length) override;

private:
    double m_low = 0;
    double m_high = 0;
    double m_amplitude = 0;
    uint32_t m_samplesLeft = 0;
    uint32_t m_position = 0;
};

}  // namespace tovan
