// The call window over call control with a recording agent and engine: what it shows for each
// state, the talk time, "Finished" for three ticks, HangUp, and the stored device's name.
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "call_control.h"
#include "deployed_database.h"
#include "device_directory.h"
#include "img_button.h"
#include "sip_call_dlg.h"
#include "sipcall.h"
#include "stream_player.h"
#include "transfer_dlg.h"
#include "unlock_relay.h"

using namespace tovan;

namespace {

std::vector<int> g_messages;
// Forces the other order of a refusal: the device's refusal arrives while the call is still
// being handed to the agent, before call control shows the window.
const char* g_refuseWhileSending = nullptr;
int RecordSend(int msg, int cid, int, void*, int) {
    g_messages.push_back(msg);
    if (msg == SIPCALL_MSG_CALL && g_refuseWhileSending != nullptr) {
        CCallControl::GetInstance()->OnFinishCall(cid, g_refuseWhileSending);
    }
    return 0;
}
int Nothing() {
    return 0;
}
int NothingWith(int) {
    return 0;
}
int NothingFile(const char*, int) {
    return 0;
}
int NothingVoice(int, const void*) {
    return 0;
}

class RecordingPlayer : public StreamPlayer {
public:
    explicit RecordingPlayer(std::vector<std::string>* log) : m_log(log) {}
    void SetWindow(uintptr_t) override {}
    int Open(const char* location) override {
        m_log->push_back(std::string("open ") + location);
        return 0;
    }
    int Play() override { return 0; }
    void Stop() override { m_log->emplace_back("stop"); }
    int64_t GetTime() const override { return 0; }

private:
    std::vector<std::string>* m_log;
};

}  // namespace

class SipCallDlgTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void anIncomingCallIsAnsweredAndTheOtherPartyHangsUp();
    void anOutgoingCallRingsAndHangUpHidesAtOnce();
    void aCallRefusedAtOnceStillShowsHowItEnded();
    void aStoredDeviceIsNamedAndItsDoorsOffered();
    void theCallerIsTheDeviceAtItsAddressWhateverItClaims();
    void aCallLeavesTheKeyboardWithAFieldBeingTypedIn();
    void itsLinesStandApartAndItsButtonsAreDressedAlike();

private:
    void Settle() {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    // A call whose INVITE came from the source address; by default a device calling with its
    // address as its user name.
    void Incoming(int cid, const char* user, const char* source = nullptr) {
        IncomingCallInfo info{};
        info.cid = cid;
        std::strcpy(info.remote_username, user);
        std::strcpy(info.source_addr, source != nullptr ? source : user);
        control->OnSipMessage(SIPCALL_EVENT_INCOMING, 0, 0, &info);
        Settle();
    }

    std::unique_ptr<test::DeployedDatabase> database;
    std::vector<std::string> played;
    std::unique_ptr<CSipCallDlg> window;
    CCallControl* control = nullptr;
};

void SipCallDlgTest::init() {
    database = std::make_unique<test::DeployedDatabase>();
    QVERIFY(database->Ok());
    g_messages.clear();
    played.clear();
    control = CCallControl::GetInstance();
    window = std::make_unique<CSipCallDlg>(control, std::make_unique<RecordingPlayer>(&played));
    control->UseForTests({RecordSend, nullptr},
                         {Nothing, NothingFile, Nothing, NothingWith, Nothing, NothingVoice,
                          NothingWith, NothingWith},
                         window.get(), "ring.wav");
    control->ResetForTests();
    control->SetMediaReadyForTests(true);
}

void SipCallDlgTest::cleanup() {
    control->UseForTests({RecordSend, nullptr}, {}, nullptr, "");
    window.reset();
    database.reset();
}

