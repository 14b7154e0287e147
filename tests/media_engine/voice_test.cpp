// A call's voice through the exported library against independent GStreamer peers on loopback:
// a tone sent out for each codec, and RTP sent in played on the output.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Sample rate and 16-bit mono samples as read back from a WAV file.
struct Wav {
    int rate = 0;
    std::vector<int16_t> samples;
};

// Takes the rate from byte 24 and the samples from byte 44, following the canonical 44-byte header
// layout, in host byte order. A file that cannot be opened, or has 44 bytes or fewer, gives rate 0
// and no samples.
Wav ReadWav(const std::string& path) {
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

// Power of one frequency relative to the signal's total power.
double Share(const Wav& wav, double frequency) {
    // Fewer than 1000 samples or no rate gives 0, and so does silence below.
    if (wav.samples.size() < 1000 || wav.rate <= 0) {
        return 0;
    }
    const double coefficient = 2 * std::cos(2 * M_PI * frequency / wav.rate);
    double s1 = 0, s2 = 0, total = 0;
    const size_t from = wav.samples.size() / 4;  // past any start-up
    const size_t count = wav.samples.size() / 2;
    for (size_t i = from; i < from + count; ++i) {
        const double x = wav.samples[i];
        const double s = x + coefficient * s1 - s2;
        s2 = s1;
        s1 = s;
        total += x * x;
    }
    // The Goertzel magnitude squared is scaled by 2/count. For a pure sine of amplitude A exactly
    // at the frequency over N samples, the magnitude squared is about (A·N/2)², and times 2/N that
    // is A²·N/2. This equals the total power N·A²/2, so the share is about 1.
    const double power = (s1 * s1 + s2 * s2 - coefficient * s1 * s2) * 2 / count;
    return total > 0 ? power / total : 0;
}

// Builds the block the talking call reads. It is all zeros except the local port at byte 4, the
// remote port at byte 8 and the payload type at byte 20, as host-order ints, and the remote
// address as text at byte 400.
std::vector<uint8_t> TalkParameters(int localPort, int remotePort, int payloadType) {
    std::vector<uint8_t> p(416, 0);
    std::memcpy(&p[4], &localPort, 4);
    std::memcpy(&p[8], &remotePort, 4);
    std::memcpy(&p[20], &payloadType, 4);
    std::strcpy(reinterpret_cast<char*>(&p[400]), "127.0.0.1");
    return p;
}

// Each test gets its own temporary folder and a fresh load of the library with the talking start
// and stop entry points looked up; TearDown unloads the library and removes the folder.
class Voice : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/tovan-voice-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_folder = folder;
        m_library = dlopen(TOVAN_MEDIAENGINE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_library, nullptr) << dlerror();
        start = reinterpret_cast<int (*)(int, const void*)>(
            dlsym(m_library, "mediaengine_StartVoiceTalking"));
        stop = reinterpret_cast<int (*)(int)>(dlsym(m_library, "mediaengine_StopVoiceTalking"));
        ASSERT_NE(start, nullptr);
        ASSERT_NE(stop, nullptr);
    }
    void TearDown() override {
        dlclose(m_library);
        std::system(("rm -rf " + m_folder).c_str());
    }
    std::string m_folder;
    void* m_library = nullptr;
    int (*start)(int, const void*) = nullptr;
    int (*stop)(int) = nullptr;
};

