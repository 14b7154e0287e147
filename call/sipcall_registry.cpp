/*
 * Keeps what the console registered with the agent in process-wide globals: the log and message
 * callbacks, the media handles, the ring limit and the own address. Log and Emit copy the callback
 * into a local before testing and calling it, so they call the callback they tested for null.
 */
#include "sipcall_registry.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace tovan::sipcall {

namespace {

std::atomic<sipcall_log_handle_t> g_log{nullptr};
std::atomic<sipcall_msg_handle_t> g_msg{nullptr};
std::atomic<sipcall_media_handle_t> g_audio{nullptr};
std::atomic<sipcall_media_handle_t> g_video{nullptr};
std::mutex g_address_lock;
// Sixty seconds until the console sets a limit.
std::atomic<int> g_ring_limit{60};
std::string g_address;

}  // namespace

void SetLogHandle(sipcall_log_handle_t handle) {
    g_log = handle;
}

void SetMsgHandle(sipcall_msg_handle_t handle) {
    g_msg = handle;
}

void SetMediaHandles(sipcall_media_handle_t audio, sipcall_media_handle_t video) {
    // Kept for the console's sake; media flows through the media engine, never through here.
    if (audio != nullptr) {
        g_audio = audio;
    }
    if (video != nullptr) {
        g_video = video;
    }
}

void SetRingLimit(int seconds) {
    g_ring_limit = seconds;
}

int RingLimit() {
    return g_ring_limit;
}

void SetOwnAddress(const std::string& address) {
    std::lock_guard lock(g_address_lock);
    g_address = address;
}

std::string OwnAddress() {
    std::lock_guard lock(g_address_lock);
    return g_address.empty() ? std::string("0.0.0.0") : g_address;
}

void Log(const char* format, ...) {
    sipcall_log_handle_t handle = g_log;
    if (handle == nullptr) {
        return;
    }
    char line[1024];
    va_list args;
    va_start(args, format);
    // A longer line is cut to fit the 1024-byte buffer and stays NUL-terminated.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    handle(line);
}

std::string Printable(const std::string& text) {
    std::string printable = text;
    for (char& c : printable) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            c = '?';
        }
    }
    return printable;
}

int Emit(int event, int a, int b, void* data) {
    sipcall_msg_handle_t handle = g_msg;
    return handle != nullptr ? handle(event, a, b, data) : -1;
}

}  // namespace tovan::sipcall