void SipCallDlgTest::anIncomingCallIsAnsweredAndTheOtherPartyHangsUp() {
    Incoming(2000, "192.168.1.50");
    QVERIFY(window->isVisible());
    QCOMPARE(window->StatusText(), QStringLiteral("Incoming Call..."));
    QVERIFY(window->AnswerShown());
    QVERIFY(!window->DurationShown());
    // Not in the store: its own name, and neither picture nor doors.
    QCOMPARE(window->DisplayNameText(), QStringLiteral("Unknown caller 192.168.1.50"));
    QVERIFY(played.empty());
    QVERIFY(!window->UnlockShown());

    window->OnAnswer();
    QCOMPARE(g_messages.back(), int(SIPCALL_MSG_ANSWER));
    EstablishInfo info{};
    std::strcpy(info.remote_username, "192.168.1.50");
    control->OnSipMessage(SIPCALL_EVENT_ESTABLISH, 2000, 0, &info);
    window->OnTimer();
    QCOMPARE(window->StatusText(), QStringLiteral("Talking..."));
    QVERIFY(!window->AnswerShown());
    QVERIFY(window->DurationShown());
    QCOMPARE(window->DurationText(), QStringLiteral("00:00"));
    // The first change of the talk time, looked at often, is to one second: a busy machine
    // may be slow to get there but cannot skip it.
    QTRY_VERIFY_WITH_TIMEOUT((window->OnTimer(), window->DurationText() != QStringLiteral("00:00")),
                             10000);
    QCOMPARE(window->DurationText(), QStringLiteral("00:01"));

    control->OnSipMessage(SIPCALL_EVENT_FINISH, 2000, 0, nullptr);
    Settle();
    QCOMPARE(window->StatusText(), QStringLiteral("Finished"));
    QCOMPARE(window->DurationText(), QStringLiteral("The other party hangs up"));
    QCOMPARE(played.back(), std::string("stop"));
    // Three ticks keep it, the fourth hides it.
    for (int tick = 0; tick < 3; ++tick) {
        window->OnTimer();
        QVERIFY(window->isVisible());
    }
    window->OnTimer();
    QVERIFY(!window->isVisible());
}

void SipCallDlgTest::anOutgoingCallRingsAndHangUpHidesAtOnce() {
    QCOMPARE(control->MakeCall(u"192.168.1.51"), 0);
    Settle();
    QVERIFY(window->isVisible());
    QCOMPARE(window->StatusText(), QStringLiteral("Trying..."));
    QVERIFY(!window->AnswerShown());
    control->OnSipMessage(SIPCALL_EVENT_RINGBACK, 1000, 0, nullptr);
    Settle();
    QCOMPARE(window->StatusText(), QStringLiteral("Ringing..."));
    window->OnHangUp();
    QVERIFY(!window->isVisible());
    QCOMPARE(g_messages.back(), int(SIPCALL_MSG_HANGUP));
    QCOMPARE(control->CurrentCall().cid, 0);

    // The next call reuses the window; a finish without reason before talking hides it at once.
    QCOMPARE(control->MakeCall(u"192.168.1.52"), 0);
    Settle();
    QVERIFY(window->isVisible());
    control->OnSipMessage(SIPCALL_EVENT_FINISH, 1001, 0, nullptr);
    Settle();
    QVERIFY(!window->isVisible());
}

void SipCallDlgTest::aCallRefusedAtOnceStillShowsHowItEnded() {
    QCOMPARE(database->Run("insert into Devices (LocalName, IP, Type) "
                           "values ('Gate', '192.168.1.53', 0);"),
             0);
    QCOMPARE(DeviceDirectory::Program().Refresh(ProgramStore()), 0);  // as the tick does
    // Both orders of the device's refusal and the window coming up: the refusal arriving just
    // after the call was handed over, and while it was being handed over.
    for (const bool whileSending : {false, true}) {
        played.clear();
        g_refuseWhileSending = whileSending ? "Service Unavailable" : nullptr;
        QCOMPARE(control->MakeCall(u"192.168.1.53"), 0);
        if (!whileSending) {
            control->OnSipMessage(SIPCALL_EVENT_FINISH, control->CurrentCall().cid, 0,
                                  const_cast<char*>("Service Unavailable"));
        }
        g_refuseWhileSending = nullptr;
        Settle();
        QVERIFY(window->isVisible());
        QCOMPARE(window->StatusText(), QStringLiteral("Finished"));
        QCOMPARE(window->DurationText(), QStringLiteral("Service Unavailable"));
        QCOMPARE(window->DisplayNameText(), QStringLiteral("Gate:192.168.1.53 - (Door)"));
        // No picture is left playing for the ended call, whichever came first.
        QVERIFY(played.empty() || played.back() == "stop");
        for (int tick = 0; tick < 4; ++tick) {
            window->OnTimer();
        }
        QVERIFY(!window->isVisible());
    }
}

