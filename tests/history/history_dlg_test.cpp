// The History against a real database file: rows and their texts newest first, paging, each
// filter, thumbnails of good and bad pictures, the CSV export, the device actions of a row, and
// the missed calls marked seen on opening. Local time is UTC+8 here, so every shown time and
// every day of the date range is converted.
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "calls_seen_marker.h"
#include "cpp_sqlite3.h"
#include "data_paths.h"
#include "deployed_database.h"
#include "device_actions.h"
#include "history_dlg.h"
#include "history_store.h"
#include "message_box.h"
#include "my_list_ctrl.h"
#include "text.h"

using namespace tovan;

namespace {

// Spans in seconds, added to or taken from kNow to place rows. With the zone that initTestCase
// sets, kNow falls at 08:00 local, so kNow - 8 * kHour is the local midnight that starts kNow's
// day.
constexpr int64_t kHour = 3600;
constexpr int64_t kDay = 86400;
constexpr int64_t kNow = 1796947200;  // 2026-12-11T00:00:00Z, 08:00 local

// Every text the dialog would have shown in a message box, in order, since init cleared it; tests
// compare it to learn what the user was told.
std::vector<std::u16string> g_told;

// init installs this as the message box presenter, so no box opens during a test: it records the
// text, ignores the other two arguments and answers 1.
int RecordMessage(const std::u16string& text, const std::u16string&, uint32_t) {
    g_told.push_back(text);
    return 1;
}

// A call row starting at UTC second at. The MAC picks the device fields: "BB" gets the Lobby name
// and its IP, any other MAC the Gate name and Gate's IP, so "CC" rows share Gate's IP. Every row
// rang 5 seconds; direction, reason and talk time keep the CallLogRow defaults.
CallLogRow Call(int64_t at, const char16_t* mac, CallResult result) {
    CallLogRow row;
    row.startUtc = UtcText(at);
    row.deviceMac = mac;
    row.deviceIp = std::u16string(mac) == u"BB" ? u"10.77.0.3" : u"10.77.0.2";
    row.deviceName = std::u16string(mac) == u"BB" ? u"Lobby" : u"Gate";
    row.result = result;
    row.ringSeconds = 5;
    return row;
}

// A successful opening of relay 1 from the tile with HTTP 200. Its time and device fields come
// from Call, so a door row names the same device as a call row with that MAC.
DoorLogRow Door(int64_t at, const char16_t* mac) {
    const CallLogRow call = Call(at, mac, CallResult::kAnswered);
    DoorLogRow row;
    row.timeUtc = call.startUtc;
    row.deviceMac = call.deviceMac;
    row.deviceIp = call.deviceIp;
    row.deviceName = call.deviceName;
    row.relay = 1;
    row.place = u"tile";
    row.opened = true;
    row.httpStatus = 200;
    return row;
}

// Expected texts are UTF-8 literals; fromUtf8 keeps their non-ASCII characters (the Chinese name,
// dashes and curly quotes) intact for comparing with the QString cells.
QString S(const char* utf8) {
    return QString::fromUtf8(utf8);
}

}  // namespace

// init gives each test a newly deployed database and cleanup removes it, so rows never carry over
// from one test to the next. The dialog and the helpers reach that database through
// ProgramDatabase.
class HistoryDlgTest : public QObject {
    Q_OBJECT

private:
    // Owns the current test's database file; resetting it removes the file, which is why cleanup
    // does so only after the marker has joined.
    std::unique_ptr<test::DeployedDatabase> m_db;
    std::u16string m_pictures;  // a folder of the data folder, relative

    static CppSQLite3DB& Db() { return ProgramDatabase(); }
    // AddCallLog answers a positive value when the row went in; QVERIFY records any other answer
    // as the test's failure.
    static void AddCall(const CallLogRow& row) { QVERIFY(AddCallLog(Db(), row) > 0); }
    static void AddDoor(const DoorLogRow& row) { QVERIFY(AddDoorLog(Db(), row) > 0); }

