// CUnlockRelay: the buttons and their geometry for relay masks, the empty mask, and a request
// running off the window thread while the dialog stays usable but ignores further clicks.
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "cpp_sqlite3.h"
#include "deployed_database.h"
#include "helpers.h"
#include "history_store.h"
#include "message_box.h"
#include "screen_fit.h"
#include "seen_addresses.h"
#include "unlock_relay.h"

using tovan::CUnlockRelay;

namespace {

std::vector<std::u16string> g_messages;
int g_answer = 1;  // what the operator answers a question

int Capture(const std::u16string& text, const std::u16string&, uint32_t) {
    g_messages.push_back(text);
    return g_answer;
}

void Name(CUnlockRelay& dialog, uint8_t mask) {
    tovan::CopyText(dialog.Device().IP, u"127.0.0.2");
    tovan::CopyText(dialog.Device().RelayA, u"Front gate");
    tovan::CopyText(dialog.Device().RelayB, u"Garage");
    tovan::CopyText(dialog.Device().RelayC, u"Lobby");
    tovan::CopyText(dialog.Device().RelayD, u"Back door");
    dialog.Device().RelayNum = mask;
}

}  // namespace

class UnlockRelayTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        g_messages.clear();
        tovan::SetMessageBoxPresenter(Capture);
    }
    void buttonsFollowTheMask_data();
    void buttonsFollowTheMask();
    void anEmptyMaskShowsNoDialog();
    void aTallDialogScrollsOnASmallScreen();
    void aRequestRunsAsideAndItsResultIsShown();
    void enterOpensTheSelectedRelayWhereverItWasOpened();
    void aDoorThatMovedAsksBeforeItsPasswordGoesThere();
    void thePromptNamesTheDevice();
};

void UnlockRelayTest::buttonsFollowTheMask_data() {
    QTest::addColumn<int>("mask");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QList<int>>("relays");
    QTest::addColumn<QList<int>>("tops");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("cancelTop");

    QTest::newRow("all four") << 0x0F << QStringList{"Front gate", "Garage", "Lobby", "Back door"}
                              << QList<int>{1, 2, 3, 4} << QList<int>{118, 190, 262, 334} << 466
                              << 397;
    QTest::newRow("relay C alone")
        << 0x04 << QStringList{"Lobby"} << QList<int>{3} << QList<int>{106} << 226 << 157;
    QTest::newRow("relays B and D") << 0x0A << QStringList{"Garage", "Back door"}
                                    << QList<int>{2, 4} << QList<int>{110, 182} << 306 << 237;
    QTest::newRow("bits above D ignored")
        << 0xF4 << QStringList{"Lobby"} << QList<int>{3} << QList<int>{106} << 226 << 157;
}

void UnlockRelayTest::buttonsFollowTheMask() {
    QFETCH(int, mask);
    QFETCH(QStringList, labels);
    QFETCH(QList<int>, relays);
    QFETCH(QList<int>, tops);
    QFETCH(int, height);
    QFETCH(int, cancelTop);

    CUnlockRelay dialog;
    Name(dialog, static_cast<uint8_t>(mask));
    dialog.Create();
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.RelayCount(), labels.size());
    QCOMPARE(dialog.size(), QSize(473, height));
    const QPushButton* cancel = dialog.findChild<QPushButton*>(QStringLiteral("cancelButton"));
    QCOMPARE(cancel->geometry(), QRect(194, cancelTop, 86, 39));
    for (int k = 1; k <= 4; ++k) {
        const QPushButton* button = dialog.RelayButton(k);
        if (k <= labels.size()) {
            QVERIFY(!button->isHidden());
            QCOMPARE(button->text(), labels[k - 1]);
            QCOMPARE(dialog.RelayForButton(k), relays[k - 1]);
            QCOMPARE(button->geometry(), QRect(101, tops[k - 1], 270, 36));
        } else {
            QVERIFY(button->isHidden());
            QCOMPARE(dialog.RelayForButton(k), 0);
        }
    }
    // The group stays centred where the one-relay dialog stands.
    CUnlockRelay single;
    Name(single, 0x01);
    single.Create();
    QCOMPARE(dialog.y() + dialog.height() / 2, single.y() + single.height() / 2);
    QVERIFY(g_messages.empty());
}

// Run on a screen scaled to twice the size, as door_unlock_relay_scaled does: four relays no
// longer fit, so the dialog scrolls and its Cancel can be reached.
void UnlockRelayTest::aTallDialogScrollsOnASmallScreen() {
    CUnlockRelay dialog;
    Name(dialog, 0x0F);
    dialog.Create();
    const QRect room = tovan::ClientRoom(&dialog);
    if (room.height() >= 466) {
        QSKIP("the screen holds the whole dialog; run with QT_SCALE_FACTOR=2");
    }
    const auto* area = dialog.findChild<QScrollArea*>();
    QVERIFY(area != nullptr && area->isVisibleTo(&dialog));
    QVERIFY(dialog.height() <= room.height());
    const QPushButton* cancel = dialog.findChild<QPushButton*>(QStringLiteral("cancelButton"));
    QCOMPARE(cancel->parentWidget(), area->widget());
    QCOMPARE(cancel->geometry(), QRect(194, 397, 86, 39));
    QCOMPARE(area->widget()->size(), QSize(473, 466));

    // Laid out again for one relay: the page shrinks with it, and the window stays in its room.
    Name(dialog, 0x04);
    dialog.ConfigureRelayButtons();
    QCOMPARE(area->widget()->size(), QSize(473, 226));
    QVERIFY(dialog.width() <= room.width() && dialog.height() <= room.height());
    QCOMPARE(cancel->geometry(), QRect(194, 157, 86, 39));
}

