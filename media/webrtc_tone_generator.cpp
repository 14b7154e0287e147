/*
 * Produces a tone by stepping Q15 resonators through a cadence of up to four segments. The
 * constructor copies one table entry's coefficients, starting values, durations, repeat count and
 * mask. Each Read moves on to the next segment once the current one is used up, picks which
 * resonators sound, and fills the buffer with their sum.
 */
#include "webrtc_tone_generator.h"

#include <algorithm>
#include <cstring>

namespace tovan {

namespace {

struct ToneEntry {
    int tone;
    std::array<uint16_t, 4> durations;
    std::array<int16_t, 4> coefficients;  // 32768·cos(2πf/8000)
    std::array<int16_t, 4> starts;        // −A·sin(2πf/8000): the output before the previous
    int32_t repeats;
    uint16_t mask;
};

// Ringback: 440 Hz (about 6000) and 480 Hz (about 3000) for 2 s, then 4 s of silence, forever.
constexpr ToneEntry kTones[] = {
    {WebrtcToneGenerator::kRingbackTone,
     {16000, 32000, 0, 0},
     {30831, 30467, 0, 0},
     {-2032, -1104, 0, 0},
     WebrtcToneGenerator::kEndless,
     2},
};

}  // namespace

int16_t WebrtcToneGenerator::Resonator::Step() {
    // The recurrence is y = 2·c·y1 − y2 in Q15. Ringback's first resonator starts with y1 = 0 and
    // y2 = −2032, so its first output is 2032 and its next is 2·30831·2032 >> 15 = 3823.
    int64_t v = 2 * static_cast<int64_t>(coefficient) * y1 - 32768 * static_cast<int64_t>(y2);
    v = std::clamp<int64_t>(v, -2147483647LL, 2147483647LL);
    const auto out = static_cast<int16_t>(static_cast<int32_t>(v) >> 15);
    y2 = y1;
    y1 = out;
    return out;
}

WebrtcToneGenerator::WebrtcToneGenerator(int tone) {
    for (const ToneEntry& entry : kTones) {
        if (entry.tone != tone) {
            continue;
        }
        m_durations = entry.durations;
        for (size_t i = 0; i < m_resonators.size(); ++i) {
            m_resonators[i].coefficient = entry.coefficients[i];
            m_resonators[i].y2 = entry.starts[i];
        }
        m_repeats = entry.repeats;
        m_mask = entry.mask;
    }
    // An unknown tone leaves every duration at zero, so the first Read walks the segments back to
    // 0 and, with no repeats, returns 0.
    m_samplesLeft = m_durations[0];
}

int WebrtcToneGenerator::Read(void* buffer, size_t length) {
    if (buffer == nullptr) {
        return 0;
    }
    if (m_samplesLeft == 0) {
        // Zero-length segments are skipped, but reaching segment 0 always ends the walk: durations
        // {16000, 32000, 0, 0} run 0, 1, 0.
        do {
            m_segment = (m_segment + 1) % 4;
        } while (m_segment != 0 && m_durations[m_segment] == 0);
        m_samplesLeft = m_durations[m_segment];
        if (m_segment == 0) {
            m_firstResonator = 0;
            // Only wraps back to segment 0 are counted, so a count of N gives N + 1 passes before
            // Read returns 0.
            if (m_repeats != kEndless) {
                if (m_repeats <= 0) {
                    return 0;  // the cadence has run its course
                }
                --m_repeats;
            }
        }
    }
    const size_t n = length / 2;
    auto* samples = static_cast<int16_t*>(buffer);
    int32_t k = 0;
    if (m_segment % 2 == 0) {
        // A sounding segment takes its four-bit mask field as its number of resonators. Ringback's
        // mask 2 gives two, and odd segments keep k at 0 and write silence.
        k = (m_mask >> (2 * m_segment)) & 0xF;
        // Never past the four resonators, whatever a mask says.
        k = std::min<int32_t>(k, static_cast<int32_t>(m_resonators.size()) - m_firstResonator);
    }
    for (size_t i = 0; i < n; ++i) {
        int16_t sum = 0;
        for (int32_t r = 0; r < k; ++r) {
            sum = static_cast<int16_t>(sum + m_resonators[m_firstResonator + r].Step());
        }
        samples[i] = sum;
    }
    if (length % 2 != 0) {
        static_cast<uint8_t*>(buffer)[length - 1] = 0;
    }
    if (m_samplesLeft != kEndless) {
        // The whole buffer is counted against the current segment. When a sounding segment ends,
        // the next one moves on to the resonators after these.
        m_samplesLeft = std::max<int32_t>(0, m_samplesLeft - static_cast<int32_t>(n));
        if (m_samplesLeft == 0 && m_segment % 2 == 0) {
            m_firstResonator += k;
        }
    }
    return static_cast<int>(length);
}

}  // namespace tovan
