// What the engine wrote to a WAV output, and how much of a frequency it holds.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace test {

struct Wav {
    int rate = 0;
    std::vector<int16_t> samples;
};

inline Wav ReadWav(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Wav wav;
    if (bytes.size() > 44) {
        std::memcpy(&wav.rate, bytes.data() + 24, 4);
        wav.samples.resize((bytes.size() - 44) / 2);
        std::memcpy(wav.samples.data(), bytes.data() + 44, wav.samples.size() * 2);
    }
    return wav;
}

// Goertzel power of one frequency over count samples from the one given, per sample squared.
inline double Power(const Wav& wav, size_t from, size_t count, double frequency) {
    const double coefficient = 2 * std::cos(2 * M_PI * frequency / wav.rate);
    double s1 = 0, s2 = 0;
    for (size_t i = from; i < from + count && i < wav.samples.size(); ++i) {
        const double s = wav.samples[i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return (s1 * s1 + s2 * s2 - coefficient * s1 * s2) / (double(count) * double(count));
}

// Power of one frequency relative to the signal's total power, over the middle half.
inline double Share(const Wav& wav, double frequency) {
    if (wav.samples.size() < 1000 || wav.rate <= 0) {
        return 0;
    }
    const size_t from = wav.samples.size() / 4;  // past any start-up
    const size_t count = wav.samples.size() / 2;
    double total = 0;
    for (size_t i = from; i < from + count; ++i) {
        total += double(wav.samples[i]) * wav.samples[i];
    }
    const double power = Power(wav, from, count, frequency) * 2 * double(count);
    return total > 0 ? power / total : 0;
}

// The first sample louder than the level given, or the end.
inline size_t Onset(const Wav& wav, int level = 200) {
    for (size_t i = 0; i < wav.samples.size(); ++i) {
        if (std::abs(wav.samples[i]) > level) {
            return i;
        }
    }
    return wav.samples.size();
}

}  // namespace test