void UnlockRelayTest::anEmptyMaskShowsNoDialog() {
    CUnlockRelay modal;  // a device not in the store arrives all zero
    bool shown = false;
    QTimer::singleShot(0, &modal, [&] {
        shown = modal.isVisible();
        modal.reject();
    });
    modal.DoModal();
    QVERIFY(!shown);
    QCOMPARE(g_messages, std::vector<std::u16string>{u"Opening door failed."});

    g_messages.clear();
    CUnlockRelay modeless;
    Name(modeless, 0x00);
    modeless.Create();
    modeless.ConfigureRelayButtons();
    QVERIFY(!modeless.isVisible());
    QCOMPARE(g_messages, std::vector<std::u16string>{u"Opening door failed."});
}

void UnlockRelayTest::aRequestRunsAsideAndItsResultIsShown() {
    std::mutex lock;
    std::condition_variable released;
    bool go = false;
    std::atomic<int> requests{0};
    std::u16string sentTo;
    int sentRelay = 0;
    int answer = 0;

    CUnlockRelay dialog;
    Name(dialog, 0x0A);
    tovan::CopyText(dialog.Device().UnlockUser, u"admin");
    tovan::CopyText(dialog.Device().UnlockPassword, u"p&ss word");
    dialog.SetDoorOpener(
        [&](const char16_t* ip, const char16_t* user, const char16_t* password, int relay) {
            ++requests;
            std::unique_lock guard(lock);
            sentTo = std::u16string(ip) + u"|" + user + u"|" + password;
            sentRelay = relay;
            released.wait(guard, [&] { return go; });
            go = false;
            return answer == 0 ? tovan::DoorAnswer{200, ""}
                               : tovan::DoorAnswer{401, tovan::DoorFailureText(401, 0, "")};
        });
    dialog.Create();
    dialog.show();
    QSignalSpy opened(&dialog, &CUnlockRelay::RelayOpened);

    for (const int result : {0, -1}) {
        g_messages.clear();
        answer = result;
        QTest::mouseClick(dialog.RelayButton(2), Qt::LeftButton);  // relay D
        QVERIFY(dialog.IsBusy());
        QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("promptLabel"))->text(),
                 QStringLiteral("Opening Back door (up to 10 s)..."));
        // While it runs the window answers but takes no second request and does not close.
        QTest::mouseClick(dialog.RelayButton(1), Qt::LeftButton);
        QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("cancelButton")),
                          Qt::LeftButton);
        QTest::qWait(50);
        QVERIFY(dialog.isVisible());
        QVERIFY(g_messages.empty());
        {
            std::lock_guard guard(lock);
            go = true;
        }
        released.notify_all();
        QVERIFY(opened.wait(5000));
        QVERIFY(!dialog.IsBusy());
        // A failure says why on the line after the usual one.
        QCOMPARE(g_messages,
                 std::vector<std::u16string>{
                     result == 0 ? u"Opening door successful."
                                 : u"Opening door failed.\nThe door refused the user name or "
                                   u"password: check them in the device editor."});
        QVERIFY(dialog.isVisible());  // the dialog stays for another relay
    }
    QCOMPARE(requests.load(), 2);
    QCOMPARE(sentRelay, 4);
    QVERIFY(sentTo == u"127.0.0.2|admin|p&ss word");
}

// From a tile (modal) and from the call window (modeless) alike: Enter opens the relay whose
// button has the focus, the first when the dialog comes up; on Cancel it closes.
void UnlockRelayTest::enterOpensTheSelectedRelayWhereverItWasOpened() {
    for (const bool modeless : {false, true}) {
        std::vector<int> opened;
        CUnlockRelay dialog;
        Name(dialog, 0x0A);  // B and D
        dialog.SetDoorOpener([&](const char16_t*, const char16_t*, const char16_t*, int relay) {
            opened.push_back(relay);
            return tovan::DoorAnswer{200, ""};
        });
        QSignalSpy done(&dialog, &CUnlockRelay::RelayOpened);
        const auto press = [&] {
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            QTest::keyClick(&dialog, Qt::Key_Return);
            QVERIFY(done.wait(5000));
            dialog.RelayButton(2)->setFocus();
            QTest::keyClick(&dialog, Qt::Key_Enter);
            QVERIFY(done.wait(5000));
            QVERIFY(dialog.isVisible());
            dialog.findChild<QPushButton*>(QStringLiteral("cancelButton"))->setFocus();
            QTest::keyClick(&dialog, Qt::Key_Return);
        };
        if (modeless) {
            dialog.Create();
            dialog.show();
            press();
        } else {
            QTimer::singleShot(0, press);
            QCOMPARE(dialog.DoModal(), int(QDialog::Rejected));
        }
        QVERIFY(!dialog.isVisible());
        QCOMPARE(opened, (std::vector<int>{2, 4}));
    }
}

