#include "log.h"

#include <cstdio>
#include <string>
#include <vector>

#include "log_channel.h"
#include "log_file.h"
#include "log_record.h"
#include "repeated_lines.h"
#include "text.h"

namespace tovan {

namespace {

// At most 50 lines of one kind in 10 s; the rest are counted.
RepeatedLines& Repeats() {
    static RepeatedLines* const repeats = new RepeatedLines(50, std::chrono::seconds(10));
    return *repeats;
}

void Emit(uint16_t level, const std::string& line) {
    LogRecordBytes record;
    const size_t length = EncodeLogRecord(level, FromUtf8(line), record);
    CCommControl::GetInstance()->Channel().Write(record.data(), static_cast<int>(length));
    LogFile::Program().Write(level, line);
}

}  // namespace

void SetRepeatedLinesLimit(int linesPerWhile, std::chrono::milliseconds whileLong) {
    Repeats().SetLimit(linesPerWhile, whileLong);
}

void LogWithLevel(uint16_t level, const char* format, va_list arguments) {
    if (format == nullptr) {
        return;
    }
    char stackBuffer[1024];
    va_list copy;
    va_copy(copy, arguments);
    const int needed = std::vsnprintf(stackBuffer, sizeof(stackBuffer), format, copy);
    va_end(copy);
    if (needed < 0) {
        return;
    }
    std::string line;
    if (static_cast<size_t>(needed) < sizeof(stackBuffer)) {
        line.assign(stackBuffer, static_cast<size_t>(needed));
    } else {
        line.resize(static_cast<size_t>(needed) + 1);
        std::vsnprintf(line.data(), line.size(), format, arguments);
        line.resize(static_cast<size_t>(needed));
    }
    // What the line carries from devices and peers cannot forge lines or steer a terminal; the
    // line's own end stays as the caller wrote it.
    const size_t end = line.find_last_not_of("\r\n") + 1;
    line = EscapeControls(std::string_view(line).substr(0, end)) + line.substr(end);
    // A flood of one kind of line cannot push the rest of the log out.
    std::vector<std::string> summaries;
    const bool admitted = Repeats().Admit(format, line, RepeatedLines::Clock::now(), &summaries);
    for (const std::string& summary : summaries) {
        Emit(kLogWarn, EscapeControls(summary));
    }
    if (admitted) {
        Emit(level, line);
    }
}

#define TOVAN_DEFINE_LOG(name, level)             \
    void name(const char* format, ...) {          \
        va_list arguments;                        \
        va_start(arguments, format);              \
        LogWithLevel((level), format, arguments); \
        va_end(arguments);                        \
    }

TOVAN_DEFINE_LOG(LogDebug, kLogDebug)
TOVAN_DEFINE_LOG(LogInfo, kLogInfo)
TOVAN_DEFINE_LOG(LogWarn, kLogWarn)
TOVAN_DEFINE_LOG(LogError, kLogError)

}  // namespace tovan
