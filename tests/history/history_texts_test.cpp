// The CSV fields of the export, the texts of the main window's missed-call reminder, and how a
// call's ending and a door's failure read to a guard.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "history_csv.h"
#include "history_texts.h"

namespace tovan {
namespace {

// Every field is quoted, so a reader splitting at a comma keeps it whole; and wherever a reader
// splitting at a semicolon or a tab could start a cell, a formula is kept as text.
TEST(HistoryCsv, FieldsAreQuotedAndNoCellStartsAFormula) {
    const struct {
        const char16_t* value;
        const char* field;
    } cases[] = {
        {u"", ""},
        {u"Gate", "\"Gate\""},
        {u"Gate, north", "\"Gate, north\""},
        {u"Gate \"North\"", "\"Gate \"\"North\"\"\""},
        {u"\"", "\"\"\"\""},
        {u"two\nlines", "\"two\nlines\""},
        {u"two\r\nlines", "\"two\r\nlines\""},
        {u"北门", "\"\xE5\x8C\x97\xE9\x97\xA8\""},
        {u"2 \u2014 Side gate", "\"2 \xE2\x80\x94 Side gate\""},
        {u"Gate 'B'", "\"Gate 'B'\""},
        {u"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
        {u"+1", "\"'+1\""},
        {u"-1", "\"'-1\""},
        {u"@SUM(A1)", "\"'@SUM(A1)\""},
        {u"a=b", "\"a=b\""},
        {u"10.77.0.2", "\"10.77.0.2\""},
        // Cells a semicolon, a comma, a tab or a line would start.
        {u"Gate;=1+2;@SUM(1)", "\"Gate;'=1+2;'@SUM(1)\""},
        {u"a;=1+2", "\"a;'=1+2\""},
        {u"a,-2", "\"a,'-2\""},
        {u"a\t+3", "\"a\t'+3\""},
        {u"a\n=4", "\"a\n'=4\""},
        {u"a; =1", "\"a; =1\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CsvField(c.value), c.field) << CsvField(c.value);
    }
}

TEST(HistoryCsv, ARecordEndsWithCrLf) {
    EXPECT_EQ(CsvRecord({u"Time", u"Gate, north", u"", u"Missed"}),
              "\"Time\",\"Gate, north\",,\"Missed\"\r\n");
    EXPECT_EQ(CsvRecord({u""}), "\r\n");
}

// Read back as a spreadsheet set to another separator reads it: split at every semicolon, tab
// or comma, quotes or not. No cell it makes starts a formula.
TEST(HistoryCsv, NoSeparatorAReaderPicksMakesAFormulaCell) {
    const std::string record =
        CsvRecord({u"Gate;=1+2;@SUM(1)", u"a;=1+2", u"-5", u"x,+cmd|' /C calc'!A0", u"b\t=c"});
    for (const char separator : {';', '\t', ','}) {
        size_t start = 0;
        while (start <= record.size()) {
            const size_t end = std::min(record.find(separator, start), record.size());
            std::string cell = record.substr(start, end - start);
            if (!cell.empty() && cell.front() == '"') {
                cell.erase(0, 1);  // a reader that honours quotes at a cell's start
            }
            EXPECT_TRUE(cell.empty() || std::string("=+-@").find(cell.front()) == std::string::npos)
                << "separator " << int(separator) << ": " << cell;
            start = end + 1;
        }
    }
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

// What the SIP peer or the agent said, in a guard's words; the result first, as stored.
TEST(CallTexts, AnEndingReadsInPlainWords) {
    struct Case {
        CallDirection direction;
        CallResult result;
        const char16_t* reason;
        int ring;
        const char* shown;
        int attempts = 1;
    };
    const Case cases[] = {
        {CallDirection::kIn, CallResult::kMissed, u"Request Terminated", 7,
         "Missed: the caller hung up"},
        {CallDirection::kOut, CallResult::kFailed, u"Request Terminated", 7, "Failed: cancelled"},
        {CallDirection::kIn, CallResult::kMissed, u"Not answered", 60,
         "Missed: no answer within 60 s"},
        {CallDirection::kIn, CallResult::kMissed, u"Busy: another call is on", 0,
         "Missed: refused: busy (another call was on)"},
        {CallDirection::kIn, CallResult::kMissed, u"Busy: another call is on", 0,
         "Missed: refused: busy (another call was on) (15,411 calls in a row)", 15411},
        {CallDirection::kIn, CallResult::kRefused, u"Turned away: a stored device called", 9,
         "Refused: turned away: a stored device called"},
        {CallDirection::kOut, CallResult::kFailed, u"Busy Here", 1, "Failed: the device is busy"},
        {CallDirection::kOut, CallResult::kFailed, u"Decline", 2, "Failed: the device declined"},
        {CallDirection::kIn, CallResult::kAnswered, u"No media", 3, "Answered: the voice was lost"},
        {CallDirection::kIn, CallResult::kRefused, u"The console was closed", 4,
         "Refused: The console was closed"},
        {CallDirection::kIn, CallResult::kRefused, u"", 4, "Refused"},
        {CallDirection::kOut, CallResult::kFailed, u"Service Unavailable", 1,
         "Failed: Service Unavailable"},
    };
    for (const Case& c : cases) {
        CallLogRow row;
        row.direction = c.direction;
        row.result = c.result;
        row.reason = c.reason;
        row.ringSeconds = c.ring;
        row.attempts = c.attempts;
        EXPECT_EQ(CallResultLabel(row).toStdString(), c.shown);
    }
    CallLogRow shared;  // desks sharing one history: which of them took it
    shared.result = CallResult::kAnswered;
    shared.desk = u"Reception";
    EXPECT_EQ(CallResultLabel(shared).toStdString(), "Answered at Reception");
    // A call passed on: each leg names the other desk, and the first says nothing more.
    shared.passedBy = u"Gatehouse";
    shared.reason = u"Normal";
    EXPECT_EQ(CallResultLabel(shared).toStdString(),
              "Answered at Reception, passed on by Gatehouse: Normal");
    shared.desk = u"Gatehouse";
    shared.passedBy.clear();
    shared.passedTo = u"Reception";
    shared.reason = u"Call passed on";
    EXPECT_EQ(CallResultLabel(shared).toStdString(),
              "Answered at Gatehouse, passed on to Reception");
    CallLogRow talked;
    talked.result = CallResult::kAnswered;
    talked.ringSeconds = 4;
    talked.talkSeconds = 61;
    EXPECT_EQ(CallRingText(talked).toStdString(), "00:04");
    EXPECT_EQ(CallTalkText(talked).toStdString(), "01:01");
    talked.result = CallResult::kMissed;
    EXPECT_EQ(CallTalkText(talked).toStdString(), "");
}

// A door row of an older version kept the client's own words; it reads as a new one does.
TEST(DoorTexts, AFailureReadsInPlainWordsOldRowsToo) {
    DoorLogRow row;
    row.failure = u"curl: (28) Operation timed out after 10001 milliseconds with 0 bytes received";
    EXPECT_EQ(DoorResultText(row).toStdString(), "Failed: The door did not answer within 10 s.");
    row.failure = u"The door refused the user name or password: check them in the device editor.";
    row.httpStatus = 401;
    EXPECT_EQ(DoorResultText(row).toStdString(),
              "Failed: The door refused the user name or password: check them in the device "
              "editor. (HTTP 401)");
    row.opened = true;
    EXPECT_EQ(DoorResultText(row).toStdString(), "Opened");
    row.desk = u"Gatehouse";
    EXPECT_EQ(DoorResultText(row).toStdString(), "Opened at Gatehouse");
}

}  // namespace
}  // namespace tovan