// A door the network moved since the operator last saw it: its password goes to the new
// address only when the operator says so, and from then on without asking.
void UnlockRelayTest::aDoorThatMovedAsksBeforeItsPasswordGoesThere() {
    tovan::test::DeployedDatabase database;
    QVERIFY(database.Ok());
    tovan::UpgradeSeenAddresses(tovan::ProgramDatabase());
    tovan::UpgradeHistorySchema(tovan::ProgramDatabase());  // the door log
    tovan::SetSeenAddress(tovan::ProgramDatabase(), u"0C1105AABB01", u"127.0.0.2");
    std::vector<std::u16string> sentTo;
    CUnlockRelay dialog;
    Name(dialog, 0x01);
    tovan::CopyText(dialog.Device().MAC, u"0C1105AABB01");
    tovan::CopyText(dialog.Device().LocalName, u"Gate");
    tovan::CopyText(dialog.Device().IP, u"127.0.0.66");  // where it answers now
    dialog.SetDoorOpener([&](const char16_t* ip, const char16_t*, const char16_t*, int) {
        sentTo.emplace_back(ip);
        return tovan::DoorAnswer{200, ""};
    });
    QSignalSpy opened(&dialog, &CUnlockRelay::RelayOpened);
    dialog.Create();
    dialog.show();

    g_answer = 0;  // No
    dialog.OpenRelay(1);
    QVERIFY(!dialog.IsBusy());
    QCOMPARE(g_messages, std::vector<std::u16string>{
                             u"Gate was at 127.0.0.2 when you last saw it, and now answers at "
                             u"127.0.0.66.\nSend its unlock password to 127.0.0.66?"});
    QVERIFY(sentTo.empty());

    g_answer = 1;  // Yes
    g_messages.clear();
    dialog.OpenRelay(1);
    QVERIFY(opened.wait(5000));
    QCOMPARE(sentTo, std::vector<std::u16string>{u"127.0.0.66"});
    QCOMPARE(g_messages.size(), 2u);  // the question, then the result
    QVERIFY(tovan::SeenAddress(tovan::ProgramDatabase(), u"0C1105AABB01") == u"127.0.0.66");

    g_messages.clear();
    dialog.OpenRelay(1);  // seen there now: no question
    QVERIFY(opened.wait(5000));
    QCOMPARE(g_messages, std::vector<std::u16string>{u"Opening door successful."});
    QCOMPARE(sentTo.size(), 2u);
}

// The line above the buttons names the device the doors belong to: by its name, or, for one never
// named, by what else the list knows of it; a name too long for the line is cut there and stands
// whole in the tip.
void UnlockRelayTest::thePromptNamesTheDevice() {
    const struct {
        const char16_t* name;
        const char16_t* ip;
        const char16_t* model;
        const char* shown;
    } cases[] = {
        {u"Gate", u"127.0.0.2", u"DP-10", "Please select a door of Gate to unlock:"},
        {u"", u"127.0.0.2", u"DP-10", "Please select a door of 127.0.0.2 to unlock:"},
        {u"  ", u"", u"DP-10", "Please select a door of DP-10 to unlock:"},
    };
    for (const auto& c : cases) {
        CUnlockRelay dialog;
        Name(dialog, 0x01);
        tovan::CopyText(dialog.Device().LocalName, c.name);
        tovan::CopyText(dialog.Device().IP, c.ip);
        tovan::CopyText(dialog.Device().Model, c.model);
        dialog.Create();
        QCOMPARE(dialog.Prompt(), QString::fromUtf8(c.shown));
        QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("promptLabel"))->toolTip(), QString());
    }

    // The call window's dialog is made once and named again for each device it opens for.
    CUnlockRelay dialog;
    Name(dialog, 0x01);
    tovan::CopyText(dialog.Device().LocalName, u"Gate");
    dialog.Create();
    const QString longName(60, QLatin1Char('W'));
    tovan::CopyText(dialog.Device().LocalName, reinterpret_cast<const char16_t*>(longName.utf16()));
    dialog.ConfigureRelayButtons();
    const auto* prompt = dialog.findChild<QLabel*>(QStringLiteral("promptLabel"));
    QVERIFY2(dialog.Prompt().contains(QChar(0x2026)), qPrintable(dialog.Prompt()));
    QVERIFY(QFontMetrics(prompt->font()).horizontalAdvance(dialog.Prompt()) <= prompt->width());
    QCOMPARE(prompt->toolTip(),
             QStringLiteral("Please select a door of ") + longName + QStringLiteral(" to unlock:"));
}

QTEST_MAIN(UnlockRelayTest)
#include "unlock_relay_test.moc"
