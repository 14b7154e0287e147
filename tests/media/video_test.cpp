// The video call and the camera preview through the exported library: without a camera, with
// a stand-in camera, and against an independent GStreamer peer.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mediaengine.h"

namespace {

// Receive and Logged both take this lock, so lines the library logs while the test is reading
// g_lines do not race with it.
std::mutex g_linesLock;
std::vector<std::string> g_lines;

void Receive(const char* text) {
    std::lock_guard guard(g_linesLock);
    g_lines.emplace_back(text);
}

// True if any line logged so far contains wanted anywhere; a line need not match it whole.
bool Logged(const std::string& wanted) {
    std::lock_guard guard(g_linesLock);
    for (const auto& line : g_lines) {
        if (line.find(wanted) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Builds the 416-byte block the video start call reads. The local port goes at offset 12, the
// remote port at 16 and the frame rate at 84, each copied as a native int; the remote address goes
// as a NUL-terminated string at 400, and every other byte stays zero.
std::vector<uint8_t> VideoParameters(int localPort, int remotePort, int frameRate) {
    std::vector<uint8_t> p(416, 0);
    std::memcpy(&p[12], &localPort, 4);
    std::memcpy(&p[16], &remotePort, 4);
    std::memcpy(&p[84], &frameRate, 4);
    std::strcpy(reinterpret_cast<char*>(&p[400]), "127.0.0.1");
    return p;
}

class Video : public ::testing::Test {
protected:
    // Loads the library, resolves the five calls the tests use, registers Receive and runs Init.
    // The lines are then cleared, so each test sees only what its own calls log.
    void SetUp() override {
        m_library = dlopen(TOVAN_MEDIAENGINE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_library, nullptr) << dlerror();
        Find(startTalking, "mediaengine_StartVideoTalking");
        Find(stopTalking, "mediaengine_StopVideoTalking");
        Find(startCapture, "mediaengine_StartVideoCapture");
        Find(stopCapture, "mediaengine_StopVideoCapture");
        Find(snapshot, "mediaengine_GetCaptureDeviceRenderSnapshot");
        int (*reg)(mediaengine_log_handle) = nullptr;
        int (*init)() = nullptr;
        Find(reg, "mediaengine_reg_log_handle");
        Find(init, "mediaengine_Init");
        reg(Receive);
        init();
        std::lock_guard guard(g_linesLock);
        g_lines.clear();
    }
    // Unsets the video source so the next test starts without a camera, and unregisters the
    // receiver before the library is closed.
    void TearDown() override {
        unsetenv("TOVAN_VIDEO_SOURCE");
        int (*reg)(mediaengine_log_handle) = nullptr;
        Find(reg, "mediaengine_reg_log_handle");
        reg(nullptr);
        dlclose(m_library);
    }
    // Looks up name in the open library and casts it to F's pointer type; a missing symbol fails
    // the test.
    template <typename F>
    void Find(F& function, const char* name) {
        function = reinterpret_cast<F>(dlsym(m_library, name));
        ASSERT_NE(function, nullptr) << name;
    }

    void* m_library = nullptr;
    // Takes a number, the parameter block and two further pointers; the tests pass 1 and two
    // nulls.
    int (*startTalking)(int, const void*, void*, void*) = nullptr;
    int (*stopTalking)() = nullptr;
    int (*startCapture)(void*) = nullptr;
    int (*stopCapture)() = nullptr;
    int (*snapshot)(mediaengine_picture*) = nullptr;
};

TEST_F(Video, WithoutACameraNothingStartsAndStopsAreRefused) {
    unsetenv("TOVAN_VIDEO_SOURCE");
    EXPECT_EQ(stopTalking(), -1);  // channel 0 after start-up was never started
    EXPECT_TRUE(Logged("ERROR in ViEBase::StopReceive\n"));
    // With no camera, the capture start lists zero devices and fails.
    EXPECT_EQ(startCapture(nullptr), -1);
    EXPECT_TRUE(Logged("Available capture devices[0]:\n"));
    EXPECT_TRUE(Logged("ERROR in ViECapture::GetCaptureDevice\n"));
    const std::vector<uint8_t> parameters = VideoParameters(42000, 42001, 25);
    // Without a camera, a call is refused even with well-formed parameters, and also with a null
    // block.
    EXPECT_EQ(startTalking(1, parameters.data(), nullptr, nullptr), -1);
    EXPECT_EQ(startTalking(1, nullptr, nullptr, nullptr), -1);
    mediaengine_picture picture{};
    EXPECT_EQ(snapshot(&picture), -1);
    EXPECT_EQ(stopCapture(), -1);
}

TEST_F(Video, ThePreviewGivesTheCamerasPictureAsASnapshot) {
    // The pipeline set in the environment becomes the only capture device.
    setenv("TOVAN_VIDEO_SOURCE",
           "videotestsrc is-live=true ! video/x-raw,width=320,height=240,framerate=30/1", 1);
    ASSERT_EQ(startCapture(nullptr), 0);
    EXPECT_TRUE(Logged("Available capture devices[1]:\n"));
    EXPECT_TRUE(Logged("\t 1. TOVAN_VIDEO_SOURCE\n"));
    EXPECT_EQ(startCapture(nullptr), -1);  // the camera is taken
    mediaengine_picture picture{};
    bool taken = false;
    // Polls up to 50 times at 50 ms, 2.5 s in all, for the first frame to reach the preview.
    for (int i = 0; i < 50 && !taken; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        taken = snapshot(&picture) == 0;
    }
    ASSERT_TRUE(taken);
    EXPECT_EQ(picture.width, 320u);
    EXPECT_EQ(picture.height, 240u);
    // I420 takes 12 bits per pixel, so 320 × 240 × 3 / 2 = 115,200 bytes.
    EXPECT_EQ(picture.size, 320u * 240u * 3u / 2u);
    EXPECT_EQ(picture.type, MEDIAENGINE_PICTURE_I420);
    // The caller owns the snapshot's data and releases it with free().
    std::free(picture.data);
    EXPECT_EQ(stopCapture(), 0);
    EXPECT_EQ(stopCapture(), -1);
    // Once the preview has stopped, no snapshot is given.
    EXPECT_EQ(snapshot(&picture), -1);
}

TEST_F(Video, ACallSendsHdH264ToAnIndependentPeer) {
    setenv("TOVAN_VIDEO_SOURCE",
           "videotestsrc is-live=true ! video/x-raw,width=320,height=240,framerate=30/1", 1);
    char folder[] = "/tmp/tovan-video-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string caps = std::string(folder) + "/caps.txt";
    // With -v, gst-launch prints the negotiated caps, which are redirected into caps.txt. The
    // receiver exits after ten decoded frames, and timeout makes it fail after 20 s.
    const std::string receiver =
        "timeout 20 gst-launch-1.0 -v udpsrc port=42101 "
        "caps='application/x-rtp,media=video,clock-rate=90000,encoding-name=H264,payload=96' ! "
        "rtpjitterbuffer ! rtph264depay ! avdec_h264 ! fakesink num-buffers=10 > " +
        caps;
    std::thread peer([&] { EXPECT_EQ(std::system(receiver.c_str()), 0) << receiver; });
    // Half a second for the receiver to bind its port before anything is sent to it.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // A frame rate of 31 lies outside 10 to 30, and the call must still start.
    const std::vector<uint8_t> parameters = VideoParameters(42100, 42101, 31);
    ASSERT_EQ(startTalking(1, parameters.data(), nullptr, nullptr), 0);
    EXPECT_TRUE(Logged("TmpCode.plName=H264 codecType=1 payload=96\n"));
    EXPECT_FALSE(Logged("TmpCode.plName=I420"));  // the walk stops at H.264
    // Returns once the peer has decoded ten frames or has timed out.
    peer.join();
    EXPECT_EQ(stopTalking(), 0);
    EXPECT_EQ(stopTalking(), -1);
    EXPECT_TRUE(Logged("WARN: duplicated stop video talking!\n"));

    FILE* file = std::fopen(caps.c_str(), "r");
    ASSERT_NE(file, nullptr);
    std::string text;
    char chunk[4096];
    for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
        text.append(chunk, got);
    }
    std::fclose(file);
    // The source is 320×240, yet the peer must see 1280×720, so the picture is sent at that size.
    EXPECT_NE(text.find("width=(int)1280, height=(int)720"), std::string::npos) << text;
    std::system((std::string("rm -rf ") + folder).c_str());
}

}  // namespace
