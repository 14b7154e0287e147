// The diagnostic log datagram: magic BE BF, level, a 16-unit source tag and up to 511 units of
// UTF-16LE text, all little-endian. Shared by the console and the log viewer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tovan {

inline constexpr uint16_t LOG_MAGIC = 0xBFBE;
inline constexpr size_t kLogHeaderBytes = 36;
inline constexpr size_t kLogTagUnits = 16;
inline constexpr size_t kLogMaxTextUnits = 511;
inline constexpr size_t kLogMaxRecordBytes = kLogHeaderBytes + 2 * kLogMaxTextUnits;
inline constexpr char16_t kLogSourceTag[] = u"Vigilatoria";

enum LogLevel : uint16_t {
    kLogError = 3,
    kLogWarn = 4,
    kLogInfo = 6,
    kLogDebug = 7,
};

// "DEBUG", "INFO", "WARN", "ERROR", or "LEVEL<n>" for a value the console never sends.
std::string LogLevelName(uint16_t level);

using LogRecordBytes = std::array<uint8_t, kLogMaxRecordBytes>;

// Fills the record; text beyond 511 units is cut there (never inside a surrogate pair).
// Returns the datagram length, 36 + 2 × units.
size_t EncodeLogRecord(uint16_t level, std::u16string_view text, LogRecordBytes& out);

struct DecodedLogRecord {
    uint16_t level = 0;
    std::u16string tag;
    std::u16string text;
};

enum class LogDecodeResult { kOk, kBadMagic, kBadLength };

LogDecodeResult DecodeLogRecord(const uint8_t* data, size_t length, DecodedLogRecord& out);

}  // namespace tovan
