// A call's voice through the exported library against independent GStreamer peers on loopback:
// a tone sent out for each codec, and RTP sent in played on the output.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

using test::ReadWav;
using test::Share;
using test::Wav;

// Builds the 416-byte block the voice start call reads. The local port goes at offset 4, the
// remote port at 8 and the payload type at 20, each as a native int; the remote address goes as a
// NUL-terminated string at 400.
std::vector<uint8_t> TalkParameters(int localPort, int remotePort, int payloadType) {
    std::vector<uint8_t> p(416, 0);
    std::memcpy(&p[4], &localPort, 4);
    std::memcpy(&p[8], &remotePort, 4);
    std::memcpy(&p[20], &payloadType, 4);
    std::strcpy(reinterpret_cast<char*>(&p[400]), "127.0.0.1");
    return p;
}

class Voice : public ::testing::Test {
protected:
    // Each test gets its own temporary folder for WAV files and a fresh load of the library, with
    // the start and stop calls resolved.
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
    // Closes the library and removes the folder together with every file written into it.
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
    // A 1000 Hz test tone at half volume is the microphone, and the speaker output is discarded.
    setenv("TOVAN_AUDIO_SOURCE", "audiotestsrc is-live=true freq=1000 volume=0.5", 1);
    setenv("TOVAN_AUDIO_SINK", "fakesink", 1);
    // Each codec takes two ports, the peer's first and then the call's: 41000 and 41001, then
    // 41002 and 41003, and so on.
    int port = 41000;
    for (const auto& codec : codecs) {
        const std::string out =
            m_folder + "/received-" + std::to_string(codec.payloadType) + ".wav";
        const int remote = port++;
        // The receiver stops after 100 packets, decodes them and writes mono 16-bit WAV; timeout
        // bounds the run at 20 s.
        const std::string receiver =
            "timeout 20 gst-launch-1.0 -q udpsrc port=" + std::to_string(remote) +
            " num-buffers=100 caps='application/x-rtp,media=audio,clock-rate=8000," + codec.caps +
            "' ! " + codec.decode +
            " ! audioconvert ! audio/x-raw,format=S16LE,channels=1 ! wavenc ! filesink location=" +
            out;
        std::thread peer([&] { EXPECT_EQ(std::system(receiver.c_str()), 0) << receiver; });
        // Gives the receiver time to bind before the call starts sending to it.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const std::vector<uint8_t> parameters = TalkParameters(port++, remote, codec.payloadType);
        ASSERT_EQ(start(1000, parameters.data()), 0);
        // Waits for the receiver to take its 100 packets before the call is stopped.
        peer.join();
        EXPECT_EQ(stop(1000), 0);
        const Wav wav = ReadWav(out);
        // G.722 decodes to 16 kHz and the others to 8 kHz.
        EXPECT_EQ(wav.rate, codec.payloadType == 9 ? 16000 : 8000) << codec.payloadType;
        // The 1000 Hz tone must make up most of what the peer decoded.
        EXPECT_GT(Share(wav, 1000), 0.8) << codec.payloadType;
    }
    EXPECT_EQ(stop(1000), -1);  // stopped already
}

TEST_F(Voice, RtpFromThePeerIsPlayedOnTheOutput) {
    const std::string played = m_folder + "/played.wav";
    // The microphone is silent, so only what arrives from the peer reaches the played WAV.
    setenv("TOVAN_AUDIO_SOURCE", "audiotestsrc is-live=true wave=silence", 1);
    setenv("TOVAN_AUDIO_SINK", ("wavenc ! filesink location=" + played).c_str(), 1);
    const std::vector<uint8_t> parameters = TalkParameters(41100, 41101, 0);
    ASSERT_EQ(start(1000, parameters.data()), 0);
    // Sends 20 ms PCMU packets to the call's local port 41100, matching the call's payload type 0.
    ASSERT_EQ(std::system("timeout 20 gst-launch-1.0 -q audiotestsrc num-buffers=20 "
                          "samplesperbuffer=800 freq=600 "
                          "is-live=true ! audioconvert ! audioresample ! "
                          "audio/x-raw,rate=8000,channels=1 ! mulawenc ! "
                          "rtppcmupay min-ptime=20000000 max-ptime=20000000 ! "
                          "udpsink host=127.0.0.1 port=41100"),
              0);
    // Lets the last packets reach the output before the call is stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(stop(1000), 0);
    // The tone stands far above the rest, even where a busy machine broke the sound up.
    const Wav wav = ReadWav(played);
    EXPECT_GT(Share(wav, 600), 0.1);
    // At 300, 900 and 1200 Hz the share must each be under a tenth of the share at 600 Hz.
    for (const double other : {300.0, 900.0, 1200.0}) {
        EXPECT_GT(Share(wav, 600), 10 * Share(wav, other)) << other;
    }
}