TEST_F(Voice, EachCodecCarriesTheToneToAnIndependentReceiver) {
    const struct {
        int payloadType;
        const char* caps;
        const char* decode;
    } codecs[] = {
        {0, "encoding-name=PCMU,payload=0", "rtppcmudepay ! mulawdec"},
        {8, "encoding-name=PCMA,payload=8", "rtppcmadepay ! alawdec"},
        {9, "encoding-name=G722,payload=9", "rtpg722depay ! avdec_g722"},
        {18, "encoding-name=PCMU,payload=0", "rtppcmudepay ! mulawdec"},  // others send PCMU
    };
    // The outgoing audio is a live 1000 Hz test tone at half volume, and played audio is thrown
    // away.
    setenv("TOVAN_AUDIO_SOURCE", "audiotestsrc is-live=true freq=1000 volume=0.5", 1);
    setenv("TOVAN_AUDIO_SINK", "fakesink", 1);
    // Each codec takes two ports, the receiver's and then the call's local one: 41000 and 41001
    // for the first, 41002 and 41003 for the next.
    int port = 41000;
    for (const auto& codec : codecs) {
        const std::string out =
            m_folder + "/received-" + std::to_string(codec.payloadType) + ".wav";
        const int remote = port++;
        const std::string receiver =
            "timeout 20 gst-launch-1.0 -q udpsrc port=" + std::to_string(remote) +
            " num-buffers=100 caps='application/x-rtp,media=audio,clock-rate=8000," + codec.caps +
            "' ! " + codec.decode +
            " ! audioconvert ! audio/x-raw,format=S16LE,channels=1 ! wavenc ! filesink location=" +
            out;
        // The receiver exits on its own after 100 buffers. The 20 s timeout makes a stalled
        // receiver end with a nonzero status, which fails here.
        std::thread peer([&] { EXPECT_EQ(std::system(receiver.c_str()), 0) << receiver; });
        // Half a second lets the receiver bind its port before the call starts sending, since UDP
        // sent earlier would be lost.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const std::vector<uint8_t> parameters = TalkParameters(port++, remote, codec.payloadType);
        ASSERT_EQ(start(1000, parameters.data()), 0);
        // Waits until the receiver has written its 100 buffers, so the call runs just as long as
        // that takes.
        peer.join();
        EXPECT_EQ(stop(1000), 0);
        const Wav wav = ReadWav(out);
        // G.722 decodes to 16 kHz audio, the others to 8 kHz.
        EXPECT_EQ(wav.rate, codec.payloadType == 9 ? 16000 : 8000) << codec.payloadType;
        // More than 80 % of the received power must sit at the 1000 Hz tone.
        EXPECT_GT(Share(wav, 1000), 0.8) << codec.payloadType;
    }
    // Every call was already stopped inside the loop.
    EXPECT_EQ(stop(1000), -1);  // stopped already
}

TEST_F(Voice, RtpFromThePeerIsPlayedOnTheOutput) {
    const std::string played = m_folder + "/played.wav";
    // A silent source means the only sound that can reach the WAV comes from the peer.
    setenv("TOVAN_AUDIO_SOURCE", "audiotestsrc is-live=true wave=silence", 1);
    setenv("TOVAN_AUDIO_SINK", ("wavenc ! filesink location=" + played).c_str(), 1);
    const std::vector<uint8_t> parameters = TalkParameters(41100, 41101, 0);
    ASSERT_EQ(start(1000, parameters.data()), 0);
    // A separate process sends twenty buffers of a 600 Hz tone as PCMU RTP to the call's local
    // port 41100, then exits.
    ASSERT_EQ(std::system("timeout 20 gst-launch-1.0 -q audiotestsrc num-buffers=20 "
                          "samplesperbuffer=800 freq=600 "
                          "is-live=true ! audioconvert ! audioresample ! "
                          "audio/x-raw,rate=8000,channels=1 ! mulawenc ! rtppcmupay ! "
                          "udpsink host=127.0.0.1 port=41100"),
              0);
    // Gives the last packets time to reach the output before the call is stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(stop(1000), 0);
    EXPECT_GT(Share(ReadWav(played), 600), 0.8);
}

TEST_F(Voice, BadParametersAreRefused) {
    // A null parameter block is refused.
    EXPECT_EQ(start(1000, nullptr), -1);
    std::vector<uint8_t> parameters = TalkParameters(41200, 41201, 0);
    std::strcpy(reinterpret_cast<char*>(&parameters[400]), "not an address");
    // An address text that does not parse is refused.
    EXPECT_EQ(start(1000, parameters.data()), -1);
    parameters = TalkParameters(41200, 70000, 0);
    // A remote port above 65535 is refused.
    EXPECT_EQ(start(1000, parameters.data()), -1);
    parameters = TalkParameters(0, 41201, 0);
    // A local port of 0 is refused.
    EXPECT_EQ(start(1000, parameters.data()), -1);
    // None of the refused starts left a call to stop.
    EXPECT_EQ(stop(1000), -1);
}

}  // namespace