void SipCallDlgTest::aStoredDeviceIsNamedAndItsDoorsOffered() {
    QCOMPARE(database->Run("insert into Devices (LocalName, IP, Type, RelayNum, RelayA, RelayB) "
                           "values ('Gate', '192.168.1.20', 0, '3', 'Front', 'Side');"
                           "insert into Devices (IP, Type) values ('192.168.1.21', 1);"),
             0);
    QCOMPARE(DeviceDirectory::Program().Refresh(ProgramStore()), 0);  // as the tick does
    Incoming(2000, "192.168.1.20");
    QCOMPARE(window->DisplayNameText(), QStringLiteral("Gate:192.168.1.20 - (Door)"));
    QCOMPARE(played, (std::vector<std::string>{"open rtsp://192.168.1.20/live/ch00"}));
    QVERIFY(window->UnlockShown());
    window->OnUnlock();
    QVERIFY(window->RelayDialog()->isVisible());
    QCOMPARE(window->RelayDialog()->RelayCount(), 2);
    window->OnHangUp();
    QVERIFY(!window->RelayDialog()->isVisible());

    Incoming(2001, "192.168.1.21");
    QCOMPARE(window->DisplayNameText(), QStringLiteral("Unknow:192.168.1.21 - (Indoor)"));
    window->OnHangUp();
}

void SipCallDlgTest::theCallerIsTheDeviceAtItsAddressWhateverItClaims() {
    QCOMPARE(database->Run("insert into Devices (LocalName, IP, Type, RelayNum, RelayA, Extension) "
                           "values ('Gate', '192.168.1.20', 0, '1', 'Front', '101');"),
             0);
    QCOMPARE(DeviceDirectory::Program().Refresh(ProgramStore()), 0);  // as the tick does
    // Door phones often call with an extension or a name as their user.
    for (const char* user : {"101", "door"}) {
        played.clear();
        Incoming(2000, user, "192.168.1.20");
        QCOMPARE(window->DisplayNameText(), QStringLiteral("Gate:192.168.1.20 - (Door)"));
        QCOMPARE(played, (std::vector<std::string>{"open rtsp://192.168.1.20/live/ch00"}));
        window->OnUnlock();
        QCOMPARE(window->RelayDialog()->RelayCount(), 1);
        window->OnHangUp();
        Settle();  // the preview's stop
    }

    // A stranger claiming the door's address is not the door: no name, picture or doors; the
    // address it really called from stands beside its claim.
    played.clear();
    Incoming(2001, "192.168.1.20", "192.168.1.99");
    QCOMPARE(window->DisplayNameText(),
             QStringLiteral("Unknown caller 192.168.1.99, says \u201C192.168.1.20\u201D"));
    QVERIFY(played.empty());
    QVERIFY(!window->UnlockShown());
    window->OnHangUp();

    // Through the site's trusted SIP server the From user names the device, by its extension or
    // else its address; from anywhere else it still does not.
    control->SetTrustedServer("192.168.1.5");
    int cid = 2002;
    for (const char* user : {"101", "192.168.1.20"}) {
        Incoming(cid++, user, "192.168.1.5");
        QCOMPARE(window->DisplayNameText(), QStringLiteral("Gate:192.168.1.20 - (Door)"));
        window->OnHangUp();
    }
    const struct {
        const char* user;
        const char* source;
        const char* shown;
    } strangers[] = {
        {"102", "192.168.1.5", "Unknown caller 192.168.1.5, says \u201C102\u201D"},
        {"101", "192.168.1.6", "Unknown caller 192.168.1.6, says \u201C101\u201D"},
        {"192.168.1.20", "192.168.1.6",
         "Unknown caller 192.168.1.6, says \u201C192.168.1.20\u201D"},
    };
    for (const auto& stranger : strangers) {
        Incoming(cid++, stranger.user, stranger.source);
        QCOMPARE(window->DisplayNameText(), QString::fromUtf8(stranger.shown));
        window->OnHangUp();
    }
    control->SetTrustedServer("");
}

