// The CSV fields of the export and the texts of the main window's missed-call reminder.
#include <gtest/gtest.h>

#include "history_csv.h"
#include "history_texts.h"

namespace tovan {
namespace {

TEST(HistoryCsv, FieldsAreQuotedOnlyWhenTheyMustBe) {
    const struct {
        const char16_t* value;
        const char* field;
    } cases[] = {
        {u"", ""},
        {u"Gate", "Gate"},
        {u"Gate, north", "\"Gate, north\""},
        {u"Gate \"North\"", "\"Gate \"\"North\"\"\""},
        {u"\"", "\"\"\"\""},
        {u"two\nlines", "\"two\nlines\""},
        {u"two\r\nlines", "\"two\r\nlines\""},
        {u"北门", "\xE5\x8C\x97\xE9\x97\xA8"},
        {u"北门, \"B\"", "\"\xE5\x8C\x97\xE9\x97\xA8, \"\"B\"\"\""},
        {u"2 \u2014 Side gate", "2 \xE2\x80\x94 Side gate"},
        {u"Gate 'B'", "Gate 'B'"},
        // What a spreadsheet would run is kept as text.
        {u"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
        {u"+1", "'+1"},
        {u"-1", "'-1"},
        {u"@SUM(A1)", "'@SUM(A1)"},
        {u"a=b", "a=b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CsvField(c.value), c.field) << CsvField(c.value);
    }
}

TEST(HistoryCsv, ARecordEndsWithCrLf) {
    EXPECT_EQ(CsvRecord({u"Time", u"Gate, north", u"", u"Missed"}),
              "Time,\"Gate, north\",,Missed\r\n");
    EXPECT_EQ(CsvRecord({u""}), "\r\n");
}

TEST(MissedCalls, BadgeText) {
    const struct {
        int count;
        const char* text;
    } cases[] = {{-1, ""}, {0, ""}, {1, "1"}, {9, "9"}, {10, "9+"}, {12, "9+"}};
    for (const auto& c : cases) {
        EXPECT_EQ(MissedBadgeText(c.count).toStdString(), c.text) << c.count;
    }
}

TEST(MissedCalls, MinimisedTitle) {
    const QString title = QStringLiteral("Merlix Tovan V1.0.0.0");
    const struct {
        int missed;
        const char* text;
    } cases[] = {
        {0, "Merlix Tovan V1.0.0.0"},
        {1, "Merlix Tovan V1.0.0.0 (1 missed call)"},
        {2, "Merlix Tovan V1.0.0.0 (2 missed calls)"},
        {12, "Merlix Tovan V1.0.0.0 (12 missed calls)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MinimisedTitle(title, c.missed).toStdString(), c.text) << c.missed;
    }
}

}  // namespace
}  // namespace tovan
