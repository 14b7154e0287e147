// The main window's channels against a real device database, with players that only record what
// they are asked to do.
#include <QApplication>
#include <QFontMetrics>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "confirm_dlg.h"
#include "deployed_database.h"
#include "helpers.h"
#include "history_store.h"
#include "missed_badge.h"
#include "recording_player.h"
#include "shared_drawing.h"
#include "show_video_wnd.h"
#include "text.h"
#include "view_channel.h"
#include "view_dlg.h"
#include "view_settings.h"

using namespace tovan;
using test::g_players;
using test::MakeRecordingPlayer;
using test::RecordingPlayer;

namespace {

// Whether some pixel of the area is white.
bool HasWhite(const QImage& image, const QRect& area) {
    // QRect's bottom() and right() are the last pixels inside, so the scan covers the area exactly
    // and stops at the first pure white pixel; an empty area gives false.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (image.pixelColor(x, y) == QColor(Qt::white)) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

class ViewDlgTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<test::DeployedDatabase> m_db;

    // Runs a statement on the test database; any result but 0 fails the current test.
    void Run(const std::string& sql) { QCOMPARE(m_db->Run(sql), 0); }
    // Devices 1..count marked for viewing, all doors unless changed afterwards.
    void AddShown(int count) {
        // All rows go in one transaction. On each test's fresh database device n gets ID n, which
        // the later updates by ID rely on, with IP 10.0.0.n, MAC Mn, name "Door n" and Type 0.
        std::string sql = "BEGIN;";
        for (int i = 1; i <= count; ++i) {
            const std::string n = std::to_string(i);
            sql += "insert into Devices(Type,IP,MAC,LocalName,IsShowView) values(0,'10.0.0." + n +
                   "','M" + n + "','Door " + n + "',1);";
        }
        Run(sql + "COMMIT;");
    }
    static QString Label(const CViewDlg& dlg, unsigned i) {
        return QString::fromUtf16(dlg.Channel(i).label);
    }

private slots:
    // Each test gets a fresh database and no stored layout, and g_players is emptied so that
    // g_players[i] is the player of the i-th tile this test's window made.
    void init() {
        m_db = std::make_unique<test::DeployedDatabase>();
        QVERIFY(m_db->Ok());
        std::filesystem::create_directories(GetAppPathUtf8(u"config/System"));
        std::filesystem::remove(GetAppPathUtf8(u"config/System/system.ini"));
        g_players.clear();
    }
    void cleanup() { m_db.reset(); }

    void gridRectangles() {
        const QRect client(0, 0, 1280, 770);  // 720 below the toolbar
        // With 4 tiles each is 1280/2 by 720/2, and index 3 is column 1, row 1: 640, 50+360. The
        // picture window is the tile less one pixel at left, right and bottom and 31 at top for
        // the title strip: 641, 441, 640-2, 360-32. Nine tiles floor 1280/3 to 426.
        const struct {
            unsigned count, index;
            QRect tile, window;
        } cases[] = {
            {1, 0, QRect(0, 50, 1280, 720), QRect(1, 81, 1278, 688)},
            {4, 3, QRect(640, 410, 640, 360), QRect(641, 441, 638, 328)},
            {9, 5, QRect(852, 290, 426, 240), QRect(853, 321, 424, 208)},
            {16, 15, QRect(960, 590, 320, 180), QRect(961, 621, 318, 148)},
            {7, 4, QRect(426, 290, 426, 240), QRect(427, 321, 424, 208)},  // 7 uses the 3x3 grid
        };
        for (const auto& c : cases) {
            const ChannelPlace place = PlaceChannel(client, c.count, c.index);
            QCOMPARE(place.tileRect, c.tile);
            QCOMPARE(place.window, c.window);
        }
        const ChannelPlace place = PlaceChannel(client, 4, 0);
        // Inside the one-pixel border the title starts 10 pixels in, and the three 25-pixel icons
        // sit 35 apart from the right: call at 610, unlock at 575, view at 540, which leaves the
        // title 528 wide.
        QCOMPARE(place.innerRect, QRect(1, 51, 638, 358));
        QCOMPARE(place.labelRect, QRect(11, 51, 528, 29));
        QCOMPARE(place.callRect, QRect(610, 51, 25, 25));
        QCOMPARE(place.unlockRect, QRect(575, 51, 25, 25));
        QCOMPARE(place.viewRect, QRect(540, 51, 25, 25));
        // InsideWithEdges counts left+width and top+height as still inside: 610+25 = 635 and 51+25
        // = 76 hit, while 636 does not.
        QVERIFY(InsideWithEdges(place.callRect, QPoint(635, 76)));  // edges count
        QVERIFY(!InsideWithEdges(place.callRect, QPoint(636, 76)));
    }

    // A stored count of zero or less means the default four, a count above sixteen is cut to
    // sixteen, and 7 is kept as it is.
    void storedLayoutIsKeptWithinSixteen() {
        const struct {
            int stored;
            unsigned used;
        } cases[] = {{0, 4}, {1, 1}, {9, 9}, {16, 16}, {17, 16}, {1000, 16}, {-3, 4}, {7, 7}};
        for (const auto& c : cases) {
            QCOMPARE(UsableViewCount(c.stored), c.used);
        }
    }

    void fillAssignsShownDevicesAndKeepsUnchangedStreams() {
        AddShown(5);
        Run("update Devices set IsShowView=0 where ID=2");
        CViewDlg dlg(nullptr, MakeRecordingPlayer);
        dlg.resize(1280, 770);
        dlg.InitTiles();
        QCOMPARE(dlg.ViewCount(), 4u);
        QCOMPARE(Label(dlg, 0), QStringLiteral("Door 1:10.0.0.1 - (Door)"));
        QCOMPARE(Label(dlg, 3), QStringLiteral("Door 5:10.0.0.5 - (Door)"));
        QCOMPARE(g_players[0]->locations, std::vector<std::string>{"rtsp://10.0.0.1/live/ch00"});

        // Growing to nine saves the count and keeps the four running streams; the new tiles stay
        // empty because only four devices are marked, and choosing the shown layout again reopens
        // nothing.
        dlg.OnLayoutButton(9);
        QCOMPARE(ReadViewCount(), 9);
        for (unsigned i = 0; i < 4; ++i) {
            QCOMPARE(g_players[i]->locations.size(), size_t{1});  // not restarted
        }
        QCOMPARE(Label(dlg, 4), QString());  // only four devices are marked
        dlg.OnLayoutButton(9);               // the layout shown: nothing happens
        QCOMPARE(g_players[0]->locations.size(), size_t{1});

        // Shrinking to one tile empties channel 1 and parks its tile at 1x1 in the corner at once,
        // but its stream stops only when the clean-up runs; channel 0 keeps playing.
        dlg.OnLayoutButton(1);
        QCOMPARE(dlg.Channel(1).Type, kNoDeviceType);
        QCOMPARE(dlg.Channel(1).tile->geometry(), QRect(0, 0, 1, 1));
        dlg.OnCleanUp();  // 50 ms later: emptied channels stop their streams
        QCOMPARE(g_players[1]->stops, 1);
        QCOMPARE(g_players[0]->stops, 0);
    }

    void iconsAndLabelsFollowTheType() {
        AddShown(4);
        // Type 0 is a door with all three icons, 1 and 2 show only Call, and 3 is a camera with
        // only View; the camera has no name and an IP that is no address, and it plays from its
        // RTSPUrl with user and password placed after the scheme.
        Run("update Devices set Type=1 where ID=2; update Devices set Type=2 where ID=3;"
            "update Devices set Type=3, IP='bad', LocalName='', Model='', RTSPUrl='rtsp://cam/s',"
            "RTSPUser='u', RTSPPassword='p' where ID=4");
        CViewDlg dlg(nullptr, MakeRecordingPlayer);
        dlg.resize(1280, 770);
        dlg.InitTiles();
        const struct {
            unsigned channel;
            int call, unlock, view;
        } icons[] = {{0, 1, 1, 1}, {1, 1, 0, 0}, {2, 1, 0, 0}, {3, 0, 0, 1}};
        for (const auto& c : icons) {
            QCOMPARE(dlg.Channel(c.channel).callIcon, c.call);
            QCOMPARE(dlg.Channel(c.channel).unlockIcon, c.unlock);
            QCOMPARE(dlg.Channel(c.channel).viewIcon, c.view);
        }
        // An empty name is shown as Unknow, and a camera's title carries its location instead of
        // its IP.
        QCOMPARE(Label(dlg, 3), QStringLiteral("Unknow:rtsp://cam/s - (IP Camera)"));
        // The camera plays from its own location with its credentials, until the clean-up
        // finds its IP is no address.
        QCOMPARE(g_players[3]->locations, std::vector<std::string>{"rtsp://u:p@cam/s"});
        dlg.OnCleanUp();
        QCOMPARE(g_players[3]->stops, 1);
    }

    void aTileWhoseNewStreamCannotPlayStopsTheOldOne() {
        AddShown(1);
        CViewDlg dlg(nullptr, MakeRecordingPlayer);
        dlg.resize(1280, 770);
        dlg.InitTiles();
        QCOMPARE(g_players[0]->locations.size(), size_t{1});
        // The row now names a camera whose location is too long for its field and a tile.
        Run("update Devices set Type=3, LocalName='Yard', RTSPUrl='rtsp://cam/" +
            std::string(300, 'a') + "' where ID=1");
        // Refilling with a location longer than the field holds opens nothing and stops the tile's
        // old stream, so no door picture plays under the camera's title.
        dlg.FillChannels();
        QCOMPARE(g_players[0]->locations.size(), size_t{1});  // nothing new opened
        QCOMPARE(g_players[0]->stops, 1);  // and the door's picture is not left under "Yard"
    }

    void watchdogRestartsAStalledStreamButNotASlowCamera() {
        AddShown(3);
        CViewDlg dlg(nullptr, MakeRecordingPlayer);
        dlg.resize(1280, 770);
        dlg.InitTiles();
        // Channel 1 plays 25 pictures a second; channel 2 never shows one; channel 3 is a camera
        // of one picture in ten seconds.
        RecordingPlayer& quick = *g_players[0];
        RecordingPlayer& silent = *g_players[1];
        RecordingPlayer& slow = *g_players[2];
        // The watchdog's wait follows the picture gap: 40 ms gives five ticks and 10000 ms gives
        // twelve, and the slow camera's clock moves every tenth tick, inside that. The silent
        // channel has no gap and a clock stuck at 0, so it waits twelve ticks: 60 ticks restart it
        // five times, six opens counting the first.
        quick.gapMs = 40;
        slow.gapMs = 10000;
        for (int tick = 1; tick <= 60; ++tick) {
            quick.timeMs += 1000;
            if (tick % 10 == 0) {
                slow.timeMs += 10000;
            }
            dlg.OnWatchdog();
        }
        QCOMPARE(quick.locations.size(), size_t{1});
        QCOMPARE(slow.locations.size(), size_t{1});
        QCOMPARE(silent.locations.size(), size_t{6});  // started, then every twelfth tick
        // quick's clock stops moving from here, and five ticks are its whole allowance.
        for (int tick = 1; tick <= 5; ++tick) {
            dlg.OnWatchdog();  // channel 1 stalls now: seen within five ticks
        }
        QCOMPARE(quick.locations.size(), size_t{2});
    }

    void aCutTitleEndsInAnEllipsisAndTheIconsSayWhatTheyDo() {
        AddShown(2);
        // Sixty W's cannot fit the title strip of a 320-pixel tile.
        Run("update Devices set LocalName='" + std::string(60, 'W') + "' where ID=1");
        CViewDlg dlg(nullptr, MakeRecordingPlayer);
        dlg.resize(1280, 770);
        dlg.InitTiles();
        dlg.OnLayoutButton(16);  // tiles of 320 pixels: 208 for the title
        const ViewChannel& cut = dlg.Channel(0);
        // The shown title keeps a leading part of the full one, ends in U+2026 and fits the title
        // rectangle in the shared 18 font; the tip at the title gives the full text only when it
        // was cut.
        const QString shown = dlg.ShownLabel(0);
        QVERIFY2(shown.endsWith(QChar(0x2026)), qPrintable(shown));
        QVERIFY(Label(dlg, 0).startsWith(shown.chopped(1)));
        QVERIFY(QFontMetrics(SharedFont18()).horizontalAdvance(shown) <= cut.labelRect.width());
        QCOMPARE(dlg.ToolTipAt(cut.labelRect.center()), Label(dlg, 0));
        // A title that fits is drawn whole and needs no tip.
        QCOMPARE(dlg.ShownLabel(1), Label(dlg, 1));
        QCOMPARE(dlg.ToolTipAt(dlg.Channel(1).labelRect.center()), QString());
        const struct {
            QRect where;
            QString tip;
        } icons[] = {{cut.callRect, QStringLiteral("Call")},
                     {cut.unlockRect, QStringLiteral("Open door")},
                     {cut.viewRect, QStringLiteral("View alone")},
                     {cut.innerRect, QString()}};
        // Each icon's centre gives its own tip, and the picture area below gives none.
        for (const auto& icon : icons) {
            QCOMPARE(dlg.ToolTipAt(icon.where.center()), icon.tip);
        }
    }

    void anEmptyGridSaysWhatToDoUntilATileHasADevice() {
        Run("insert into Devices(Type,IP,MAC,LocalName,IsShowView) values(0,'10.0.0.1','M1',"
            "'Gate',0)");  // found, not yet marked for viewing
        CViewDlg dlg(nullptr, MakeRecordingPlayer);
        dlg.resize(1280, 770);
        dlg.InitTiles();
        // With no device marked the window shows a hint and draws something white in a band across
        // the middle of the first tile row, with black above it; once a device is marked and the
        // channels are refilled, the hint is gone.
        QCOMPARE(dlg.ShownHint(), QString::fromUtf8("Press Setting to scan for devices, then tick "
                                                    "\u201CShowView\u201D in the editor to watch a "
                                                    "door here."));
        // One line across the middle of the first row of tiles.
        const int middle = dlg.Channel(0).innerRect.center().y();
        const QImage drawn = dlg.grab().toImage();
        QVERIFY(HasWhite(drawn, QRect(0, middle - 6, 1280, 12)));
        QVERIFY(!HasWhite(drawn, QRect(10, middle - 60, 600, 30)));  // black above it

        Run("update Devices set IsShowView=1");
        dlg.FillChannels();
        QCOMPARE(dlg.ShownHint(), QString());
    }

    void closingDuringACallAsksFirst() {
        // What the operator does while the question is open: answers it, or does nothing while
        // the call ends by itself.
        enum class Meanwhile { kNothingAsked, kNo, kYes, kCallEnds };
        const struct {
            Meanwhile meanwhile;
            bool closes;
        } cases[] = {{Meanwhile::kNothingAsked, true},
                     {Meanwhile::kNo, false},
                     {Meanwhile::kYes, true},
                     {Meanwhile::kCallEnds, true}};
        for (const auto& c : cases) {
            // The window reads call through the callback, and the timer below changes it in the
            // kCallEnds case.
            bool call = c.meanwhile != Meanwhile::kNothingAsked;
            CViewDlg dlg(nullptr, MakeRecordingPlayer);
            dlg.SetCallInProgress([&call] { return call; });
            dlg.show();
            QString asked;
            QTimer operatorHand;
            // close() stays inside the modal question, yet this 20 ms timer still fires there,
            // finds the question by its object name among the top-level windows and acts once:
            // asked is set on the first visit, and later ticks return.
            connect(&operatorHand, &QTimer::timeout, &dlg, [&] {
                CConfirmDlg* box = nullptr;
                for (QWidget* window : QApplication::topLevelWidgets()) {
                    if (window->objectName() == QStringLiteral("endCallQuestion")) {
                        box = qobject_cast<CConfirmDlg*>(window);
                    }
                }
                if (box == nullptr || !box->isVisible() || !asked.isEmpty()) {
                    return;
                }
                asked = box->windowTitle() + QStringLiteral(": ") + box->Text();
                QVERIFY(box->isModal());
                if (c.meanwhile == Meanwhile::kCallEnds) {
                    // Nobody clicks: the question has to go away by itself once the call ends, and
                    // the window then closes.
                    call = false;  // the door hung up: nobody answers, the question goes
                    return;
                }
                const char* button = c.meanwhile == Meanwhile::kYes ? "yesButton" : "noButton";
                QTest::mouseClick(box->findChild<QPushButton*>(QLatin1String(button)),
                                  Qt::LeftButton);
            });
            operatorHand.start(20);
            // Only No keeps the window open; with no call, close() asks nothing.
            QCOMPARE(dlg.close(), c.closes);
            QCOMPARE(dlg.isVisible(), !c.closes);
            QCOMPARE(asked, c.meanwhile == Meanwhile::kNothingAsked
                                ? QString()
                                : QStringLiteral("Confirmation: A call is in progress. End the "
                                                 "call and close Merlix Tovan?"));
        }
    }

    void missedCallsShowOnTheBadgeAndTheMinimisedTitle() {
        // The call history tables are set up in the program database before any rows are added to
        // it.
        UpgradeHistorySchema(ProgramDatabase());
        CViewDlg dlg(nullptr, MakeRecordingPlayer);
        dlg.resize(1280, 770);
        dlg.InitTiles();
        CMissedBadge* badge = dlg.findChild<CMissedBadge*>();
        QVERIFY(badge != nullptr);
        QVERIFY(badge->isHidden());
        const QString plain = CViewDlg::PlainTitle();
        QVERIFY(plain.startsWith(QStringLiteral("Merlix Tovan V")));

        const auto missed = [](int count) {
            for (int i = 0; i < count; ++i) {
                CallLogRow row;
                row.startUtc = UtcNow();
                row.result = CallResult::kMissed;
                QVERIFY(AddCallLog(ProgramDatabase(), row) > 0);
            }
        };
        // The badge shows the count up to nine and 9+ above that, while the minimised title gives
        // the full count, singular for one; marking the calls seen hides the badge.
        missed(1);
        dlg.RefreshMissedCalls();
        QCOMPARE(badge->Text(), QStringLiteral("1"));
        QVERIFY(!badge->isHidden());
        QCOMPARE(dlg.windowTitle(), plain);  // the title tells only while minimised

        dlg.setWindowState(Qt::WindowMinimized);
        QCOMPARE(dlg.windowTitle(), plain + QStringLiteral(" (1 missed call)"));
        missed(11);
        dlg.RefreshMissedCalls();
        QCOMPARE(badge->Text(), QStringLiteral("9+"));
        QCOMPARE(dlg.windowTitle(), plain + QStringLiteral(" (12 missed calls)"));
        dlg.setWindowState(Qt::WindowNoState);
        QCOMPARE(dlg.windowTitle(), plain);

        MarkCallsSeen(ProgramDatabase());
        dlg.RefreshMissedCalls();
        QVERIFY(badge->isHidden());
    }
};

QTEST_MAIN(ViewDlgTest)
#include "view_dlg_test.moc"
