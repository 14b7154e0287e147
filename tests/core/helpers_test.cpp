/*
 * Tests small text and path helpers: strict IPv4 checking, clock text for durations and elapsed
 * times, bounded UTF-16 copying and comparing, device type name lookup, and paths beside the
 * running program. Most tests feed a case table to one helper and stream the input when a result
 * differs.
 */
#include "helpers.h"

#include <gtest/gtest.h>

#include <string>

#include "text.h"

namespace tovan {
namespace {

// Each group holds one to four decimal digits with a value of at most 255, and leading zeros count
// toward the four, so "0255" passes and "00256" fails. Any extra character makes the text invalid,
// including a trailing space or a full-width digit, and so does null.
TEST(IsValidIPv4, AcceptsFourGroupsOfUpToFourDigitsAtMost255) {
    const struct {
        const char16_t* text;
        bool valid;
    } cases[] = {
        {u"192.168.1.10", true}, {u"010.0.0.1", true},
        {u"0255.1.1.1", true},   {u"0.0.0.0", true},
        {u"1.2.3", false},       {u"1.2.3.4.5", false},
        {u"1.2..4", false},      {u"1.2.3.256", false},
        {u"1.2.3.4 ", false},    {u"", false},
        {u"00256.1.1.1", false}, {u"1.2.3.-4", false},
        {u".1.2.3", false},      {u"1.2.3.", false},
        {u"１.2.3.4", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsValidIPv4(c.text), c.valid) << ToUtf8(c.text);
    }
    EXPECT_FALSE(IsValidIPv4(static_cast<const char16_t*>(nullptr)));
}

// Below 3600 seconds the text is MM:SS. From 3600 on, an unpadded hour field is added, so 3725 s
// (1 h 2 min 5 s) gives 1:02:05 and 360000 gives 100:00:00.
TEST(FormatDuration, ClockTextWithHoursFromOneHourOn) {
    const struct {
        unsigned seconds;
        const char16_t* text;
    } cases[] = {{0, u"00:00"},      {75, u"01:15"},     {3599, u"59:59"},
                 {3600, u"1:00:00"}, {3725, u"1:02:05"}, {360000, u"100:00:00"}};
    for (const auto& c : cases) {
        EXPECT_EQ(FormatDuration(c.seconds), c.text) << c.seconds;
    }
}

TEST(FormatElapsed, WholeSecondsBetweenTimesOrZeroClock) {
    CalendarTime start{2026, 12, 6, 31, 23, 59, 58, 900};
    CalendarTime end{2027, 1, 5, 1, 1, 1, 3, 100};  // across a year end: 1 h 1 min 5 s
    // The result counts whole seconds only: 01:01:03 minus 23:59:58 on the day before is 1:01:05.
    // The 900 and 100 in the last field do not change it.
    EXPECT_EQ(FormatElapsed(&start, &end), u"1:01:05");
    // An end before the start, equal times, or a null pointer on either side all give the zero
    // clock 00:00.
    EXPECT_EQ(FormatElapsed(&end, &start), u"00:00");
    EXPECT_EQ(FormatElapsed(&start, &start), u"00:00");
    EXPECT_EQ(FormatElapsed(nullptr, &end), u"00:00");
    EXPECT_EQ(FormatElapsed(&start, nullptr), u"00:00");
}

// The text plus its terminator must fit within capacity: 15 units plus the terminator fit in 16,
// but 16 units do not. On failure CopyText returns -1 and leaves the destination untouched, so it
// still reads "previous".
TEST(CopyText, CopiesOnlyWhatFitsWithItsTerminator) {
    const struct {
        const char16_t* source;
        size_t capacity;
        int result;
        const char16_t* after;
    } cases[] = {
        {u"abc", 16, 0, u"abc"},
        {u"", 16, 0, u""},
        {u"0123456789abcde", 16, 0, u"0123456789abcde"},  // 15 units fit
        {u"0123456789abcdef", 16, -1, u"previous"},       // 16 units do not
        {u"much too long for the field", 4, -1, u"previous"},
    };
    for (const auto& c : cases) {
        char16_t field[16] = u"previous";
        EXPECT_EQ(CopyText(field, c.source, c.capacity), c.result) << ToUtf8(c.source);
        EXPECT_EQ(std::u16string(field), c.after) << ToUtf8(c.source);
    }
    char16_t field[4] = u"abc";
    EXPECT_EQ(CopyText(field, nullptr, 4), -1);
    EXPECT_EQ(CopyText(nullptr, u"a", 4), -1);
    // With no capacity given, the size of the array itself (4) is used, so "xyz" plus its
    // terminator fits exactly.
    EXPECT_EQ(CopyText(field, u"xyz"), 0);  // capacity from the field itself
}

// The result is -1, 0 or 1, decided by the first differing unit compared as unsigned. A prefix
// orders before the longer text, and null on either side gives -1.
TEST(CompareText, OrdersByFirstDifferingUnitUnsigned) {
    EXPECT_EQ(CompareText(u"abc", u"abc"), 0);
    EXPECT_EQ(CompareText(u"abc", u"abd"), -1);
    EXPECT_EQ(CompareText(u"abd", u"abc"), 1);
    EXPECT_EQ(CompareText(u"ab", u"abc"), -1);
    EXPECT_EQ(CompareText(u"\uFFFF", u"a"), 1);  // unsigned, not signed
    EXPECT_EQ(CompareText(nullptr, u"a"), -1);
    EXPECT_EQ(CompareText(u"a", nullptr), -1);
}

// Indexes 0 to 3 map to names, and any other index gives an empty string. The reverse lookup is
// case-sensitive and returns 4, one past the last index, for an unknown, empty or null name.
TEST(DeviceTypeNames, NamesAndIndexesAreExactInverses) {
    const char16_t* names[] = {u"Door", u"Indoor", u"Management", u"IP Camera"};
    for (unsigned i = 0; i < 4; ++i) {
        EXPECT_EQ(std::u16string(GetDeviceTypeName(i)), names[i]);
        EXPECT_EQ(GetDeviceTypeIndex(names[i]), i);
    }
    EXPECT_EQ(std::u16string(GetDeviceTypeName(4)), u"");
    EXPECT_EQ(std::u16string(GetDeviceTypeName(0xFFFFFFFFu)), u"");
    EXPECT_EQ(GetDeviceTypeIndex(u"door"), 4u);  // case-sensitive
    EXPECT_EQ(GetDeviceTypeIndex(u""), 4u);
    EXPECT_EQ(GetDeviceTypeIndex(nullptr), 4u);
}

// GetAppDir gives the running program's folder without a trailing slash, and GetAppPath joins it
// to a relative name with one slash.
TEST(AppPaths, PathsLieBesideTheRunningProgram) {
    const std::u16string dir = GetAppDir();
    ASSERT_FALSE(dir.empty());
    EXPECT_NE(dir.back(), u'/');
    EXPECT_EQ(GetAppPath(u"DB/Tovan.db"), dir + u"/DB/Tovan.db");
    EXPECT_EQ(GetAppVersion(), u"1.0.0.0");
}

}  // namespace
}  // namespace tovan
