/*
 * Packs a level and UTF-16 text into the fixed-size little-endian log datagram and parses it back.
 * Bytes 0–1 hold the magic, 2–3 the level and 4–35 the zero-padded 16-unit tag. The text follows
 * from byte 36 with no terminator; its length comes from the datagram length.
 */
#include "log_record.h"

namespace tovan {

namespace {

void PutUnit(uint8_t* at, char16_t unit) {
    at[0] = static_cast<uint8_t>(unit & 0xFF);
    at[1] = static_cast<uint8_t>(unit >> 8);
}

char16_t GetUnit(const uint8_t* at) {
    return static_cast<char16_t>(at[0] | (at[1] << 8));
}

}  // namespace

std::string LogLevelName(uint16_t level) {
    switch (level) {
        case kLogDebug:
            return "DEBUG";
        case kLogInfo:
            return "INFO";
        case kLogWarn:
            return "WARN";
        case kLogError:
            return "ERROR";
        default:
            // Unknown levels keep their number, e.g. 5 gives "LEVEL5".
            return "LEVEL" + std::to_string(level);
    }
}

size_t EncodeLogRecord(uint16_t level, std::u16string_view text, LogRecordBytes& out) {
    out.fill(0);
    PutUnit(&out[0], LOG_MAGIC);
    PutUnit(&out[2], level);
    // The bound skips the literal's terminating null; "Vigilatoria" fills 11 units and the rest
    // stay zero from fill.
    for (size_t i = 0; i + 1 < sizeof(kLogSourceTag) / sizeof(char16_t); ++i) {
        PutUnit(&out[4 + 2 * i], kLogSourceTag[i]);
    }
    size_t units = text.size();
    if (units > kLogMaxTextUnits) {
        units = kLogMaxTextUnits;
        const char16_t last = text[units - 1];
        // Example: 600 units are cut to 511, and if unit 511 is a high surrogate it goes too,
        // giving 510 units and a 1,056-byte record.
        if (last >= 0xD800 && last <= 0xDBFF) {
            --units;  // keep the pair whole
        }
    }
    for (size_t i = 0; i < units; ++i) {
        PutUnit(&out[kLogHeaderBytes + 2 * i], text[i]);
    }
    return kLogHeaderBytes + 2 * units;
}

LogDecodeResult DecodeLogRecord(const uint8_t* data, size_t length, DecodedLogRecord& out) {
    if (data == nullptr || length < 2) {
        return LogDecodeResult::kBadLength;
    }
    // The magic is checked before the full length, so any datagram of two or more bytes with a
    // different magic reports kBadMagic.
    if (GetUnit(data) != LOG_MAGIC) {
        return LogDecodeResult::kBadMagic;
    }
    if (length < kLogHeaderBytes || length > kLogMaxRecordBytes || (length % 2) != 0) {
        return LogDecodeResult::kBadLength;
    }
    out.level = GetUnit(data + 2);
    out.tag.clear();
    // The tag ends at its first zero unit or after 16 units.
    for (size_t i = 0; i < kLogTagUnits; ++i) {
        const char16_t unit = GetUnit(data + 4 + 2 * i);
        if (unit == 0) {
            break;
        }
        out.tag += unit;
    }
    out.text.clear();
    for (size_t at = kLogHeaderBytes; at < length; at += 2) {
        out.text += GetUnit(data + at);
    }
    return LogDecodeResult::kOk;
}

}  // namespace tovan
