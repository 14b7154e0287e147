/*
 * Checks the tone generator by reading its output in the sizes the engine uses and inspecting the
 * samples directly. The first four samples are compared with a two-resonator recurrence computed
 * in the test. The ringback's frequencies and cadence are measured with a Goertzel power measure.
 * An unknown tone number must yield nothing. Read's length argument and its return value are both
 * byte counts, so 80 samples are asked for as 160.
 */
#include "webrtc_tone_generator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tovan {
namespace {

// Power of one frequency in a block of samples (Goertzel), per sample.
double Power(const std::vector<int16_t>& samples, size_t from, size_t count, double frequency) {
    // w is the angle per sample of the target frequency at the generator's rate. The recurrence
    // below rings at that angle, and the final expression is its squared magnitude divided by
    // count squared.
    const double w = 2 * M_PI * frequency / WebrtcToneGenerator::kSampleRate;
    const double coefficient = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = from; i < from + count; ++i) {
        const double s = samples[i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return (s1 * s1 + s2 * s2 - coefficient * s1 * s2) / (count * count);
}

// Reads as the engine does, 10 ms at a time.
std::vector<int16_t> Play(WebrtcToneGenerator& tone, double seconds) {
    // At 8000 samples per second, each step fills 80 samples (10 ms) by asking for 160 bytes; 18 s
    // gives 144000 samples in 1800 reads.
    std::vector<int16_t> samples(static_cast<size_t>(seconds * 8000));
    for (size_t at = 0; at < samples.size(); at += 80) {
        EXPECT_EQ(tone.Read(&samples[at], 160), 160);
    }
    return samples;
}

TEST(WebrtcToneGenerator, FirstSamplesFollowTheResonators) {
    WebrtcToneGenerator tone(WebrtcToneGenerator::kRingbackTone);
    int16_t samples[4];
    // Four samples are 8 bytes, and 8 comes back when all of them are filled.
    ASSERT_EQ(tone.Read(samples, sizeof(samples)), 8);
    // y(n) = (2·c·y(n-1) − 32768·y(n-2)) >> 15, from y(-1) = 0 and y(-2) = the start value.
    int32_t a1 = 0, a2 = -2032, b1 = 0, b2 = -1104;
    for (int16_t sample : samples) {
        const int32_t a = static_cast<int16_t>((2 * 30831 * a1 - 32768 * a2) >> 15);
        const int32_t b = static_cast<int16_t>((2 * 30467 * b1 - 32768 * b2) >> 15);
        EXPECT_EQ(sample, static_cast<int16_t>(a + b));
        a2 = a1, a1 = a, b2 = b1, b1 = b;
    }
    // With a1 = b1 = 0 the first step reduces to -a2 - b2, so sample 0 is 2032 + 1104 = 3136.
    EXPECT_EQ(samples[0], 2032 + 1104);
}

TEST(WebrtcToneGenerator, RingbackIsTwoSecondsOfTonesThenFourOfSilenceForever) {
    WebrtcToneGenerator tone(WebrtcToneGenerator::kRingbackTone);
    const std::vector<int16_t> samples = Play(tone, 18);  // three cadences
    for (int cadence = 0; cadence < 3; ++cadence) {
        // One cadence is 48000 samples, 6 s at 8000 Hz: 16000 samples of tone followed by 32000 of
        // silence.
        const size_t start = static_cast<size_t>(cadence) * 48000;
        // The 8000-sample window starting at start+4000 ends at start+12000, well inside the
        // 16000-sample tone.
        const size_t mid = start + 4000;  // inside the tone
        EXPECT_GT(Power(samples, mid, 8000, 440), 1e6) << cadence;
        EXPECT_GT(Power(samples, mid, 8000, 480), 2e5) << cadence;
        EXPECT_LT(Power(samples, mid, 8000, 1000), 1e3) << cadence;
        // The silence: every sample zero.
        for (size_t i = start + 16000; i < start + 48000; ++i) {
            ASSERT_EQ(samples[i], 0) << cadence << " at " << i;
        }
    }
    // Amplitude about 6000 + 3000 at most.
    int peak = 0;
    for (size_t i = 0; i < 16000; ++i) {
        peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
    }
    EXPECT_GT(peak, 8000);
    EXPECT_LT(peak, 9500);
}

TEST(WebrtcToneGenerator, AnUnknownToneDeliversNothing) {
    WebrtcToneGenerator tone(99);
    int16_t samples[80];
    // Zero bytes come back for an unknown tone, whether or not a buffer is given.
    EXPECT_EQ(tone.Read(samples, sizeof(samples)), 0);
    EXPECT_EQ(tone.Read(nullptr, 160), 0);
}

}  // namespace
}  // namespace tovan
