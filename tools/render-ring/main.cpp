// Renders a ring score (a few struck notes over one loop) to a mono 16-bit PCM WAV file that
// loops without a click.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One struck note: its start within the loop in milliseconds, its fundamental in hertz, and the
// time in milliseconds over which the fundamental falls to 1/e of its level.
struct Note {
    double startMs = 0;
    double frequency = 0;
    double decayMs = 0;
};

// Values used when the score has no line for them: 16000 samples per second, a 3000 ms loop, and a
// loudest sample at half of full scale.
struct Score {
    int rate = 16000;
    double lengthMs = 3000;
    double gain = 0.5;
    std::vector<Note> notes;
};

// Reads lines of a keyword and its numbers; anything after # is dropped and blank lines are
// skipped. It stops at the first bad line, printing the file and its 1-based line number. A note's
// frequency is checked against the rate read so far, which is the default 16000 when no rate line
// comes before it.
bool ReadScore(const char* path, Score& score) {
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "render-ring: cannot read %s\n", path);
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const size_t hash = line.find('#');
        if (hash != std::string::npos) {
            line.resize(hash);
        }
        std::istringstream words(line);
        std::string word;
        if (!(words >> word)) {
            continue;
        }
        bool ok = true;
        if (word == "rate") {
            ok =
                static_cast<bool>(words >> score.rate) && score.rate >= 8000 && score.rate <= 48000;
        } else if (word == "length") {
            ok = static_cast<bool>(words >> score.lengthMs) && score.lengthMs > 0;
        } else if (word == "gain") {
            ok = static_cast<bool>(words >> score.gain) && score.gain > 0 && score.gain <= 1;
        } else if (word == "note") {
            Note note;
            ok = static_cast<bool>(words >> note.startMs >> note.frequency >> note.decayMs) &&
                 note.frequency > 0 && note.frequency < score.rate / 2.0 && note.decayMs > 0;
            score.notes.push_back(note);
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "render-ring: %s:%d: cannot read \"%s\"\n", path, number,
                         line.c_str());
            return false;
        }
    }
    return true;
}

// A struck bar: a quick attack, then partials that fade, the higher ones faster.
double NoteSample(const Note& note, double t) {
    constexpr double kPi = 3.14159265358979323846;
    constexpr double kAttack = 0.006;
    constexpr struct {
        double ratio, level, decayScale;
    } kPartials[] = {{1.0, 1.0, 1.0}, {2.0, 0.35, 0.55}, {3.0, 0.12, 0.35}, {4.16, 0.06, 0.25}};
    // Before the note's start it is silent, which also silences the wrapped copy of notes that
    // have not begun.
    if (t < 0) {
        return 0;
    }
    // The envelope ramps linearly over the first 6 ms; at t = 0.003 s it is 0.5.
    const double attack = t < kAttack ? t / kAttack : 1.0;
    double sum = 0;
    for (const auto& partial : kPartials) {
        const double frequency = note.frequency * partial.ratio;
        // Each partial's time constant is the note's decay scaled down; a note with decayMs 800
        // gives 0.8 s for the fundamental and 0.44 s for the second partial.
        const double decay = note.decayMs / 1000.0 * partial.decayScale;
        sum += partial.level * std::exp(-t / decay) * std::sin(2 * kPi * frequency * t);
    }
    return attack * sum;
}

// Writes the low byte first, the order WAV fields use.
void Put16(std::ofstream& out, uint16_t v) {
    const char bytes[2] = {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
    out.write(bytes, 2);
}

void Put32(std::ofstream& out, uint32_t v) {
    Put16(out, static_cast<uint16_t>(v & 0xFFFF));
    Put16(out, static_cast<uint16_t>(v >> 16));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: render-ring SCORE OUTPUT.wav\n");
        return 2;
    }
    Score score;
    if (!ReadScore(argv[1], score)) {
        return 1;
    }
    // The count truncates toward zero; 3000 ms at 16000 Hz gives 48000 frames.
    const size_t frames = static_cast<size_t>(score.lengthMs / 1000.0 * score.rate);
    std::vector<double> mix(frames, 0.0);
    for (const Note& note : score.notes) {
        for (size_t i = 0; i < frames; ++i) {
            // The loop wraps: a tail that runs past the end sounds at the start of the next loop.
            const double t = static_cast<double>(i) / score.rate - note.startMs / 1000.0;
            // A note at 2800 ms in a 3000 ms loop is silent at frame 0 (t = -2.8 s), but its
            // second term is 0.2 s into its tail, so the sound carries over the seam.
            mix[i] += NoteSample(note, t) + NoteSample(note, t + score.lengthMs / 1000.0);
        }
    }
    // Starting above zero means a score with no notes divides by a tiny number rather than zero,
    // and every sample comes out 0.
    double peak = 1e-9;
    for (double v : mix) {
        peak = std::max(peak, std::fabs(v));
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    // Each mono 16-bit frame takes two bytes.
    const uint32_t dataBytes = static_cast<uint32_t>(frames * 2);
    out.write("RIFF", 4);
    // This size covers everything after the field: "WAVE" (4), the fmt chunk with its header (24)
    // and the data header (8), which make 36, plus the samples.
    Put32(out, 36 + dataBytes);
    out.write("WAVEfmt ", 8);
    Put32(out, 16);
    Put16(out, 1);  // PCM
    Put16(out, 1);  // mono
    Put32(out, static_cast<uint32_t>(score.rate));
    // Byte rate is samples per second times two bytes per frame; the next two fields are the frame
    // size in bytes and the bits per sample.
    Put32(out, static_cast<uint32_t>(score.rate * 2));
    Put16(out, 2);
    Put16(out, 16);
    out.write("data", 4);
    Put32(out, dataBytes);
    for (double v : mix) {
        // Scales the mix so its loudest sample lands at gain × 32767; a gain of 0.5 gives a peak
        // of about 16384.
        const long sample = std::lround(v / peak * score.gain * 32767.0);
        Put16(out, static_cast<uint16_t>(static_cast<int16_t>(sample)));
    }
    // The stream is checked once after all writes, so a failed open or any failed write is
    // reported here.
    if (!out) {
        std::fprintf(stderr, "render-ring: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
