// The four log operations. Each formats one line and sends it at once as one datagram; nothing is
// buffered and the caller never waits for a viewer. Safe from any thread.
// Formats are printf-style UTF-8; pass UTF-16 texts through ToUtf8.
// Many lines keep the exact words consoles of this family have always logged ("Enter %s",
// "VLC Started", "ave_VoE_SetECStatus failed: ...", names of former players and engines
// included), because sites and support search their logs for them: change such a text only
// with that in mind.
#pragma once

#include <chrono>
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

// Past this many lines of one kind in this while, the rest are counted and summarised (50 in
// 10 s unless set; tests set their own).
void SetRepeatedLinesLimit(int linesPerWhile, std::chrono::milliseconds whileLong);

}  // namespace tovan
