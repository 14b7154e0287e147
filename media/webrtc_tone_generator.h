// WebrtcToneGenerator: a call-progress tone as 8 kHz 16-bit PCM, made by integer resonators over
// a cadence of up to four segments (even ones sound, odd ones are silent).
// Threads: made on a call thread, read on the engine's playout thread only; it allocates nothing
// while reading.
#pragma once

#include <array>
#include <cstdint>

#include "in_stream.h"

namespace tovan {

class WebrtcToneGenerator : public InStream {
public:
    static constexpr int kSampleRate = 8000;
    static constexpr uint16_t kEndless = 0xFFFF;
    static constexpr int kRingbackTone = 3;

    // The tone of the given number; an unknown number gives a generator that delivers nothing.
    explicit WebrtcToneGenerator(int tone);

    // Fills length / 2 samples and returns length, or 0 once the tone has ended.
    int Read(void* buffer, size_t length) override;

private:
    struct Resonator {
        int16_t coefficient = 0;
        int16_t y1 = 0;  // previous output
        int16_t y2 = 0;  // output before that
        int16_t Step();
    };

    std::array<Resonator, 4> m_resonators{};
    int32_t m_firstResonator = 0;
    std::array<uint16_t, 4> m_durations{};
    int32_t m_segment = 0;
    int32_t m_samplesLeft = 0;
    int32_t m_repeats = 0;
    uint16_t m_mask = 0;
};

}  // namespace tovan
