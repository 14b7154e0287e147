/*
 * Formats each log line behind a prefix with the process and thread ids, prints it to standard
 * output and then passes it to the receiver that mediaengine_reg_log_handle registered. The
 * receiver is held in an atomic pointer, so it can be set or cleared from any thread, even while
 * lines are being logged.
 */
#include "mediaengine_log.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "mediaengine.h"

namespace tovan {

namespace {

std::atomic<mediaengine_log_handle> g_receiver{nullptr};
constexpr size_t kLineBytes = 4096;

}  // namespace

void MediaEngineLog(const char* format, ...) {
    if (format == nullptr || *format == 0) {
        return;
    }
    char prefixed[kLineBytes];
    // The pid and tid are written now, and the caller's format is copied through %s unchanged, so
    // its directives are left for the vsnprintf below to expand together with the arguments.
    std::snprintf(prefixed, sizeof(prefixed), "%s pid%d,tid%d,l%d: %s", "mediaengine",
                  static_cast<int>(getpid()), static_cast<int>(syscall(SYS_gettid)), 7, format);
    char line[kLineBytes];
    va_list arguments;
    va_start(arguments, format);
    // The format is the caller's checked format behind a prefix of plain text and numbers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::vsnprintf(line, sizeof(line), prefixed, arguments);
#pragma GCC diagnostic pop
    va_end(arguments);
    line[sizeof(line) - 1] = 0;
    std::printf("%s \n", line);
    if (const mediaengine_log_handle receiver = g_receiver.load(); receiver != nullptr) {
        receiver(line);
    }
}

}  // namespace tovan

extern "C" int mediaengine_reg_log_handle(mediaengine_log_handle handle) {
    tovan::g_receiver.store(handle);
    return 0;
}