// A peer's RTP socket on 127.0.0.1; -1 when the port cannot be had.
int PeerSocket(uint16_t port) {
    // A UDP socket bound to the given port on loopback receives what the call sends. If the bind
    // fails, the socket is closed before -1 is returned.
    const int peer = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (peer < 0 || bind(peer, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (peer >= 0) {
            close(peer);
        }
        return -1;
    }
    return peer;
}

// The packets a peer receives on its RTP port for a while.
std::vector<std::vector<uint8_t>> ReceiveRtp(int socket, int milliseconds) {
    std::vector<std::vector<uint8_t>> packets;
    // Polls without blocking until the time is up, sleeping 2 ms whenever nothing is waiting.
    // Datagrams shorter than the 12-byte fixed RTP header are dropped.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
        std::vector<uint8_t> packet(1500);
        const ssize_t got = recv(socket, packet.data(), packet.size(), MSG_DONTWAIT);
        if (got >= 12) {
            packet.resize(static_cast<size_t>(got));
            packets.push_back(std::move(packet));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    return packets;
}

TEST_F(Voice, KeysGoToThePeerAsTelephoneEventsInTheCallsStream) {
    auto send = reinterpret_cast<int (*)(int, int)>(dlsym(m_library, "mediaengine_SendDtmf"));
    ASSERT_NE(send, nullptr);
    EXPECT_EQ(send(1000, 5), -1);  // no call yet

    setenv("TOVAN_AUDIO_SOURCE", "audiotestsrc is-live=true wave=silence", 1);
    setenv("TOVAN_AUDIO_SINK", "fakesink", 1);
    const int peer = PeerSocket(41301);
    ASSERT_GE(peer, 0);
    // Voice is sent as PCMA, payload type 8, so voice packets can be told apart from events by
    // payload type.
    const std::vector<uint8_t> parameters = TalkParameters(41300, 41301, 8);
    ASSERT_EQ(start(1000, parameters.data()), 0);
    // The first 300 ms of packets are read and discarded, so only what follows the key is
    // examined.
    ReceiveRtp(peer, 300);
    // The key is sent on its own thread while this thread collects 800 ms of packets.
    std::thread key([&] { EXPECT_EQ(send(1000, 11), 0); });
    const auto packets = ReceiveRtp(peer, 800);
    key.join();
    EXPECT_EQ(stop(1000), 0);
    close(peer);

    uint32_t voiceSource = 0, eventSource = 0;
    bool eventSeen = false, endSeen = false;
    for (const auto& p : packets) {
        uint32_t source;
        // Bytes 8 to 11 of an RTP header hold the source identifier. It is copied raw because only
        // equality is compared.
        std::memcpy(&source, &p[8], 4);
        // The low seven bits of byte 1 are the payload type: 8 for voice, 101 for events.
        if ((p[1] & 0x7f) == 8) {
            voiceSource = source;
        } else if ((p[1] & 0x7f) == 101 && p.size() >= 16) {
            eventSource = source;
            // The first byte of an event payload is the key, and byte 13 holds the end bit 0x80
            // with a six-bit level below it. eventSeen reflects only the last event packet.
            eventSeen = p[12] == 11;
            endSeen = endSeen || (p[13] & 0x80) != 0;
            EXPECT_EQ(p[13] & 0x3f, 10);  // the attenuation
        }
    }
    EXPECT_TRUE(eventSeen);
    EXPECT_TRUE(endSeen);
    EXPECT_EQ(eventSource, voiceSource);  // one stream, one source
    EXPECT_EQ(send(1000, 5), -1);         // the call's voice has ended
}

TEST_F(Voice, WithoutSoundDevicesTheCallStillSendsItsStream) {
    // hw:99 names sound devices the machine does not have, yet the call must still start and send.
    setenv("TOVAN_AUDIO_SOURCE", "alsasrc device=hw:99", 1);
    setenv("TOVAN_AUDIO_SINK", "alsasink device=hw:99", 1);
    const int peer = PeerSocket(41401);
    ASSERT_GE(peer, 0);
    const std::vector<uint8_t> parameters = TalkParameters(41400, 41401, 0);
    ASSERT_EQ(start(1000, parameters.data()), 0);
    // At 20 ms a packet, half a second would be 25 packets; more than 10 are required.
    const auto packets = ReceiveRtp(peer, 500);
    EXPECT_EQ(stop(1000), 0);
    close(peer);
    EXPECT_GT(packets.size(), 10u);  // silence, 20 ms a packet
}

TEST_F(Voice, BadParametersAreRefused) {
    // Refused in turn: a null block, an address that does not parse, a remote port above 65535 and
    // a local port of 0.
    EXPECT_EQ(start(1000, nullptr), -1);
    std::vector<uint8_t> parameters = TalkParameters(41200, 41201, 0);
    std::strcpy(reinterpret_cast<char*>(&parameters[400]), "not an address");
    EXPECT_EQ(start(1000, parameters.data()), -1);
    parameters = TalkParameters(41200, 70000, 0);
    EXPECT_EQ(start(1000, parameters.data()), -1);
    parameters = TalkParameters(0, 41201, 0);
    EXPECT_EQ(start(1000, parameters.data()), -1);
    // No call was ever started, so stop reports -1.
    EXPECT_EQ(stop(1000), -1);
}

}  // namespace
