// The device list against a real device database: paging, filters, the page box, the timer's
// refresh in place, deleting, and the refusals of the device actions.
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "deployed_database.h"
#include "device_actions.h"
#include "device_folders.h"
#include "helpers.h"
#include "img_button.h"
#include "message_box.h"
#include "my_list_ctrl.h"
#include "text.h"
#include "vigilatoria_control.h"
#include "vigilatoria_dlg.h"

using namespace tovan;

namespace {

// What the window told the operator, and the answer the test gives.
struct Told {
    // Each message text shown, in the order shown.
    std::vector<std::u16string> texts;
    // Returned for every message; delete treats 1 as Yes and 0 as No.
    int answer = 1;
};
// Global because the presenter is a plain function with no place for state; init replaces it with
// a fresh Told before each slot.
Told g_told;

// Has the presenter's signature, ignores title and type, records the text and returns the current
// answer, so no box ever opens.
int RecordMessage(const std::u16string& text, const std::u16string&, uint32_t) {
    g_told.texts.push_back(text);
    return g_told.answer;
}

}  // namespace

// init gives every slot a new device database, a recording presenter and the device actions;
// cleanup drops the database before the next slot.
class VigilatoriaDlgTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<test::DeployedDatabase> m_db;

    // A result other than 0 from the database fails the calling slot.
    void Run(const std::string& sql) { QCOMPARE(m_db->Run(sql), 0); }
    // Devices 1..count; the type cycles door, indoor, management, camera.
    void AddDevices(int count) {
        // All inserts go in one BEGIN/COMMIT.
        std::string sql = "BEGIN;";
        for (int i = 1; i <= count; ++i) {
            const std::string n = std::to_string(i);
            sql += "insert into Devices(Type,State,IP,MAC,LocalName,IsShowView) values(" +
                   std::to_string((i - 1) % 4) + ",0,'10.0.0." + n + "','MAC" + n + "','Room " + n +
                   "'," + std::to_string(i % 2) + ");";
        }
        Run(sql + "COMMIT;");
    }
    // Widgets are found by object name; a missing name gives null.
    static CMyListCtrl* Table(CVigilatoriaDlg& dlg) {
        return dlg.findChild<CMyListCtrl*>(QStringLiteral("deviceTable"));
    }
    static QString Cell(CVigilatoriaDlg& dlg, int row, int column) {
        return Table(dlg)->ItemText(row, column);
    }
    // A failed QVERIFY returns from Click only, but the slot is already marked failed.
    static void Click(CVigilatoriaDlg& dlg, const char* name) {
        QAbstractButton* button = dlg.findChild<QAbstractButton*>(QString::fromLatin1(name));
        QVERIFY(button != nullptr);
        button->click();
    }
    static QString PageText(CVigilatoriaDlg& dlg) {
        return dlg.findChild<QLabel*>(QStringLiteral("pageLabel"))->text();
    }

