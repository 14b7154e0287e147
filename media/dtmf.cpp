/*
 * Maps telephone-event keys to their codes and makes the matching dual tone as 16-bit PCM for
 * local play. A DtmfToneStream is built once per key press and then read in pieces until Read
 * returns 0.
 */
#include "dtmf.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tovan {

unsigned DtmfEventCode(unsigned event) {
    if (event <= 15) {
        return event;
    }
    // Example: '7' gives 7, and ':' gives 10, the same code as '*'. Upper-case letters fall
    // through unchanged.
    if (event >= '0' && event <= ':') {
        return event - '0';
    }
    switch (event) {
        case '*':
            return 10;
        case '#':
            return 11;
        default:
            break;
    }
    if (event >= 'a' && event <= 'd') {
        return event - 'a' + 12;
    }
    return event;
}

int VideoFrameRate(int requested) {
    // Example: 5 or 60 gives 15; 24 stays 24.
    return requested >= 10 && requested <= 30 ? requested : 15;
}

DtmfToneStream::DtmfToneStream(unsigned code, int milliseconds, int attenuationDb) {
    // Keys 1-9, 0, *, #, A-D on the keypad's rows and columns.
    static constexpr double kRows[] = {697, 770, 852, 941};
    static constexpr double kColumns[] = {1209, 1336, 1477, 1633};
    static constexpr int kPlace[16][2] = {{3, 1}, {0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1},
                                          {1, 2}, {2, 0}, {2, 1}, {2, 2}, {3, 0}, {3, 2},
                                          {0, 3}, {1, 3}, {2, 3}, {3, 3}};
    if (code > 15) {
        return;  // no tone for it: the stream ends at once
    }
    // Example: code 5 is row 1, column 1, so 770 Hz and 1336 Hz.
    m_low = kRows[kPlace[code][0]];
    m_high = kColumns[kPlace[code][1]];
    // Each of the two tones at half of full scale, less the attenuation.
    m_amplitude = 16383.0 * std::pow(10.0, -attenuationDb / 20.0);
    // Example: 100 ms gives 800 samples; a negative time gives none.
    m_samplesLeft = static_cast<uint32_t>(std::max(0, milliseconds) * kSampleRate / 1000);
}

int DtmfToneStream::Read(void* buffer, size_t length) {
    if (buffer == nullptr || m_samplesLeft == 0) {
        return 0;
    }
    auto* samples = static_cast<int16_t*>(buffer);
    const size_t n = length / 2;
    // m_position keeps counting across reads so the waves continue without a jump between pieces;
    // once the tone is used up the rest of the buffer is silence and the full length is still
    // returned, leaving 0 for the next read.
    for (size_t i = 0; i < n; ++i, ++m_position) {
        double value = 0;
        if (m_samplesLeft > 0) {
            const double t = static_cast<double>(m_position) / kSampleRate;
            value =
                m_amplitude * (std::sin(2 * M_PI * m_low * t) + std::sin(2 * M_PI * m_high * t));
            --m_samplesLeft;
        }
        samples[i] = static_cast<int16_t>(std::lround(value));
    }
    if (length % 2 != 0) {
        static_cast<uint8_t*>(buffer)[length - 1] = 0;
    }
    return static_cast<int>(length);
}

}  // namespace tovan
