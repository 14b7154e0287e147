// Small operations every layer uses: paths beside the program, device type names, the IPv4 text
// test, the version text, elapsed-time texts and bounded copies of UTF-16 fields.
// Stateless and safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tovan {

// Folder of the running program file, without a trailing slash.
std::u16string GetAppDir();
// GetAppDir, a slash, then the relative path ("Resources/UI/ButtonCommonActive.png").
std::u16string GetAppPath(const std::u16string& relative);
// The same, as a file-system path.
std::string GetAppPathUtf8(const std::u16string& relative);

// "Door", "Indoor", "Management", "IP Camera"; empty for 4 and above.
const char16_t* GetDeviceTypeName(unsigned index);
// Index of the name (exact, case-sensitive), or 4 when no name is equal.
unsigned GetDeviceTypeIndex(const char16_t* name);
constexpr unsigned kDeviceTypeCount = 4;

// Four dot-separated groups of one to four digits, each at most 255.
bool IsValidIPv4(const char16_t* text);
inline bool IsValidIPv4(const std::u16string& text) {
    return IsValidIPv4(text.c_str());
}

// The program's version text ("1.0.0.0"), or empty when it carries none.
std::u16string GetAppVersion();

// "mm:ss" below an hour, "h:mm:ss" from then on.
std::u16string FormatDuration(unsigned seconds);

// A calendar date with time of day, as the call records keep it.
struct CalendarTime {
    uint16_t year = 0;
    uint16_t month = 0;
    uint16_t dayOfWeek = 0;
    uint16_t day = 0;
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t milliseconds = 0;
};
CalendarTime CurrentLocalTime();
// Whole seconds between the two as FormatDuration text; "00:00" when not positive or missing.
std::u16string FormatElapsed(const CalendarTime* start, const CalendarTime* end);

// Copies source with its terminator only when it fits (shorter than capacity): 0. Otherwise the
// destination keeps what it held and the result is -1; a value is never cut.
int CopyText(char16_t* destination, const char16_t* source, size_t capacity);
template <size_t N>
int CopyText(char16_t (&destination)[N], const char16_t* source) {
    return CopyText(destination, source, N);
}

// 0 when equal; otherwise -1 or 1 by the first differing code unit; -1 when either is missing.
int CompareText(const char16_t* a, const char16_t* b);

}  // namespace tovan
