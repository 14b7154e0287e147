/*
 * Checks the log path and the library's exports. MediaEngineLog formats its message printf-style,
 * adds a prefix with the process and thread ids, and hands each line to the receiver registered
 * through mediaengine_reg_log_handle; while no receiver is registered, lines are dropped. The
 * library is then loaded by path, and every listed operation must resolve. Init must return 0 and
 * log through the receiver, and the library's internal C++ helper must not be visible.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "mediaengine.h"
#include "mediaengine_log.h"

namespace tovan {
namespace {

// Lines collected by Receive, in the order they arrive; each test clears it before use.
std::vector<std::string> g_lines;
void Receive(const char* text) {
    g_lines.emplace_back(text);
}

TEST(MediaEngineLog, LinesCarryThePrefixAndReachTheReceiver) {
    g_lines.clear();
    MediaEngineLog("nobody listens yet");
    EXPECT_TRUE(g_lines.empty());
    ASSERT_EQ(mediaengine_reg_log_handle(Receive), 0);
    MediaEngineLog("Enter %s\n", "mediaengine_Init");
    MediaEngineLog("%s", "");
    // Of the four calls made after registering, this null format adds no line, so three lines are
    // expected.
    MediaEngineLog(nullptr);
    MediaEngineLog("100%% %s", "a % sign");
    // The prefix uses the kernel thread id, so it matches only because the lines were logged on
    // this same thread.
    const std::string prefix = "mediaengine pid" + std::to_string(getpid()) + ",tid" +
                               std::to_string(syscall(SYS_gettid)) + ",l7: ";
    ASSERT_EQ(g_lines.size(), 3u);
    EXPECT_EQ(g_lines[0], prefix + "Enter mediaengine_Init\n");
    // An empty message still produces a line: the bare prefix.
    EXPECT_EQ(g_lines[1], prefix);
    EXPECT_EQ(g_lines[2], prefix + "100% a % sign");
    // Unregistering keeps later logging in the process from reaching this test's Receive.
    mediaengine_reg_log_handle(nullptr);
}

TEST(MediaEngineLibrary, ExportsItsOperationsByName) {
    void* library = dlopen(TOVAN_MEDIAENGINE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const char* name :
         {"mediaengine_reg_log_handle", "mediaengine_Init", "mediaengine_StartPlayLocalFile",
          "mediaengine_StopPlayLocalFile", "mediaengine_StartPlayTone", "mediaengine_StopPlayTone",
          "mediaengine_StartVoiceTalking", "mediaengine_StopVoiceTalking", "mediaengine_StartTone",
          "mediaengine_StopTone", "mediaengine_PlayDtmfTone", "mediaengine_SendDtmf",
          "mediaengine_StartVideoTalking", "mediaengine_StopVideoTalking",
          "mediaengine_StartVideoCapture", "mediaengine_StopVideoCapture",
          "mediaengine_GetCaptureDeviceRenderSnapshot", "mediaengine_GetVoiceIdleSeconds"}) {
        EXPECT_NE(dlsym(library, name), nullptr) << name;
    }
    // Init logs what it makes through the receiver and always succeeds.
    auto reg = reinterpret_cast<int (*)(mediaengine_log_handle)>(
        dlsym(library, "mediaengine_reg_log_handle"));
    auto init = reinterpret_cast<int (*)()>(dlsym(library, "mediaengine_Init"));
    g_lines.clear();
    reg(Receive);
    EXPECT_EQ(init(), 0);
    ASSERT_FALSE(g_lines.empty());
    // The prefix carries process and thread ids, so only the message that follows it is searched
    // for.
    EXPECT_NE(g_lines.front().find(": Enter mediaengine_Init\n"), std::string::npos);
    reg(nullptr);
    // Only the mediaengine_* functions are visible.
    EXPECT_EQ(dlsym(library, "_ZN5tovan14MediaEngineLogEPKcz"), nullptr);
    dlclose(library);
}

}  // namespace
}  // namespace tovan
