/*
 * Checks three pieces of the DTMF and video helpers: how a key maps to an event code, how a
 * requested frame rate is clamped, and what tone a key produces. The tone is read in chunks of 160
 * samples and measured one frequency at a time with a Goertzel filter.
 */
#include "dtmf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tovan {
namespace {

// Event codes 0 to 15 pass through unchanged. '0' to '9' become 0 to 9, both ':' and '*' become
// 10, '#' becomes 11, and 'a' to 'd' become 12 to 15. Anything else, such as 'e', 'A', 16 or 1000,
// comes back as given.
TEST(Dtmf, KeysMapToTelephoneEventCodes) {
    const struct {
        unsigned event, code;
    } cases[] = {{5, 5},    {15, 15},  {'0', 0},  {'9', 9},   {':', 10},  {'*', 10}, {'#', 11},
                 {'a', 12}, {'b', 13}, {'d', 15}, {'e', 'e'}, {'A', 'A'}, {16, 16},  {1000, 1000}};
    for (const auto& c : cases) {
        EXPECT_EQ(DtmfEventCode(c.event), c.code) << c.event;
    }
}

// Requests from 10 to 30 are kept as they are; 0, negatives and anything above 30 fall back to 15.
TEST(Dtmf, VideoFrameRateKeepsTenToThirty) {
    const struct {
        int requested, used;
    } cases[] = {{9, 15}, {10, 10}, {25, 25}, {30, 30}, {31, 15}, {-1, 15}, {0, 15}};
    for (const auto& c : cases) {
        EXPECT_EQ(VideoFrameRate(c.requested), c.used) << c.requested;
    }
}

// Power of one frequency in the samples, per sample squared.
double Power(const std::vector<int16_t>& samples, double frequency) {
    // Goertzel recurrence at an 8 kHz sample rate. The final energy is divided by the square of
    // the sample count, so the thresholds below do not depend on how long the tone ran.
    const double coefficient = 2 * std::cos(2 * M_PI * frequency / 8000);
    double s1 = 0, s2 = 0;
    for (int16_t x : samples) {
        const double s = x + coefficient * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return (s1 * s1 + s2 * s2 - coefficient * s1 * s2) / (samples.size() * samples.size());
}

TEST(Dtmf, AKeysToneHoldsItsRowAndColumnForItsTime) {
    DtmfToneStream tone(DtmfEventCode('#'), 200, 10);  // 941 Hz and 1477 Hz
    std::vector<int16_t> samples;
    int16_t chunk[160];
    // Read is given the chunk's size in bytes, and all 160 samples of each chunk are kept. So the
    // expected 1600 samples mean exactly ten full reads.
    while (tone.Read(chunk, sizeof(chunk)) > 0) {
        samples.insert(samples.end(), chunk, chunk + 160);
    }
    EXPECT_EQ(samples.size(), 1600u);  // 200 ms at 8 kHz
    EXPECT_GT(Power(samples, 941), 1e6);
    EXPECT_GT(Power(samples, 1477), 1e6);
    // 697 Hz and 1209 Hz belong to other keys' row and column, so they must stay near silent.
    EXPECT_LT(Power(samples, 697), 1e4);
    EXPECT_LT(Power(samples, 1209), 1e4);
    int peak = 0;
    for (int16_t s : samples) {
        peak = std::max(peak, std::abs(static_cast<int>(s)));
    }
    EXPECT_LT(peak, 10400);  // 10 dB below full scale for the pair
    // An event code with no tone produces no samples, so the very first Read returns 0.
    DtmfToneStream none(99, 200, 10);
    EXPECT_EQ(none.Read(chunk, sizeof(chunk)), 0);
}

}  // namespace
}  // namespace tovan
