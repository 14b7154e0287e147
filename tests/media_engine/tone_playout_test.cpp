// The ringback tone and the ring file played through the exported library into a WAV file, in
// real time.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Goertzel power at a fixed 8000 Hz rate, divided by count squared. A window that runs past the
// end stops early but is still divided by the full count, so the missing samples count as silence.
double Power(const std::vector<int16_t>& samples, size_t from, size_t count, double frequency) {
    const double coefficient = 2 * std::cos(2 * M_PI * frequency / 8000);
    double s1 = 0, s2 = 0;
    for (size_t i = from; i < from + count && i < samples.size(); ++i) {
        const double s = samples[i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return (s1 * s1 + s2 * s2 - coefficient * s1 * s2) / (count * count);
}

TEST(TonePlayout, RingbackReachesTheOutputWithItsCadence) {
    char folder[] = "/tmp/tovan-tone-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string wav = std::string(folder) + "/ring.wav";
    // The sink pipeline text is set before the library is loaded, and the test later reads the WAV
    // file it names from the temporary folder.
    setenv("TOVAN_AUDIO_SINK", ("wavenc ! filesink location=" + wav).c_str(), 1);

    void* library = dlopen(TOVAN_MEDIAENGINE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto start = reinterpret_cast<int (*)(int)>(dlsym(library, "mediaengine_StartPlayTone"));
    auto stop = reinterpret_cast<int (*)()>(dlsym(library, "mediaengine_StopPlayTone"));
    ASSERT_NE(start, nullptr);
    ASSERT_NE(stop, nullptr);
    // Stopping with nothing playing returns -1.
    EXPECT_EQ(stop(), -1);  // nothing plays yet
    // The bare tone channel opens and closes without a tone.
    auto open = reinterpret_cast<int (*)()>(dlsym(library, "mediaengine_StartTone"));
    auto close = reinterpret_cast<int (*)()>(dlsym(library, "mediaengine_StopTone"));
    ASSERT_NE(open, nullptr);
    ASSERT_NE(close, nullptr);
    // Opening and closing the bare tone channel returns 0, a second close included, and leaves
    // nothing for stop to end.
    EXPECT_EQ(open(), 0);
    EXPECT_EQ(close(), 0);
    EXPECT_EQ(close(), 0);
    EXPECT_EQ(stop(), -1);
    // The tone started here is checked below for the 440 and 480 Hz pair and for its cadence of 2
    // s on and 4 s off.
    ASSERT_EQ(start(3), 0);
    // Seven seconds of real time cover a whole 6 s cadence plus about one second of the next tone.
    std::this_thread::sleep_for(std::chrono::milliseconds(7000));
    EXPECT_EQ(stop(), 0);
    // A second stop finds nothing playing.
    EXPECT_EQ(stop(), -1);

    std::ifstream in(wav, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The bound is 44 header bytes plus 2 bytes per sample, at 8000 samples per second for 6 s:
    // 96044 bytes.
    ASSERT_GT(bytes.size(), 44u + 2 * 8000 * 6);  // at least six seconds came out
    // Samples start right after the 44-byte header; an odd trailing byte is dropped.
    std::vector<int16_t> samples((bytes.size() - 44) / 2);
    std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
    // Tone for 2 s, silence for 4 s, tone again.
    EXPECT_GT(Power(samples, 2000, 8000, 440), 1e6);
    EXPECT_GT(Power(samples, 2000, 8000, 480), 2e5);
    // Samples 24000 to 40000 are 3 s to 5 s, inside the silence; a bound of 1 leaves room for
    // almost nothing.
    EXPECT_LT(Power(samples, 24000, 16000, 440), 1);
    EXPECT_LT(Power(samples, 24000, 16000, 480), 1);
    // Samples 48400 to 51600 are 6.05 s to 6.45 s, in the second tone. The window is short because
    // only about one second of that tone was recorded.
    EXPECT_GT(Power(samples, 48400, 3200, 440), 1e6);
    dlclose(library);
    std::system((std::string("rm -rf ") + folder).c_str());
}

TEST(FilePlayout, TheRingLoopsUntilStoppedAndABadFileIsRefused) {
    char folder[] = "/tmp/tovan-ring-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string wav = std::string(folder) + "/out.wav";
    setenv("TOVAN_AUDIO_SINK", ("wavenc ! filesink location=" + wav).c_str(), 1);
    void* library = dlopen(TOVAN_MEDIAENGINE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto start = reinterpret_cast<int (*)(const char*, int)>(
        dlsym(library, "mediaengine_StartPlayLocalFile"));
    auto stop = reinterpret_cast<int (*)()>(dlsym(library, "mediaengine_StopPlayLocalFile"));
    ASSERT_NE(start, nullptr);
    ASSERT_NE(stop, nullptr);

    const std::string notWav = std::string(folder) + "/not.wav";
    std::ofstream(notWav) << "RIFF but not really";
    // A file that starts like a WAV but isn't one is refused with a negative result, as are a
    // missing path and a null one.
    EXPECT_LT(start(notWav.c_str(), 1), 0);
    EXPECT_LT(start("/nonexistent/ring.wav", 1), 0);
    EXPECT_LT(start(nullptr, 1), 0);
    // None of the refused starts left anything playing.
    EXPECT_EQ(stop(), -1);

    ASSERT_EQ(start(TOVAN_RING_FILE, 1), 0);  // a 3-second loop
    // Four seconds runs past the end of the 3-second ring, so the output holds the start of a
    // second pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(4000));
    EXPECT_EQ(stop(), 0);
    EXPECT_EQ(stop(), -1);

    std::ifstream in(wav, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ifstream ringIn(TOVAN_RING_FILE, std::ios::binary);
    std::vector<char> ring((std::istreambuf_iterator<char>(ringIn)),
                           std::istreambuf_iterator<char>());
    // The ring file is taken to be a 44-byte header followed by its samples, so its size less 44
    // is one pass as it appears in the output.
    const size_t loopBytes = ring.size() - 44;        // the ring as rendered: one data chunk
    // At least 16000 bytes past the first pass are needed for the 8000-byte comparison below.
    ASSERT_GT(bytes.size(), 44 + loopBytes + 16000);  // past the end of the first loop
    // The second loop begins with the ring's own first samples.
    EXPECT_EQ(std::memcmp(bytes.data() + 44 + loopBytes, ring.data() + 44, 8000), 0);
    // The first pass also begins at the output's first sample, so nothing was written before the
    // ring.
    EXPECT_EQ(std::memcmp(bytes.data() + 44, ring.data() + 44, 8000), 0);
    dlclose(library);
    // The temporary folder and the WAV inside it are removed after the library is unloaded.
    std::system((std::string("rm -rf ") + folder).c_str());
}

}  // namespace
