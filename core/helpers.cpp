/*
 * Small helpers for paths beside the program, device type names, IPv4 checks, the version text,
 * elapsed-time texts and bounded UTF-16 copies and comparisons. GetAppDir reads the running
 * program's link in /proc, and GetAppPath and GetAppPathUtf8 build on it. The time texts share
 * FormatDuration. No function keeps state.
 */
#include "helpers.h"

#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>

#include "text.h"
#include "version.h"

namespace tovan {

namespace {

// The order fixes the indices 0 to 3 that GetDeviceTypeName and GetDeviceTypeIndex use.
constexpr const char16_t* kDeviceTypeNames[kDeviceTypeCount] = {u"Door", u"Indoor", u"Management",
                                                                u"IP Camera"};

// Each byte is widened through unsigned char, so bytes from 0x80 up become U+0080 to U+00FF
// instead of negative values.
std::u16string Ascii(const char* text) {
    std::u16string out;
    for (; *text != 0; ++text) {
        out += static_cast<char16_t>(static_cast<unsigned char>(*text));
    }
    return out;
}

}  // namespace

std::u16string GetAppDir() {
    char path[PATH_MAX];
    // readlink adds no terminator, so only n bytes are used. The size leaves one byte spare.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) {
        return {};
    }
    std::string full(path, static_cast<size_t>(n));
    // "/opt/app/console" gives "/opt/app". A program directly under the root gives an empty text.
    const size_t slash = full.rfind('/');
    if (slash == std::string::npos) {
        return {};
    }
    return FromUtf8(full.substr(0, slash));
}

std::u16string GetAppPath(const std::u16string& relative) {
    return GetAppDir() + u"/" + relative;
}

std::string GetAppPathUtf8(const std::u16string& relative) {
    return ToUtf8(GetAppPath(relative));
}

const char16_t* GetDeviceTypeName(unsigned index) {
    return index < kDeviceTypeCount ? kDeviceTypeNames[index] : u"";
}

unsigned GetDeviceTypeIndex(const char16_t* name) {
    for (unsigned i = 0; i < kDeviceTypeCount; ++i) {
        // A null name compares as -1 against every entry, so it yields kDeviceTypeCount.
        if (CompareText(name, kDeviceTypeNames[i]) == 0) {
            return i;
        }
    }
    return kDeviceTypeCount;
}

bool IsValidIPv4(const char16_t* text) {
    if (text == nullptr || *text == 0) {
        return false;
    }
    int dots = 0;
    int digits = 0;
    int value = 0;
    for (const char16_t* p = text;; ++p) {
        const char16_t c = *p;
        if (c == u'.' || c == 0) {
            if (digits < 1 || digits > 4 || value > 255) {
                return false;
            }
            if (c == 0) {
                break;
            }
            if (++dots > 3) {
                return false;
            }
            digits = 0;
            value = 0;
        } else if (c >= u'0' && c <= u'9') {
            // Stopping at five digits also keeps value far below int overflow.
            if (++digits > 4) {
                return false;
            }
            value = value * 10 + (c - u'0');
        } else {
            return false;
        }
    }
    return dots == 3;
}

std::u16string GetAppVersion() {
    return Ascii(kAppVersionText);
}

// 59 gives "00:59", 3725 gives "1:02:05", and 90061 gives "25:01:01". Hours are never folded into
// days.
std::u16string FormatDuration(unsigned seconds) {
    char buffer[32];
    if (seconds < 3600) {
        std::snprintf(buffer, sizeof(buffer), "%02u:%02u", seconds / 60, seconds % 60);
    } else {
        std::snprintf(buffer, sizeof(buffer), "%u:%02u:%02u", seconds / 3600, seconds / 60 % 60,
                      seconds % 60);
    }
    return Ascii(buffer);
}

CalendarTime CurrentLocalTime() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    // localtime_r writes into the caller's struct, so concurrent callers do not share a buffer.
    localtime_r(&t, &local);
    // The milliseconds come from the same now as the seconds, so the two always agree.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    CalendarTime ct;
    ct.year = static_cast<uint16_t>(local.tm_year + 1900);
    ct.month = static_cast<uint16_t>(local.tm_mon + 1);
    ct.dayOfWeek = static_cast<uint16_t>(local.tm_wday);
    ct.day = static_cast<uint16_t>(local.tm_mday);
    ct.hour = static_cast<uint16_t>(local.tm_hour);
    ct.minute = static_cast<uint16_t>(local.tm_min);
    ct.second = static_cast<uint16_t>(local.tm_sec);
    ct.milliseconds = static_cast<uint16_t>(ms);
    return ct;
}

namespace {

// Whole seconds since the epoch of a calendar time read as a plain date and clock; both times of
// one difference are read the same way, so the zone cancels out.
long long WholeSeconds(const CalendarTime& t) {
    using namespace std::chrono;
    const sys_days day = year_month_day{year{t.year}, month{t.month}, std::chrono::day{t.day}};
    // One day's 23:59:50 to the next day's 00:00:10 gives 86400 minus 86390 plus 0, so the
    // difference is 20.
    return day.time_since_epoch().count() * 86400LL + t.hour * 3600LL + t.minute * 60LL + t.second;
}

}  // namespace

std::u16string FormatElapsed(const CalendarTime* start, const CalendarTime* end) {
    if (start == nullptr || end == nullptr) {
        return u"00:00";
    }
    const long long difference = WholeSeconds(*end) - WholeSeconds(*start);
    // A difference above UINT_MAX would wrap in the cast, so it falls back to "00:00".
    if (difference <= 0 || difference > UINT_MAX) {
        return u"00:00";
    }
    return FormatDuration(static_cast<unsigned>(difference));
}

int CopyText(char16_t* destination, const char16_t* source, size_t capacity) {
    if (destination == nullptr || source == nullptr) {
        return -1;
    }
    const size_t length = TextLength(source);
    // The terminator needs one more unit, so a 3-unit text fits only a capacity of 4 or more.
    // Capacity 0 always fails.
    if (length >= capacity) {
        return -1;
    }
    // The loop runs to length inclusive, so the terminator is copied too.
    for (size_t i = 0; i <= length; ++i) {
        destination[i] = source[i];
    }
    return 0;
}

int CompareText(const char16_t* a, const char16_t* b) {
    if (a == nullptr || b == nullptr) {
        return -1;
    }
    // Code units compare as unsigned values, and a shorter text is smaller because its terminator
    // is 0. Two null pointers also give -1.
    for (;; ++a, ++b) {
        if (*a != *b) {
            return *a < *b ? -1 : 1;
        }
        if (*a == 0) {
            return 0;
        }
    }
}

}  // namespace tovan