private slots:
    // Runs before every slot.
    void init() {
        m_db = std::make_unique<test::DeployedDatabase>();
        QVERIFY(m_db->Ok());
        // Every message goes to RecordMessage, so nothing modal stops the test.
        SetMessageBoxPresenter(RecordMessage);
        g_told = Told();
        // As the program wires them: the scan and the folders belong to the controller.
        InstalledDeviceActions().scanDevices = [] {
            return CVigilatoriaControl::GetInstance()->SendDiscover();
        };
        InstalledDeviceActions().removeDeviceFolders = RemoveDeviceFolders;
    }
    void cleanup() { m_db.reset(); }

    // Eighteen rows a page: 37 devices give 18 + 18 + 1, three pages.
    void pagesOfEighteen() {
        AddDevices(37);
        CVigilatoriaDlg dlg;
        dlg.OnInitDialog();
        QCOMPARE(PageText(dlg), QStringLiteral("Page:1/3"));
        QCOMPARE(Table(dlg)->rowCount(), 18);
        Click(dlg, "lastPageButton");  // last
        QCOMPARE(PageText(dlg), QStringLiteral("Page:3/3"));
        QCOMPARE(Table(dlg)->rowCount(), 1);
        // The number column counts across pages, so the single row on page 3 is 37.
        QCOMPARE(Cell(dlg, 0, CVigilatoriaDlg::kColNumber), QStringLiteral("37"));
        Click(dlg, "nextPageButton");  // next, already last: nothing
        QCOMPARE(dlg.CurrentPage(), 3u);
        Click(dlg, "previousPageButton");  // previous
        QCOMPARE(dlg.CurrentPage(), 2u);
        // Page 2 starts at the 19th device.
        QCOMPARE(Cell(dlg, 0, CVigilatoriaDlg::kColNumber), QStringLiteral("19"));
        Click(dlg, "firstPageButton");  // first
        QCOMPARE(dlg.CurrentPage(), 1u);

        // The page box: numbers beyond the end, 0, letters and negative numbers.
        const struct {
            const char* typed;
            unsigned page;
        } cases[] = {{"2", 2}, {"99", 3}, {"0", 1}, {"abc", 1}, {"-1", 3}, {"", 1}, {"2x", 2}};
        QLineEdit* box = dlg.findChild<QLineEdit*>(QStringLiteral("goToPageEdit"));
        for (const auto& c : cases) {
            box->setText(QString::fromLatin1(c.typed));
            Click(dlg, "goToPageButton");
            QVERIFY2(dlg.CurrentPage() == c.page, c.typed);
            // The box is emptied after every attempt.
            QVERIFY(box->text().isEmpty());
        }
    }

    void columnsShowTheDevice() {
        AddDevices(4);
        // Device 4 is a camera, made online with a stream address.
        Run("update Devices set State=1, RTSPUrl='rtsp://cam/x', RTSPUser='u', RTSPPassword='p' "
            "where ID=4");
        CVigilatoriaDlg dlg;
        dlg.RefreshList(true);
        // Icon cells hold file paths under the program folder's Resources/UI.
        const QString ui = QString::fromStdU16String(GetAppDir()) + "/Resources/UI/";
        QCOMPARE(Cell(dlg, 0, CVigilatoriaDlg::kColID), QStringLiteral("1"));
        QCOMPARE(Cell(dlg, 0, CVigilatoriaDlg::kColLocation), QStringLiteral("Room 1"));
        QCOMPARE(Cell(dlg, 0, CVigilatoriaDlg::kColTypeName), QStringLiteral("Door"));
        QCOMPARE(Cell(dlg, 0, CVigilatoriaDlg::kColTypeIcon), ui + "IconDeviceTypeDoor.png");
        QCOMPARE(Cell(dlg, 0, CVigilatoriaDlg::kColStatus), ui + "IconDeviceOff.png");
        // Device 1 has IsShowView 1 and gets a tick; device 2 has 0 and gets a cross, each after
        // three spaces.
        QCOMPARE(Cell(dlg, 0, CVigilatoriaDlg::kColView), QStringLiteral("   \u221A"));
        QCOMPARE(Cell(dlg, 1, CVigilatoriaDlg::kColView), QStringLiteral("   \u00D7"));
        QCOMPARE(Cell(dlg, 3, CVigilatoriaDlg::kColTypeName), QStringLiteral("IP Camera"));
        QCOMPARE(Cell(dlg, 3, CVigilatoriaDlg::kColStatus), ui + "IconDeviceOn.png");
        QCOMPARE(Cell(dlg, 3, CVigilatoriaDlg::kColRTSPUrl), QStringLiteral("rtsp://cam/x"));
        QCOMPARE(Cell(dlg, 3, CVigilatoriaDlg::kColMAC), QStringLiteral("MAC4"));
    }

    void filtersNarrowTheList() {
        AddDevices(40);
        CVigilatoriaDlg dlg;
        dlg.OnInitDialog();  // the opening scan marks every device offline
        // Set after the opening scan so the next reload sees 20 devices online.
        Run("update Devices set State=1 where ID<=20");
        Click(dlg, "lastPageButton");
        QCOMPARE(dlg.CurrentPage(), 3u);
        QLineEdit* keyword = dlg.findChild<QLineEdit*>(QStringLiteral("keywordEdit"));
        keyword->setText(QStringLiteral("Room 1"));  // 1, 10-19: 11 devices
        Click(dlg, "searchButton");
        QCOMPARE(PageText(dlg), QStringLiteral("Page:1/1"));
        // Eleven rows fit on one page.
        QCOMPARE(Table(dlg)->rowCount(), 11);

        Click(dlg, "onlineRadio");  // online only, the keyword kept
        // All eleven matches have IDs up to 20 and so are online.
        QCOMPARE(Table(dlg)->rowCount(), 11);
        keyword->setText(QStringLiteral("Room 2"));
        QTest::keyClick(keyword, Qt::Key_Return);  // Enter searches
        QCOMPARE(Table(dlg)->rowCount(), 2);       // 2 and 20
        Click(dlg, "offlineRadio");                // offline only clears the keyword
        QVERIFY(keyword->text().isEmpty());
        // Devices 21 to 40 are offline: 20 of them, 18 on page 1 of 2.
        QCOMPARE(Table(dlg)->rowCount(), 18);
        QCOMPARE(PageText(dlg), QStringLiteral("Page:1/2"));

        // A keyword with a quote is refused with a message.
        keyword->setText(QStringLiteral("Room'"));
        Click(dlg, "searchButton");
        QCOMPARE(g_told.texts.back(), std::u16string(u"Invalid Keyword."));
        QCOMPARE(keyword->text(), QString());  // the previous keyword back
        Click(dlg, "allStatesRadio");
        // All states and no keyword: 40 devices, three pages again.
        QCOMPARE(PageText(dlg), QStringLiteral("Page:1/3"));

        // A keyword no device has says so, rather than leaving an empty list to puzzle over.
        const size_t told = g_told.texts.size();
        keyword->setText(QStringLiteral("Attic"));
        Click(dlg, "searchButton");
        QCOMPARE(Table(dlg)->rowCount(), 0);
        QCOMPARE(g_told.texts.size(), told + 1);
        QCOMPARE(g_told.texts.back(),
                 std::u16string(u"Nothing found: no device matches \u201CAttic\u201D."));
        keyword->clear();

        // An empty table still reports page 1 of 1.
        Run("delete from Devices");
        dlg.RefreshList(true);
        QCOMPARE(PageText(dlg), QStringLiteral("Page:1/1"));
        QCOMPARE(Table(dlg)->rowCount(), 0);
    }

    // RefreshList(false) rewrites texts in the existing items, adds new devices where the page has
    // room and drops rows whose device is gone.
    void timerRefreshesCellsInPlace() {
        AddDevices(3);
        CVigilatoriaDlg dlg;
        dlg.RefreshList(true);
        QTableWidgetItem* status = Table(dlg)->item(1, CVigilatoriaDlg::kColStatus);
        QTableWidgetItem* location = Table(dlg)->item(1, CVigilatoriaDlg::kColLocation);
        Run("update Devices set State=1, LocalName='Lobby' where ID=2;"
            "insert into Devices(State,IP,MAC,LocalName) values(1,'10.0.0.9','MAC9','New')");
        dlg.RefreshList(false);
        // The same items, new texts: the row was not rebuilt.
        QCOMPARE(Table(dlg)->item(1, CVigilatoriaDlg::kColStatus), status);
        QCOMPARE(Table(dlg)->item(1, CVigilatoriaDlg::kColLocation), location);
        QVERIFY(status->text().endsWith(QStringLiteral("IconDeviceOn.png")));
        QCOMPARE(location->text(), QStringLiteral("Lobby"));
        QCOMPARE(Table(dlg)->rowCount(), 4);  // the new device joins the last page with room
        QCOMPARE(Cell(dlg, 3, CVigilatoriaDlg::kColLocation), QStringLiteral("New"));
        // Removing the first row's device shifts the others up.
        Run("delete from Devices where ID=1");
        dlg.RefreshList(false);
        // A device gone from the page leaves it; the others move up and are numbered anew.
        QCOMPARE(Table(dlg)->rowCount(), 3);
        QCOMPARE(Cell(dlg, 0, CVigilatoriaDlg::kColID), QStringLiteral("2"));
        QCOMPARE(Cell(dlg, 0, CVigilatoriaDlg::kColNumber), QStringLiteral("1"));
    }

    // With Connect ticked, devices that go offline leave the page at the next refresh and come
    // back when they answer again; the selected device stays selected.
    void aFilteredPageFollowsItsDevices() {
        AddDevices(40);
        Run("update Devices set State=1");
        CVigilatoriaDlg dlg;
        dlg.OnInitDialog();
        Click(dlg, "onlineRadio");
        QCOMPARE(Table(dlg)->rowCount(), 18);
        Table(dlg)->selectRow(2);
        const QString selected = Cell(dlg, 2, CVigilatoriaDlg::kColID);

        // Devices 1 and 2 go offline; 38 remain online, still three pages, and the device selected
        // at row 2 (ID 3) moves to row 0.
        Run("update Devices set State=0 where ID<=2");
        dlg.RefreshList(false);
        QCOMPARE(PageText(dlg), QStringLiteral("Page:1/3"));
        QCOMPARE(Cell(dlg, 0, CVigilatoriaDlg::kColID), selected);
        QCOMPARE(Table(dlg)->selectionModel()->selectedRows().size(), 1);
        QCOMPARE(Table(dlg)->selectionModel()->selectedRows().first().row(), 0);

        Run("update Devices set State=0");  // every device stopped
        dlg.RefreshList(false);
        // No device online still reports page 1 of 1.
        QCOMPARE(PageText(dlg), QStringLiteral("Page:1/1"));
        QCOMPARE(Table(dlg)->rowCount(), 0);

        Run("update Devices set State=1");  // a new scan finds them again
        dlg.RefreshList(false);
        QCOMPARE(PageText(dlg), QStringLiteral("Page:1/3"));
        QCOMPARE(Table(dlg)->rowCount(), 18);
    }

    // The dialog opens on an empty database, and the refresh after the scan's answers arrive must
    // fill page 1 up to 18 rows.
    void aFirstScanFillsTheShownPage() {
        CVigilatoriaDlg dlg;
        dlg.OnInitDialog();  // nothing stored yet
        AddDevices(20);      // then the answers arrive
        dlg.RefreshList(false);
        QCOMPARE(PageText(dlg), QStringLiteral("Page:1/2"));
        QCOMPARE(Table(dlg)->rowCount(), 18);
        // With the rows in ID order, row 17 is both the 18th number and ID 18.
        QCOMPARE(Cell(dlg, 17, CVigilatoriaDlg::kColNumber), QStringLiteral("18"));
        QCOMPARE(Cell(dlg, 17, CVigilatoriaDlg::kColID), QStringLiteral("18"));
    }

    void deleteRemovesTheRowAndTheFolders() {
        AddDevices(2);
        // Device folders are named by MAC, here device 2's.
        const std::string upload = GetAppPathUtf8(u"Devices/Upload/MAC2");
        const std::string download = GetAppPathUtf8(u"Devices/Download/MAC2");
        // A subfolder checks that removal takes the whole tree.
        std::filesystem::create_directories(upload + "/sub");
        std::filesystem::create_directories(download);
        CVigilatoriaDlg dlg;
        dlg.RefreshList(true);
        Click(dlg, "deleteButton");
        // With no row selected, delete asks for a selection first.
        QCOMPARE(g_told.texts.back(), std::u16string(u"Please select device first."));
        Table(dlg)->selectRow(1);
        // Answering No keeps both the row and the folders.
        g_told.answer = 0;  // No
        Click(dlg, "deleteButton");
        QCOMPARE(g_told.texts.back(),
                 std::u16string(u"Are you sure you want to delete this device?"));
        QCOMPARE(Table(dlg)->rowCount(), 2);
        g_told.answer = 1;  // Yes
        Click(dlg, "deleteButton");
        QCOMPARE(Table(dlg)->rowCount(), 1);
        QVERIFY(!std::filesystem::exists(upload));
        QVERIFY(!std::filesystem::exists(download));
        // Removes the Devices folder left behind under the program folder.
        std::filesystem::remove_all(GetAppPathUtf8(u"Devices"));
    }

    void actionsRefuseDevicesThatCannotDoThem() {
        // Rows 0 to 3 hold a door, an indoor unit, a management unit and a camera.
        AddDevices(4);  // door, indoor, management, camera
        // The door gets an IP that calling refuses.
        Run("update Devices set IP='0.0.0.0' where ID=1");
        CVigilatoriaDlg dlg;
        dlg.RefreshList(true);
        const struct {
            int row;
            const char* button;
            const char16_t* message;  // null: accepted
        } cases[] = {
            {1, "viewButton", u"This device doesn't support to view."},
            {2, "viewButton", u"This device doesn't support to view."},
            {3, "callButton", u"You can't call to IPC device."},
            {0, "callButton", u"Calling failed, this IP address is invalid."},
            {1, "unlockButton", u"This device doesn't support to open door."},
            {3, "unlockButton", u"This device doesn't support to open door."},
            {0, "viewButton", nullptr},
            {3, "viewButton", nullptr},
            {1, "callButton", nullptr},
            {0, "unlockButton", nullptr},
        };
        // A case with no message must leave nothing recorded; otherwise the last message recorded
        // must be the expected one.
        for (const auto& c : cases) {
            g_told.texts.clear();
            Table(dlg)->selectRow(c.row);
            Click(dlg, c.button);
            if (c.message == nullptr) {
                QVERIFY2(g_told.texts.empty(), c.button);
            } else {
                QVERIFY2(!g_told.texts.empty() && g_told.texts.back() == c.message, c.button);
            }
        }
    }

    // Escape must neither reject nor hide the dialog.
    void escapeKeepsTheWindowOpen() {
        CVigilatoriaDlg dlg;
        dlg.OnInitDialog();
        dlg.show();
        QSignalSpy rejected(&dlg, &QDialog::rejected);
        QTest::keyClick(&dlg, Qt::Key_Escape);
        QCOMPARE(rejected.count(), 0);
        QVERIFY(dlg.isVisible());
    }
};

QTEST_MAIN(VigilatoriaDlgTest)
#include "vigilatoria_dlg_test.moc"