    // Finds a dialog widget by object name. A missing one stops the whole run with qFatal, because
    // every caller uses the pointer at once.
    template <typename T>
    static T* Child(CHistoryDlg& dlg, const char* name) {
        T* child = dlg.findChild<T*>(QString::fromLatin1(name));
        if (child == nullptr) {
            qFatal("no %s", name);
        }
        return child;
    }
    static CMyListCtrl* Calls(CHistoryDlg& dlg) { return Child<CMyListCtrl>(dlg, "callTable"); }
    static CMyListCtrl* Doors(CHistoryDlg& dlg) { return Child<CMyListCtrl>(dlg, "doorTable"); }
    static QString PageText(CHistoryDlg& dlg) { return Child<QLabel>(dlg, "pageLabel")->text(); }
    static void Click(CHistoryDlg& dlg, const char* name) {
        Child<QAbstractButton>(dlg, name)->click();
    }
    // One column's texts from top to bottom, over the rows of the page now shown, so whole columns
    // can be compared in one step.
    static QStringList Column(CMyListCtrl* table, int column) {
        QStringList texts;
        for (int row = 0; row < table->rowCount(); ++row) {
            texts << table->ItemText(row, column);
        }
        return texts;
    }
    // The decoration of the picture cell; a null pixmap means the dialog gave that row no
    // thumbnail.
    static QPixmap Thumbnail(CHistoryDlg& dlg, int row) {
        return Calls(dlg)
            ->item(row, CHistoryDlg::kCallPicture)
            ->data(Qt::DecorationRole)
            .value<QPixmap>();
    }
    // A picture file of the data folder; its relative name as rows keep it.
    std::u16string WritePicture(const char16_t* name, const QByteArray* bytes = nullptr) {
        // Rows keep the relative name, while the file itself goes under the data folder, so the
        // dialog has to resolve a row's name the same way to find the file.
        const std::u16string relative = m_pictures + u"/" + name;
        const QString path = QString::fromStdString(GetDataPathUtf8(relative));
        // Given bytes are written exactly as they are, which yields a file the image reader cannot
        // decode. Without them a real 320 by 180 JPEG is saved, the size the picture window is
        // later checked against.
        if (bytes != nullptr) {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(*bytes) != bytes->size()) {
                qFatal("cannot write %s", qPrintable(path));
            }
        } else {
            QImage image(320, 180, QImage::Format_RGB32);
            image.fill(Qt::darkCyan);
            if (!image.save(path, "JPG")) {
                qFatal("cannot write %s", qPrintable(path));
            }
        }
        return relative;
    }
    // An absent or unreadable file reads as an empty array, so a comparison with it fails rather
    // than stopping the run.
    static QByteArray ReadFile(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    void initTestCase() {
        // A zone without daylight saving, east of UTC: local days start at 16:00 UTC.
        qputenv("TZ", "CST-8");
        // tzset makes the C library reread TZ at once; without it, local time conversions could
        // keep the zone the process started in.
        tzset();
    }

    void init() {
        m_db = std::make_unique<test::DeployedDatabase>();
        QVERIFY(m_db->Ok());
        // The deployed file is brought up to the history schema before any row is added to it.
        UpgradeHistorySchema(Db());
        SetMessageBoxPresenter(RecordMessage);
        g_told.clear();
        // The process id keeps this folder apart from the folders of other runs of this test that
        // share the data folder.
        m_pictures = u"HistoryPictures" + FromUtf8(std::to_string(getpid()));
        std::filesystem::create_directories(GetDataPathUtf8(m_pictures));
        // Starting from default actions means no hook installed by an earlier test is still in
        // place.
        InstalledDeviceActions() = DeviceActions();
    }
    void cleanup() {
        // The lambdas installed by a test capture that test's locals by reference, so they are
        // replaced before those locals are gone.
        InstalledDeviceActions() = DeviceActions();
        std::filesystem::remove_all(GetDataPathUtf8(m_pictures));
        CallsSeenMarker::Program().Join();  // its connection is on the database removed next
        // The database goes last, after the marker's thread has joined.
        m_db.reset();
    }

    void callsShowNewestFirstWithTheirEndings() {
        // Each case is a stored call together with the cells its row must show. The first two
        // cases start one second apart, on either side of 16:00 UTC, which is local midnight, so
        // they show on different days. Talk time shows as mm:ss, so 61 seconds reads 01:01, and
        // gains hours once it passes an hour, so 3725 reads 1:02:05. An empty talked text marks a
        // call that was never answered.
        const struct {
            const char* utc;
            CallDirection direction;
            CallResult result;
            const char16_t* reason;
            int ring;
            int talk;
            const char16_t* name;
            const char16_t* ip;
            const char* time;  // local
            const char* device;
            const char* directionText;
            const char* resultText;
            const char* rang;
            const char* talked;  // empty: never answered
        } cases[] = {
            {"2026-12-10T15:59:59Z", CallDirection::kIn, CallResult::kAnswered,
             u"The other party hangs up", 4, 61, u"Gate", u"10.77.0.2", "2026-12-10 23:59:59",
             "Gate (10.77.0.2)", "In", "Answered: the device hung up", "00:04", "01:01"},
            {"2026-12-10T16:00:00Z", CallDirection::kIn, CallResult::kMissed, u"Request Terminated",
             5, 0, u"Gate", u"10.77.0.2", "2026-12-11 00:00:00", "Gate (10.77.0.2)", "In",
             "Missed: the caller hung up", "00:05", ""},
            {"2026-12-11T01:00:00Z", CallDirection::kIn, CallResult::kMissed, u"", 0, 0, u"101",
             u"", "2026-12-11 09:00:00", "Unknown caller, says \u201C101\u201D", "In", "Missed",
             "00:00", ""},
            {"2026-12-11T02:00:00Z", CallDirection::kIn, CallResult::kRefused, u"", 3, 0, u"",
             u"10.77.0.3", "2026-12-11 10:00:00", "Unknown caller (10.77.0.3)", "In", "Refused",
             "00:03", ""},
            {"2026-12-11T03:00:00Z", CallDirection::kOut, CallResult::kAnswered, u"", 6, 3725,
             u"Lobby, 北门", u"10.77.0.4", "2026-12-11 11:00:00", "Lobby, 北门 (10.77.0.4)", "Out",
             "Answered", "00:06", "1:02:05"},
            {"2026-12-11T04:00:00Z", CallDirection::kOut, CallResult::kFailed, u"Busy Here", 1, 0,
             u"Gate", u"10.77.0.2", "2026-12-11 12:00:00", "Gate (10.77.0.2)", "Out",
             "Failed: the device is busy", "00:01", ""},
            {"2026-12-11T05:00:00Z", CallDirection::kOut, CallResult::kFailed, u"", 32, 0, u"Gate",
             u"10.77.0.2", "2026-12-11 13:00:00", "Gate (10.77.0.2)", "Out", "Failed", "00:32", ""},
        };
        for (const auto& c : cases) {
            CallLogRow row;
            row.startUtc = FromUtf8(c.utc);
            row.direction = c.direction;
            row.result = c.result;
            row.reason = c.reason;
            row.ringSeconds = c.ring;
            row.talkSeconds = c.talk;
            row.deviceName = c.name;
            row.deviceIp = c.ip;
            // The stored devices' rows carry their MAC; the others came from strangers.
            const std::u16string name = c.name;
            row.deviceMac = name == u"Gate" || name.starts_with(u"Lobby") ? u"0C1105AABB01" : u"";
            // Rows are inserted oldest first, so the table must turn the order around to show them
            // newest first.
            AddCall(row);
        }
        CHistoryDlg dlg;
        dlg.OnInitDialog();
        CMyListCtrl* table = Calls(dlg);
        QCOMPARE(table->rowCount(), int(std::size(cases)));
        for (int row = 0; row < table->rowCount(); ++row) {
            // The table shows the newest row first, so row r holds case size - 1 - r: with seven
            // cases, row 0 is the last case and row 6 the first.
            const auto& c = cases[std::size(cases) - 1 - size_t(row)];
            QCOMPARE(table->ItemText(row, CHistoryDlg::kCallTime), S(c.time));
            QCOMPARE(table->ItemText(row, CHistoryDlg::kCallDevice), S(c.device));
            QCOMPARE(table->ItemText(row, CHistoryDlg::kCallDirection), S(c.directionText));
            QCOMPARE(table->ItemText(row, CHistoryDlg::kCallResult), S(c.resultText));
            QCOMPARE(table->ItemText(row, CHistoryDlg::kCallRang), S(c.rang));
            QCOMPARE(table->ItemText(row, CHistoryDlg::kCallTalked), S(c.talked));
        }
    }

    // As the cases expect, a relay shows its number alone, or its number, a dash and its name. A
    // failure shows its text with "(HTTP n)" added for the 401 case but not for the 302 case,
    // whose text already names the status; a status of 0 adds nothing, and an empty failure shows
    // just "Failed".
    void doorsShowRelayPlaceAndResult() {
        const struct {
            int relay;
            const char16_t* relayName;
            const char16_t* place;
            bool opened;
            int status;
            const char16_t* failure;
            const char* relayText;
            const char* resultText;
        } cases[] = {
            {2, u"Side gate", u"tile", true, 200, u"", "2 \u2014 Side gate", "Opened"},
            {1, u"", u"device list", false, 302, u"HTTP 302", "1", "Failed: HTTP 302"},
            {3, u"Garage", u"call window", false, 401, u"Unauthorized", "3 \u2014 Garage",
             "Failed: Unauthorized (HTTP 401)"},
            {4, u"Back", u"tile", false, 0, u"Connection refused", "4 \u2014 Back",
             "Failed: Connection refused"},
            {1, u"", u"tile", false, 0, u"", "1", "Failed"},
        };
        // Each door row is one second after the one before it, so row r of the newest-first table
        // shows 4 - r seconds past 08:00 local.
        int64_t at = kNow;
        for (const auto& c : cases) {
            DoorLogRow row = Door(at++, u"AA");
            row.relay = c.relay;
            row.relayName = c.relayName;
            row.place = c.place;
            row.opened = c.opened;
            row.httpStatus = c.status;
            row.failure = c.failure;
            AddDoor(row);
        }
        CHistoryDlg dlg;
        dlg.OnInitDialog();
        QVERIFY(!Child<QCheckBox>(dlg, "missedOnlyCheck")->isHidden());
        // Switching to the doors tab hides the missed-only box, which narrows calls alone.
        Child<QTabWidget>(dlg, "tabs")->setCurrentIndex(CHistoryDlg::kDoorsTab);
        QVERIFY(Child<QCheckBox>(dlg, "missedOnlyCheck")->isHidden());  // calls only
        CMyListCtrl* table = Doors(dlg);
        QCOMPARE(table->rowCount(), int(std::size(cases)));
        for (int row = 0; row < table->rowCount(); ++row) {
            const auto& c = cases[std::size(cases) - 1 - size_t(row)];
            QCOMPARE(table->ItemText(row, CHistoryDlg::kDoorTime),
                     QStringLiteral("2026-12-11 08:00:0%1").arg(std::size(cases) - 1 - row));
            QCOMPARE(table->ItemText(row, CHistoryDlg::kDoorDevice), S("Gate (10.77.0.2)"));
            QCOMPARE(table->ItemText(row, CHistoryDlg::kDoorRelay), S(c.relayText));
            QCOMPARE(table->ItemText(row, CHistoryDlg::kDoorPlace),
                     QString::fromStdU16String(c.place));
            QCOMPARE(table->ItemText(row, CHistoryDlg::kDoorResult), S(c.resultText));
        }
    }

    // A page of the rows a site sees every day shows each cell whole, the time with its
    // seconds, and needs no sideways scrolling; a result longer than any table is cut at the
    // table's edge and stands whole in its tip.
    void aPageShowsItsCellsWhole() {
        const struct {
            CallResult result;
            const char16_t* reason;
            const char16_t* desk;
            const char16_t* passedBy;
            const char16_t* name;
        } calls[] = {
            {CallResult::kMissed, u"Request Terminated", u"", u"", u"Gate"},
            {CallResult::kMissed, u"Not answered", u"", u"", u"Front gate, North"},
            {CallResult::kAnswered, u"", u"gatehouse", u"", u"Car park barrier"},
            {CallResult::kElsewhere, u"", u"", u"", u"Gate"},
            {CallResult::kAnswered, u"", u"reception", u"gatehouse", u"Gate"},
            {CallResult::kFailed, u"Temporarily Unavailable", u"", u"", u"Lobby"},
        };
        // The calls take seconds 0 to 5 after kNow and the doors seconds 6 to 8. So the newest
        // call shows ":05", and the long row added later, at second 9, becomes the calls table's
        // row 0.
        int64_t at = kNow;
        for (const auto& c : calls) {
            CallLogRow row = Call(at++, u"AA", c.result);
            row.reason = c.reason;
            row.desk = c.desk;
            row.passedBy = c.passedBy;
            row.deviceName = c.name;
            row.deviceIp = u"192.168.1.20";
            // Every row carries 3725 seconds of talk, which gives the longest talk text the table
            // shows, 1:02:05.
            row.talkSeconds = 3725;
            AddCall(row);
        }
        const struct {
            bool opened;
            int status;
            const char16_t* failure;
            const char16_t* place;
        } doors[] = {
            {true, 200, u"", u"call window"},
            {false, 401, u"Unauthorized", u"device list"},
            {false, 0, u"Connection refused", u"tile"},
        };
        for (const auto& d : doors) {
            DoorLogRow row = Door(at++, u"AA");
            row.opened = d.opened;
            row.httpStatus = d.status;
            row.failure = d.failure;
            row.place = d.place;
            row.relayName = u"Side gate";
            row.desk = u"gatehouse";
            AddDoor(row);
        }
        CHistoryDlg dlg;
        dlg.OnInitDialog();
        // Column widths only count once the window has been shown and laid out, so cut cells are
        // checked after it is exposed.
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        // A cell is whole when CutCellText answers empty; if it is not, the cell's text becomes
        // the failure message.
        const auto allWhole = [](CMyListCtrl* table) {
            QCOMPARE(table->horizontalScrollBar()->isVisible(), false);
            for (int row = 0; row < table->rowCount(); ++row) {
                for (int column = 0; column < table->columnCount(); ++column) {
                    QVERIFY2(table->CutCellText(row, column).isEmpty(),
                             qPrintable(table->ItemText(row, column)));
                }
            }
        };
        QCOMPARE(Calls(dlg)->rowCount(), int(std::size(calls)));
        QVERIFY(Calls(dlg)->ItemText(0, CHistoryDlg::kCallTime).endsWith(QStringLiteral(":05")));
        allWhole(Calls(dlg));
        Child<QTabWidget>(dlg, "tabs")->setCurrentIndex(CHistoryDlg::kDoorsTab);
        QCOMPARE(Doors(dlg)->rowCount(), int(std::size(doors)));
        // QTRY waits until the tab switch has made the doors table visible before its cells are
        // measured.
        QTRY_VERIFY(Doors(dlg)->isVisible());
        allWhole(Doors(dlg));

        // A 200-character reason makes a result that no layout can fit. Its cut text must be the
        // whole result text, while the cells beside it stay whole and no scrollbar appears.
        CallLogRow endless = Call(at++, u"AA", CallResult::kFailed);
        endless.reason = std::u16string(200, u'x');
        AddCall(endless);
        // The new row is expected on top after switching back, so the tab switch must show rows
        // added since the dialog opened.
        Child<QTabWidget>(dlg, "tabs")->setCurrentIndex(CHistoryDlg::kCallsTab);
        CMyListCtrl* table = Calls(dlg);
        QCOMPARE(table->CutCellText(0, CHistoryDlg::kCallResult),
                 QStringLiteral("Failed: ") + QString(200, QLatin1Char('x')));
        QCOMPARE(table->CutCellText(0, CHistoryDlg::kCallTime), QString());
        QCOMPARE(table->CutCellText(0, CHistoryDlg::kCallDevice), QString());
        QCOMPARE(table->horizontalScrollBar()->isVisible(), false);
    }

    // 37 calls, an hour apart going back from kNow, fill pages of 18, 18 and 1. The call alone on
    // the last page is 36 hours before kNow, at 20:00 local; page 2 begins 18 hours back, at 14:00
    // local.
    void pagesAsTheDeviceListDoes() {
        QCOMPARE(CHistoryDlg::kPageSize, 18u);
        for (int i = 0; i < 37; ++i) {
            AddCall(Call(kNow - i * kHour, u"AA", CallResult::kAnswered));
        }
        CHistoryDlg dlg;
        dlg.OnInitDialog();
        QCOMPARE(PageText(dlg), QStringLiteral("Page:1/3"));
        QCOMPARE(Calls(dlg)->rowCount(), 18);
        QCOMPARE(Calls(dlg)->ItemText(0, CHistoryDlg::kCallTime), S("2026-12-11 08:00:00"));
        Click(dlg, "lastPageButton");
        QCOMPARE(PageText(dlg), QStringLiteral("Page:3/3"));
        QCOMPARE(Column(Calls(dlg), CHistoryDlg::kCallTime),
                 QStringList{S("2026-12-09 20:00:00")});  // the oldest
        Click(dlg, "nextPageButton");                     // already the last
        QCOMPARE(dlg.CurrentPage(), 3u);
        Click(dlg, "previousPageButton");
        QCOMPARE(dlg.CurrentPage(), 2u);
        QCOMPARE(Calls(dlg)->ItemText(0, CHistoryDlg::kCallTime), S("2026-12-10 14:00:00"));
        Click(dlg, "firstPageButton");
        QCOMPARE(dlg.CurrentPage(), 1u);

        const struct {
            const char* typed;
            unsigned page;
        } cases[] = {{"2", 2}, {"99", 3}, {"0", 1}, {"-1", 3}, {"x", 1}, {"2", 2}};
        QLineEdit* box = Child<QLineEdit>(dlg, "goToPageEdit");
        for (const auto& c : cases) {
            box->setText(QString::fromLatin1(c.typed));
            Click(dlg, "goToPageButton");
            QVERIFY2(dlg.CurrentPage() == c.page, c.typed);
        }
        // Each tab keeps its own page.
        QTabWidget* tabs = Child<QTabWidget>(dlg, "tabs");
        tabs->setCurrentIndex(CHistoryDlg::kDoorsTab);
        // A tab with no rows still counts one page.
        QCOMPARE(PageText(dlg), QStringLiteral("Page:1/1"));
        QCOMPARE(Doors(dlg)->rowCount(), 0);
        tabs->setCurrentIndex(CHistoryDlg::kCallsTab);
        QCOMPARE(PageText(dlg), QStringLiteral("Page:2/3"));
    }

    void filtersNarrowTheRowsFromPageOne() {
        // Every day at 08:00 local, back from the 11th; AA on even days, missed every third.
        for (int i = 0; i < 50; ++i) {
            // 25 of the 50 rows go to AA (i even) and 17 are missed (i a multiple of 3); AA's
            // missed rows are those with i a multiple of 6, which makes 9.
            AddCall(Call(kNow - i * kDay, i % 2 == 0 ? u"AA" : u"BB",
                         i % 3 == 0 ? CallResult::kMissed : CallResult::kAnswered));
        }
        // The two sides of local midnight between the 5th and the 6th.
        CallLogRow late = Call(kNow - 5 * kDay - 8 * kHour - 1, u"CC", CallResult::kAnswered);
        late.deviceName = u"Yard";
        AddCall(late);
        // The first row is one second before the local midnight that begins the fifth day before
        // kNow's day, and this one is exactly at that midnight.
        CallLogRow early = Call(kNow - 5 * kDay - 8 * kHour, u"CC", CallResult::kAnswered);
        early.deviceName = u"Yard";
        AddCall(early);
        AddDoor(Door(kNow, u"AA"));
        AddDoor(Door(kNow - kDay, u"BB"));

        CHistoryDlg dlg;
        dlg.OnInitDialog();
        QComboBox* devices = Child<QComboBox>(dlg, "deviceCombo");
        QStringList choices;
        for (int i = 0; i < devices->count(); ++i) {
            choices << devices->itemText(i);
        }
        // Yard has its own MAC and name but Gate's IP, and it still gets an entry of its own.
        QCOMPARE(choices, (QStringList{S("All devices"), S("Gate (10.77.0.2)"),
                                       S("Lobby (10.77.0.3)"), S("Yard (10.77.0.2)")}));
        // 50 daily calls plus the two Yard calls make 52 rows, which is 3 pages.
        QCOMPARE(PageText(dlg), QStringLiteral("Page:1/3"));

        // Moving to page 2 before the change shows that choosing a device sends the table back to
        // page 1. Gate's 25 calls make 2 pages, the first of them full at 18 rows.
        Click(dlg, "nextPageButton");
        devices->setCurrentIndex(1);  // AA: 25 calls
        QCOMPARE(PageText(dlg), QStringLiteral("Page:1/2"));
        QVERIFY(Column(Calls(dlg), CHistoryDlg::kCallDevice).count(S("Gate (10.77.0.2)")) == 18);

        Click(dlg, "nextPageButton");
        QCheckBox* missed = Child<QCheckBox>(dlg, "missedOnlyCheck");
        missed->setChecked(true);  // AA's missed calls: days 0, 6, ..., 48
        QCOMPARE(PageText(dlg), QStringLiteral("Page:1/1"));
        QCOMPARE(Calls(dlg)->rowCount(), 9);
        for (const QString& result : Column(Calls(dlg), CHistoryDlg::kCallResult)) {
            QCOMPARE(result, S("Missed"));
        }
        missed->setChecked(false);
        devices->setCurrentIndex(0);

        // Whole local days: the 4th and the 5th, set either way round.
        Child<QDateEdit>(dlg, "fromDate")->setDate(QDate(2026, 12, 4));
        Child<QDateEdit>(dlg, "toDate")->setDate(QDate(2026, 12, 5));
        QCOMPARE(PageText(dlg), QStringLiteral("Page:1/3"));  // not yet in use
        Click(dlg, "nextPageButton");
        Child<QCheckBox>(dlg, "dateRangeCheck")->setChecked(true);
        const QStringList days = {S("2026-12-05 23:59:59"), S("2026-12-05 08:00:00"),
                                  S("2026-12-04 08:00:00")};
        QCOMPARE(Column(Calls(dlg), CHistoryDlg::kCallTime), days);
        QCOMPARE(PageText(dlg), QStringLiteral("Page:1/1"));
        // The filter holds the local days as UTC bounds. The earlier day's local midnight is 16:00
        // UTC on the day before it, and the end is the midnight after the later day. The early
        // Yard call sits exactly on that end and is left out, which shows the end itself is
        // excluded.
        HistoryFilter filter = dlg.CurrentFilter();
        QCOMPARE(QString::fromStdU16String(filter.fromUtc), S("2026-12-03T16:00:00Z"));
        QCOMPARE(QString::fromStdU16String(filter.toUtc), S("2026-12-05T16:00:00Z"));
        // The dates set the other way round select the same three rows.
        Child<QDateEdit>(dlg, "fromDate")->setDate(QDate(2026, 12, 5));
        Child<QDateEdit>(dlg, "toDate")->setDate(QDate(2026, 12, 4));
        QCOMPARE(Column(Calls(dlg), CHistoryDlg::kCallTime), days);
        devices->setCurrentIndex(3);  // Yard
        QCOMPARE(Column(Calls(dlg), CHistoryDlg::kCallTime), QStringList{days[0]});

        // The doors take the same device and days.
        Child<QTabWidget>(dlg, "tabs")->setCurrentIndex(CHistoryDlg::kDoorsTab);
        QCOMPARE(Doors(dlg)->rowCount(), 0);
        Child<QCheckBox>(dlg, "dateRangeCheck")->setChecked(false);
        devices->setCurrentIndex(2);  // Lobby
        // BB's door, one day before kNow.
        QCOMPARE(Column(Doors(dlg), CHistoryDlg::kDoorTime), QStringList{S("2026-12-10 08:00:00")});
    }

    void thumbnailsOnlyOfReadablePictures() {
        // Bytes that no image reader can decode into a picture, even though the file is named
        // .jpg.
        const QByteArray damaged("\xFF\xD8\xFF\xE0 not a picture at all", 26);
        const std::u16string good = WritePicture(u"good.jpg");
        const std::u16string bad = WritePicture(u"bad.jpg", &damaged);
        const struct {
            std::u16string picture;
            std::u16string answerPicture;
            bool thumbnail;
        } cases[] = {
            {good, u"", true}, {u"", good, true},  // only the answer's picture
            {bad, u"", false}, {m_pictures + u"/missing.jpg", u"", false},
            {u"", u"", false},
        };
        // at-- makes each later case one second older, so row r of the newest-first table is case
        // r.
        int64_t at = kNow;
        for (const auto& c : cases) {
            CallLogRow row = Call(at--, u"AA", CallResult::kMissed);
            row.picture = c.picture;
            row.answerPicture = c.answerPicture;
            AddCall(row);
        }
        CHistoryDlg dlg;
        dlg.OnInitDialog();
        for (int row = 0; row < int(std::size(cases)); ++row) {
            const QPixmap thumbnail = Thumbnail(dlg, row);
            QCOMPARE(!thumbnail.isNull(), cases[row].thumbnail);
            if (!thumbnail.isNull()) {
                // 320 by 180 scaled into 54 by 30: the width limit would need a height of about
                // 30.4, which is too tall, so the height of 30 rules, and the width becomes 320 *
                // 30 / 180 ≈ 53.3, shown as 53.
                QCOMPARE(thumbnail.size(), QSize(53, 30));  // 16:9 within 54 x 30
            }
        }
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        dlg.grab();  // painting every row, the broken ones too

        // A double-click shows the picture large; a broken one is reported, an absent one ignored.
        QVERIFY(dlg.PictureWindow() == nullptr);
        const auto doubleClick = [&](int row) {
            emit Calls(dlg)->cellDoubleClicked(row, CHistoryDlg::kCallTime);
        };
        // Row 4 has no picture, so nothing happens; row 2's damaged file gives the only message,
        // and no window opens for it.
        doubleClick(4);
        doubleClick(2);
        QCOMPARE(g_told, std::vector<std::u16string>{u"The picture of this call cannot be read."});
        QVERIFY(dlg.PictureWindow() == nullptr);
        doubleClick(0);
        QVERIFY(dlg.PictureWindow() != nullptr);
        QVERIFY(dlg.PictureWindow()->isVisible());
        // The window takes the picture's own 320 by 180 size.
        QCOMPARE(dlg.PictureWindow()->size(), QSize(320, 180));
        QDialog* window = dlg.PictureWindow();
        doubleClick(1);  // the same window, the other picture
        QCOMPARE(dlg.PictureWindow(), window);
    }

    void exportWritesEveryRowTheFilterSelects() {
        // A third of these 30 rows go to BB and 20 to AA; with the extra row below, Gate has 21
        // calls, more than the 18 one page shows.
        for (int i = 0; i < 30; ++i) {
            AddCall(Call(kNow - i * kHour, i % 3 == 0 ? u"BB" : u"AA", CallResult::kAnswered));
        }
        // One second after kNow, so this is the first row. Its name holds quotes and a comma, its
        // reason a line break, and its picture path has to come out absolute.
        CallLogRow tricky = Call(kNow + 1, u"AA", CallResult::kFailed);
        tricky.deviceName = u"Gate \"North\", 北门";
        tricky.reason = u"Busy Here,\r\ntry later";
        tricky.direction = CallDirection::kOut;
        tricky.picture = m_pictures + u"/x.jpg";
        AddCall(tricky);
        DoorLogRow door = Door(kNow, u"AA");
        door.relay = 2;
        door.relayName = u"Side gate";
        door.place = u"call window";
        door.opened = false;
        door.httpStatus = 302;
        door.failure = u"HTTP 302";
        AddDoor(door);

        CHistoryDlg dlg;
        dlg.OnInitDialog();
        Child<QComboBox>(dlg, "deviceCombo")->setCurrentIndex(1);  // Gate: 21 calls, two pages
        const QString folder = QString::fromStdString(GetDataPathUtf8(m_pictures));
        const QString path = folder + QStringLiteral("/calls.csv");
        QVERIFY(dlg.ExportCsv(path));
        const QByteArray calls = ReadFile(path);
        QVERIFY(calls.startsWith("\xEF\xBB\xBF"));
        // The three bytes of the UTF-8 byte order mark are skipped first. Splitting on '\n' gives
        // 24 parts: the header, the 21 rows, one more for the line break inside the quoted reason,
        // and an empty part after the final newline.
        const QList<QByteArray> lines = calls.mid(3).split('\n');
        QCOMPARE(lines.size(), 1 + 21 + 1 + 1);  // header, rows, the quoted line break, the end
        QCOMPARE(lines.front(), QByteArray("\"Time\",\"UTC\",\"Device\",\"IP\",\"Direction\","
                                           "\"Result\",\"Rang\",\"Talked\",\"Picture\"\r"));
        // Quotes inside a field are doubled, the talk time of a call that was never answered is an
        // empty unquoted field, and the picture is written as its full path under the data folder.
        const QByteArray first =
            "\"2026-12-11 08:00:01\",\"2026-12-11T00:00:01Z\","
            "\"Gate \"\"North\"\", \xE5\x8C\x97\xE9\x97\xA8\",\"10.77.0.2\",\"Out\","
            "\"Failed: Busy Here,\r\ntry later\",\"00:05\",,\"" +
            (folder + QStringLiteral("/x.jpg")).toUtf8() + "\"\r\n";
        QVERIFY2(calls.mid(3).mid(lines.front().size() + 1).startsWith(first), calls.constData());
        // The last line is Gate's oldest row, i = 29, 29 hours before kNow and so 03:00 local; it
        // sits on the second page, so the export writes every page, not just the one shown.
        QVERIFY(calls.endsWith(
            "\"2026-12-10 03:00:00\",\"2026-12-09T19:00:00Z\",\"Gate\",\"10.77.0.2\",\"In\","
            "\"Answered\",\"00:05\",\"00:00\",\r\n"));

        Child<QTabWidget>(dlg, "tabs")->setCurrentIndex(CHistoryDlg::kDoorsTab);
        QVERIFY(dlg.ExportCsv(folder + QStringLiteral("/doors.csv")));
        QCOMPARE(ReadFile(folder + QStringLiteral("/doors.csv")),
                 QByteArray("\xEF\xBB\xBF\"Time\",\"UTC\",\"Device\",\"IP\",\"Relay\","
                            "\"Place\",\"Result\"\r\n"
                            "\"2026-12-11 08:00:00\",\"2026-12-11T00:00:00Z\",\"Gate\","
                            "\"10.77.0.2\",\"2 \xE2\x80\x94 Side gate\",\"call window\","
                            "\"Failed: HTTP 302\"\r\n"));

        // The chooser is modal to the History alone, so the call window stays usable.
        Qt::WindowModality modality = Qt::NonModal;
        // A zero timer fires inside the event loop of the open chooser; it reads the chooser's
        // modality and rejects it, which ends the click.
        QTimer::singleShot(0, &dlg, [&] {
            QFileDialog* chooser = dlg.findChild<QFileDialog*>();
            QVERIFY(chooser != nullptr);
            modality = chooser->windowModality();
            chooser->reject();
        });
        Click(dlg, "exportButton");
        QCOMPARE(modality, Qt::WindowModal);

        // Where no file can be made: told, false, and nothing already there is touched.
        QVERIFY(g_told.empty());
        // path is a file, so nothing can be created inside it.
        QVERIFY(!dlg.ExportCsv(path + QStringLiteral("/inside.csv")));
        QCOMPARE(g_told.size(), size_t{1});
        QVERIFY(QString::fromStdU16String(g_told.front())
                    .startsWith(QStringLiteral("The history could not be written to ") + path));
        // The file exported earlier is left exactly as it was.
        QCOMPARE(ReadFile(path), calls);
    }

    void openingMarksTheMissedCallsSeen() {
        for (int i = 0; i < 3; ++i) {
            AddCall(Call(kNow - i, u"AA", CallResult::kMissed));
        }
        QCOMPARE(CountUnseenMissedCalls(Db()), 3);
        CHistoryDlg dlg;
        // Constructing the dialog marks nothing; the marking starts in OnInitDialog, and Join
        // waits for the marker to finish before the count is read.
        QCOMPARE(CountUnseenMissedCalls(Db()), 3);
        dlg.OnInitDialog();
        CallsSeenMarker::Program().Join();
        QCOMPARE(CountUnseenMissedCalls(Db()), 0);
    }

    void anotherProgramsLockKeepsTheHistoryOpenAndSaysSo() {
        AddCall(Call(kNow, u"AA", CallResult::kMissed));
        CppSQLite3DB other;  // another program, holding the write lock
        other.Open(Db().Path());
        // "begin immediate" takes the write lock at once, so the marker cannot write until the
        // commit.
        other.ExecuteStatement(u"begin immediate");
        CHistoryDlg dlg;
        dlg.OnInitDialog();  // returns at once, the rows read
        QCOMPARE(Calls(dlg)->rowCount(), 1);
        auto* waiting = dlg.findChild<QLabel*>(QStringLiteral("seenWaitingLabel"));
        QVERIFY(waiting != nullptr);
        // The label shows while the marker waits for the lock, and it hides once the marker has
        // written.
        QTRY_VERIFY(waiting->isVisibleTo(&dlg));
        QCOMPARE(CountUnseenMissedCalls(Db()), 1);
        other.ExecuteStatement(u"commit");
        QTRY_VERIFY(!waiting->isVisibleTo(&dlg));
        QCOMPARE(CountUnseenMissedCalls(Db()), 0);
    }

    void callBackAndViewActOnTheRowsDevice() {
        // Gate has moved to .7 since its call; Lobby was deleted since.
        QCOMPARE(m_db->Run("insert into Devices(Type,IP,MAC,LocalName,RTSPUser,RTSPPassword) "
                           "values(0,'10.77.0.7','aa','Gate','u','p')"),
                 0);
        AddCall(Call(kNow, u"AA", CallResult::kMissed));
        AddCall(Call(kNow - 1, u"BB", CallResult::kMissed));
        std::vector<std::u16string> called;
        std::vector<std::u16string> viewed;
        int callResult = 0;
        // The hooks record what the dialog asks for. callResult is read each time the hook runs,
        // so setting it later makes the next call fail.
        InstalledDeviceActions().placeCall = [&](const std::u16string& ip) {
            called.push_back(ip);
            return callResult;
        };
        InstalledDeviceActions().openViewer = [&](const std::u16string& location, bool) {
            viewed.push_back(location);
        };
        CHistoryDlg dlg;
        dlg.OnInitDialog();
        Click(dlg, "callBackButton");
        // With no row selected, the action only tells the user.
        QCOMPARE(g_told, std::vector<std::u16string>{u"Please select a row first."});

        Calls(dlg)->selectRow(0);
        Click(dlg, "callBackButton");
        Click(dlg, "viewButton");
        QCOMPARE(called, std::vector<std::u16string>{u"10.77.0.7"});
        // The viewer location is built from the stored device's RTSP user, password and current
        // IP, not from the IP kept in the row.
        QCOMPARE(viewed, std::vector<std::u16string>{u"rtsp://u:p@10.77.0.7/live/ch00_0"});

        g_told.clear();
        Calls(dlg)->selectRow(1);
        callResult = -1;
        Click(dlg, "callBackButton");  // where it was last
        Click(dlg, "viewButton");
        QCOMPARE(called.back(), std::u16string(u"10.77.0.3"));
        // A negative result from placeCall is reported, and a device that has left the device list
        // cannot be viewed.
        QCOMPARE(g_told, (std::vector<std::u16string>{
                             u"Calling failed.", u"The device is no longer in the device list."}));
        // No viewer opens for a device that is no longer in the device list.
        QCOMPARE(viewed.size(), size_t{1});
    }
};

// Creates the application object and runs each private slot as a test, with init before it and
// cleanup after it.
QTEST_MAIN(HistoryDlgTest)
#include "history_dlg_test.moc"
