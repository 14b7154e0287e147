// The four log operations. Each formats one line and sends it at once as one datagram; nothing is
// buffered and the caller never waits for a viewer. Safe from any thread.
// Formats are printf-style UTF-8; pass UTF-16 texts through ToUtf8.
#pragma once

#include <cstdarg>
#include <cstdint>

namespace tovan {

#define TOVAN_PRINTF_FORMAT __attribute__((format(printf, 1, 2)))

void LogDebug(const char* format, ...) TOVAN_PRINTF_FORMAT;
void LogInfo(const char* format, ...) TOVAN_PRINTF_FORMAT;
void LogWarn(const char* format, ...) TOVAN_PRINTF_FORMAT;
void LogError(const char* format, ...) TOVAN_PRINTF_FORMAT;

void LogWithLevel(uint16_t level, const char* format, va_list arguments)
    __attribute__((format(printf, 2, 0)));

}  // namespace tovan
