// The main window of a desk on a site's shared device list, against a real PostgreSQL server:
// a door another desk marks for viewing gets its tile and its picture window here, as a change
// made at this desk does, and a door unmarked there stops here.
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "device_record.h"
#include "helpers.h"
#include "pg_server.h"
#include "pg_store.h"
#include "recording_player.h"
#include "show_video_wnd.h"
#include "store.h"
#include "store_choice.h"
#include "text.h"
#include "view_channel.h"
#include "view_dlg.h"

using namespace tovan;

using test::g_players;
using test::MakeRecordingPlayer;
using test::RecordingPlayer;

class SharedTilesTest : public QObject {
    Q_OBJECT

private slots:
    void aDoorMarkedAtAnotherDeskPlaysInATileHere() {
        test::PgServer server;
        QVERIFY2(server.Ok(), server.Log().c_str());
        setenv("PGPASSFILE", server.PasswordFile().c_str(), 1);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // This desk, as the program opens it at start: the shared store with its copy.
        std::u16string why;
        QCOMPARE(
            UseSharedStore(server.Url(), "desk-b",
                           folder.filePath(QStringLiteral("SharedCopy.db")).toStdU16String(), &why),
            0);
        StoreOpenFailure failure;
        QCOMPARE(ProgramStore().Open(FromUtf8(server.Url()), 3000, &failure), 0);
        int found = 0;
        QVERIFY(ProgramStore().UpgradeLayout(&found) != SchemaCheck::kFailed);

        // The other desk, with a door found but not yet marked for viewing.
        PgStore deskA("desk-a");
        QCOMPARE(deskA.Open(FromUtf8(server.Url()), 3000, &failure), 0);
        DeviceRecord door = MakeDeviceRecord();
        CopyText(door.MAC, u"0C1105AABB01");
        CopyText(door.IP, u"10.77.0.2");
        CopyText(door.LocalName, u"Gate");
        QCOMPARE(deskA.AddDevice(&door, true), 0);

        CViewDlg dlg(nullptr, MakeRecordingPlayer);
        dlg.resize(1280, 770);
        dlg.show();
        dlg.InitTiles();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QCOMPARE(dlg.ShownHint(), CViewDlg::FirstRunHint());
        RecordingPlayer& first = *g_players[0];
        QVERIFY(first.locations.empty());

        // The operator at the other desk ticks ShowView and saves.
        QCOMPARE(deskA.GetDeviceByMac(u"0C1105AABB01", &door), 0);
        door.IsShowView = 1;
        QCOMPARE(deskA.UpdateDevice(&door), 0);
        const ChannelPlace place = PlaceChannel(dlg.rect(), dlg.ViewCount(), 0);
        QElapsedTimer shown;
        shown.start();
        // The tile plays the door into a window of the tile's size, not into one shrunk away.
        QTRY_VERIFY_WITH_TIMEOUT(!first.locations.empty(), 10000);
        QCOMPARE(first.locations, std::vector<std::string>{"rtsp://10.77.0.2/live/ch00"});
        QCOMPARE(dlg.Channel(0).tile->geometry(), place.window);
        QVERIFY(dlg.Channel(0).tile->isVisible());
        QCOMPARE(first.windows.back(), static_cast<uintptr_t>(dlg.Channel(0).tile->winId()));
        qInfo("the tile played %lld ms after the other desk's change", shown.elapsed());

        // Unmarked there: the tile empties here and its stream stops.
        door.IsShowView = 0;
        QCOMPARE(deskA.UpdateDevice(&door), 0);
        QTRY_COMPARE_WITH_TIMEOUT(dlg.ShownHint(), CViewDlg::FirstRunHint(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(first.stops, 1, 10000);
        QCOMPARE(dlg.Channel(0).tile->geometry(), QRect(0, 0, 1, 1));

        dlg.hide();
        deskA.Close();
        StopStoreListener();
        ProgramStore().Close();
    }
};

QTEST_MAIN(SharedTilesTest)
#include "shared_tiles_test.moc"