// An operator typing in a field when a door rings keeps the keyboard there; the call comes up all
// the same, above the console's windows, and F5 and F6 from that field answer and end it.
void SipCallDlgTest::aCallLeavesTheKeyboardWithAFieldBeingTypedIn() {
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        QSKIP(
            "the offscreen platform activates every window shown; call_sip_call_dlg_desktop "
            "runs this under a window manager");
    }
    QWidget editor;
    auto* field = new QLineEdit(&editor);
    editor.show();
    editor.activateWindow();
    field->setFocus();
    QVERIFY(QTest::qWaitForWindowActive(&editor));
    QTest::keyClicks(field, "Gat");

    Incoming(2000, "192.168.1.50");
    QVERIFY(window->isVisible());
    QVERIFY(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QTest::qWait(50);
    QCOMPARE(QApplication::focusWidget(), field);
    QTest::keyClicks(field, "e");
    QCOMPARE(field->text(), QStringLiteral("Gate"));

    g_messages.clear();
    QTest::keyClick(field, Qt::Key_F5);
    QCOMPARE(g_messages, std::vector<int>{SIPCALL_MSG_ANSWER});
    QTest::keyClick(field, Qt::Key_F6);
    Settle();
    QVERIFY(!window->isVisible());
    QCOMPARE(control->CurrentCall().cid, 0);

    // Nothing typed: the call window takes the keyboard, so Enter answers the next call.
    editor.hide();
    Incoming(2001, "192.168.1.50");
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
}

// Each line under the picture has the height of its text and a place of its own, so the talk time
// and "Passing the call on…" never run into each other; Transfer looks like the other buttons.
void SipCallDlgTest::itsLinesStandApartAndItsButtonsAreDressedAlike() {
    const QStringList lineNames = {
        QStringLiteral("statusLabel"), QStringLiteral("displayNameLabel"),
        QStringLiteral("durationLabel"), QStringLiteral("handOverLabel")};
    std::vector<QRect> taken;
    for (const QString& name : lineNames) {
        auto* line = window->findChild<QLabel*>(name);
        QVERIFY2(line != nullptr, qPrintable(name));
        QVERIFY2(line->height() >= QFontMetrics(line->font()).height(), qPrintable(name));
        taken.push_back(line->geometry());
    }
    auto* answer = window->findChild<CImgButton*>(QStringLiteral("answerButton"));
    for (auto* button : window->findChildren<CImgButton*>()) {
        taken.push_back(button->geometry());
        QVERIFY(window->rect().contains(button->geometry()));
        // Every button wears the call window's skin.
        QCOMPARE(button->NormalPicture(), answer->NormalPicture());
        QCOMPARE(button->HoverPicture(), answer->HoverPicture());
        QCOMPARE(button->NormalTextColor(), answer->NormalTextColor());
        QCOMPARE(button->font(), answer->font());
    }
    QVERIFY(!answer->NormalPicture().isEmpty());

    // The Transfer dialog, made wide enough for its title, still shows every desk and Cancel
    // whole.
    CTransferDlg transfer;
    transfer.Offer(
        {QStringLiteral("reception"), QStringLiteral("gatehouse"), QStringLiteral("night desk")});
    transfer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&transfer));
    const QList<QPushButton*> offered = transfer.findChildren<QPushButton*>();
    QCOMPARE(offered.size(), qsizetype{4});
    for (const QPushButton* button : offered) {
        QVERIFY2(transfer.rect().contains(button->geometry()), qPrintable(button->text()));
    }
    for (size_t i = 0; i < taken.size(); ++i) {
        for (size_t j = i + 1; j < taken.size(); ++j) {
            QVERIFY2(!taken[i].intersects(taken[j]),
                     qPrintable(QStringLiteral("%1 and %2").arg(i).arg(j)));
        }
    }
}

QTEST_MAIN(SipCallDlgTest)
#include "sip_call_dlg_test.moc"
