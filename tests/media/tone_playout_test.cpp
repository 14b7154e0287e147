// The ringback tone and the ring file played through the exported library into a WAV file, in
// real time.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "wav_reading.h"

namespace {

TEST(TonePlayout, RingbackReachesTheOutputWithItsCadence) {
    char folder[] = "/tmp/tovan-tone-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string wav = std::string(folder) + "/ring.wav";
    setenv("TOVAN_AUDIO_SINK", ("wavenc ! filesink location=" + wav).c_str(), 1);

    void* library = dlopen(TOVAN_MEDIAENGINE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto start = reinterpret_cast<int (*)(int)>(dlsym(library, "mediaengine_StartPlayTone"));
    auto stop = reinterpret_cast<int (*)()>(dlsym(library, "mediaengine_StopPlayTone"));
    ASSERT_NE(start, nullptr);
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(stop(), -1);  // nothing plays yet
    // The bare tone channel opens and closes without a tone.
    auto open = reinterpret_cast<int (*)()>(dlsym(library, "mediaengine_StartTone"));
    auto close = reinterpret_cast<int (*)()>(dlsym(library, "mediaengine_StopTone"));
    ASSERT_NE(open, nullptr);
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(open(), 0);
    EXPECT_EQ(close(), 0);
    EXPECT_EQ(close(), 0);
    EXPECT_EQ(stop(), -1);
    ASSERT_EQ(start(3), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(7000));
    EXPECT_EQ(stop(), 0);
    EXPECT_EQ(stop(), -1);

    // Tone for 2 s, silence for 4 s, tone again, from where the sound begins.
    const test::Wav out = test::ReadWav(wav);
    ASSERT_GT(out.rate, 0);
    const size_t rate = static_cast<size_t>(out.rate);
    const size_t begin = test::Onset(out);
    ASSERT_GT(out.samples.size(), begin + rate * 6 + rate / 2);  // six seconds came out
    const auto at = [&](double seconds) { return begin + static_cast<size_t>(seconds * out.rate); };
    EXPECT_GT(test::Power(out, at(0.25), rate, 440), 1e6);
    EXPECT_GT(test::Power(out, at(0.25), rate, 480), 2e5);
    EXPECT_LT(test::Power(out, at(2.5), 2 * rate, 440), 1);
    EXPECT_LT(test::Power(out, at(2.5), 2 * rate, 480), 1);
    EXPECT_GT(test::Power(out, at(6.05), rate / 4, 440), 1e6);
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
    EXPECT_LT(start(notWav.c_str(), 1), 0);
    EXPECT_LT(start("/nonexistent/ring.wav", 1), 0);
    EXPECT_LT(start(nullptr, 1), 0);
    EXPECT_EQ(stop(), -1);

    ASSERT_EQ(start(TOVAN_RING_FILE, 1), 0);  // a 3-second loop
    std::this_thread::sleep_for(std::chrono::milliseconds(4000));
    EXPECT_EQ(stop(), 0);
    EXPECT_EQ(stop(), -1);

    // The ring plays unchanged from where it begins (its head, sample for sample), and begins
    // again right after its end. A machine too busy to keep the output fed may gain or lose a few
    // milliseconds in between; that is allowed, a lost or restarted loop is not.
    const test::Wav out = test::ReadWav(wav);
    const test::Wav ring = test::ReadWav(TOVAN_RING_FILE);
    ASSERT_EQ(out.rate, ring.rate);
    const size_t head = 4000;
    const auto find = [&](size_t from) {
        const auto at =
            std::search(out.samples.begin() + static_cast<std::ptrdiff_t>(from), out.samples.end(),
                        ring.samples.begin(), ring.samples.begin() + head);
        return static_cast<size_t>(at - out.samples.begin());
    };
    const size_t first = find(0);
    ASSERT_LT(first, out.samples.size());
    const size_t second = find(first + head);
    ASSERT_LT(second, out.samples.size()) << "the ring did not start again";
    const size_t slack = static_cast<size_t>(ring.rate / 10);  // 100 ms
    EXPECT_GE(second + slack, first + ring.samples.size());
    EXPECT_LE(second, first + ring.samples.size() + slack);
    dlclose(library);
    std::system((std::string("rm -rf ") + folder).c_str());
}

}  // namespace
