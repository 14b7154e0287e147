#include "sip_call_dlg.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QTextEdit>
#include <QTimer>
#include <QWindow>

#include <cstring>

#include "call_control.h"
#include "desk_duty.h"
#include "helpers.h"
#include "log.h"
#include "screen_fit.h"
#include "shared_drawing.h"
#include "store.h"
#include "store_work.h"
#include "stream_location.h"
#include "text.h"
#include "transfer_dlg.h"
#include "ui_sip_call_dlg.h"
#include "unlock_relay.h"
#include "vlc_player.h"
#include "window_modality.h"

namespace tovan {

namespace {

constexpr int kFinishTicks = 3;
// The least picture a call window keeps when the screen is too small for all of it.
constexpr QSize kSmallestPicture(160, 90);

QString Picture(const char16_t* relative) {
    return QString::fromStdU16String(GetAppPath(relative));
}

// Whether the widget takes typed text: a call then comes up without taking the keyboard.
bool IsTyping(const QWidget* focus) {
    if (focus == nullptr) {
        return false;
    }
    if (const auto* combo = qobject_cast<const QComboBox*>(focus)) {
        return combo->isEditable();
    }
    return qobject_cast<const QLineEdit*>(focus) != nullptr ||
           qobject_cast<const QAbstractSpinBox*>(focus) != nullptr ||
           qobject_cast<const QTextEdit*>(focus) != nullptr ||
           qobject_cast<const QPlainTextEdit*>(focus) != nullptr;
}

QString Widen(const char* text, size_t capacity) {
    return QString::fromUtf8(text, static_cast<qsizetype>(strnlen(text, capacity)));
}

}  // namespace

CSipCallDlg::CSipCallDlg(CCallControl* control, std::unique_ptr<StreamPlayer> player)
    // Above the console's other windows while it shows: a click on the main window or a dialog
    // of it never hides a call.
    : QDialog(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint |
                           Qt::WindowStaysOnTopHint),
      m_ui(new Ui::CSipCallDlg),
      m_control(control),
      m_player(player ? std::move(player) : std::make_unique<CVlcPlayer>()) {
    m_ui->setupUi(this);
    setFixedSize(size());
    for (CImgButton* button : {m_ui->answerButton, m_ui->rejectButton, m_ui->hangUpButton,
                               m_ui->unlockButton, m_ui->transferButton}) {
        button->SetNormalPicture(Picture(u"Resources/UI/ButtonCommonInactive.png"));
        button->SetHoverPicture(Picture(u"Resources/UI/ButtonCommonActive.png"));
        button->SetNormalTextColor(TextColor());
        button->SetHoverTextColor(HoverTextColor());
        button->setFont(SharedFont18());
        // Keys act on the call, never on whichever button last had the focus.
        button->setAutoDefault(false);
        button->setFocusPolicy(Qt::NoFocus);
    }
    m_ui->answerButton->setToolTip(QStringLiteral("Answer (Enter, F5)"));
    m_ui->hangUpButton->setToolTip(QStringLiteral("Hang up or refuse (Esc, F6)"));
    m_ui->unlockButton->setToolTip(QStringLiteral("Open the door (F7)"));
    // Whatever window of the console is active, F5 answers a ringing call and F6 ends a call.
    auto* answerKey = new QShortcut(QKeySequence(Qt::Key_F5), this);
    answerKey->setContext(Qt::ApplicationShortcut);
    connect(answerKey, &QShortcut::activated, this, [this] { HandleCallKey(Qt::Key_F5); });
    auto* hangUpKey = new QShortcut(QKeySequence(Qt::Key_F6), this);
    hangUpKey->setContext(Qt::ApplicationShortcut);
    connect(hangUpKey, &QShortcut::activated, this, [this] { HandleCallKey(Qt::Key_F6); });
    NeverBlock(this);
    m_ui->rejectButton->hide();  // Reject is never offered: HangUp refuses an incoming call
    m_ui->userNameLabel->hide();
    ApplyDialogColouring(this, &SharedFont18());
    m_ui->videoArea->setAttribute(Qt::WA_NativeWindow);  // 1145
    m_ui->videoArea->setAutoFillBackground(true);
    QPalette black = m_ui->videoArea->palette();
    black.setColor(QPalette::Window, Qt::black);
    m_ui->videoArea->setPalette(black);
    connect(m_ui->answerButton, &QPushButton::clicked, this, &CSipCallDlg::OnAnswer);  // 1138
    connect(m_ui->hangUpButton, &QPushButton::clicked, this, &CSipCallDlg::OnHangUp);  // 1140
    connect(m_ui->unlockButton, &QPushButton::clicked, this, &CSipCallDlg::OnUnlock);  // 1007
    connect(m_ui->transferButton, &QPushButton::clicked, this, &CSipCallDlg::OnTransfer);
}

CSipCallDlg::~CSipCallDlg() = default;

void CSipCallDlg::Initialize() {
    if (m_initialized) {
        return;
    }
    m_initialized = true;
    m_player->SetWindow(static_cast<uintptr_t>(m_ui->videoArea->winId()));
    // Its own dialog stays above it, as the call window stays above the rest.
    m_relay = std::make_unique<CUnlockRelay>(this);
    m_relay->setWindowFlag(Qt::WindowStaysOnTopHint);
    m_relay->SetPlace(u"call window");
    NeverBlock(m_relay.get());
    WindowStore().GetDeviceByIp(m_deviceAddress.toStdU16String().c_str(), &m_relay->Device());
    m_relay->Create();
    m_transfer = std::make_unique<CTransferDlg>(this);
    m_transfer->setWindowFlag(Qt::WindowStaysOnTopHint);
    NeverBlock(m_transfer.get());
    connect(m_transfer.get(), &CTransferDlg::Chosen, this, &CSipCallDlg::OnTransferTo);
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &CSipCallDlg::OnTimer);
    timer->start(1000);
    Refresh();
}

// The CallView requests: queued, so they run on the window thread in the order made.
void CSipCallDlg::UpdateCallView() {
    QMetaObject::invokeMethod(
        this, [this] { Refresh(); }, Qt::QueuedConnection);
}

void CSipCallDlg::SetUserName(const std::u16string& name) {
    QMetaObject::invokeMethod(
        this, [this, name] { m_userName = QString::fromStdU16String(name); }, Qt::QueuedConnection);
}

void CSipCallDlg::StartPreview() {
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Only a known device's picture: a caller's own claims never choose what plays.
            if (m_deviceAddress.isEmpty()) {
                return;
            }
            // A call that ended before its window came up (a device refusing at once) had its
            // stop handled first: its picture is not started any more.
            if (m_call.cid < 1 || m_control->CurrentCall().cid != m_call.cid) {
                return;
            }
            const std::string location = ToUtf8(LiveLocation(m_deviceAddress.toStdU16String()));
            if (location.size() > 255) {
                return;
            }
            m_player->Open(location.c_str());
            m_player->Play();
            LogInfo("VLC Started");
        },
        Qt::QueuedConnection);
}

void CSipCallDlg::StopPreview() {
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_player->Stop();
            LogInfo("VLC Stop");
        },
        Qt::QueuedConnection);
}

void CSipCallDlg::ShowCallWindow(const CallRecord& call) {
    QMetaObject::invokeMethod(
        this,
        [this, call] {
            m_call = call;
            m_finishCountdown = 0;  // a new call ends the last one's "Finished"
            m_transferNote.clear();
            TakeNames();
            LogInfo("Call window: %s%s", m_displayName.toUtf8().constData(),
                    m_deviceAddress.isEmpty() ? " (no stored device)" : "");
            if (!m_initialized) {
                // A screen too small for the whole window takes the room from the picture, so
                // the names and the buttons stay in sight.
                ShrinkToFit(this, m_ui->videoArea, kSmallestPicture);
                Initialize();
            } else {
                Refresh();
            }
            if (m_call.cid < 1) {
                return;  // the call ended before its window came up
            }
            // An operator typing in a field of the console keeps the keyboard: F5 and F6 still
            // answer and end the call from there.
            const bool typing = IsTyping(QApplication::focusWidget());
            setAttribute(Qt::WA_ShowWithoutActivating, typing);
            // The window exists by now (the picture's native area made it): the X platform
            // reads its window's property, not the widget's attribute.
            if (QWindow* handle = windowHandle()) {
                handle->setProperty("_q_showWithoutActivating", typing);
            }
            show();
            raise();
            if (!typing) {
                activateWindow();
            }
            // A minimised console asks the window manager to draw attention to the call.
            QApplication::alert(this);
            NotePassedBy();
        },
        Qt::QueuedConnection);
}

void CSipCallDlg::CloseForExit() {
    if (m_relay) {
        m_relay->hide();
    }
    hide();
    m_player->Stop();
}

void CSipCallDlg::Refresh() {
    if (m_finishCountdown != 0) {
        --m_finishCountdown;
        return;
    }
    FinishRecord finish;
    if (m_call.cid != 0 && m_control->TakeFinishRecord(m_call.cid, &finish)) {
        m_status = QStringLiteral("Finished");
        WriteTexts();
        m_ui->durationLabel->setText(Widen(finish.reason, sizeof finish.reason).left(128));
        m_ui->durationLabel->show();
        m_ui->answerButton->hide();
        m_ui->hangUpButton->show();
        m_finishCountdown = kFinishTicks;
        return;
    }
    m_call = m_control->CurrentCall();
    if (m_call.cid < 1) {
        if (m_relay) {
            m_relay->hide();
        }
        if (m_transfer) {
            m_transfer->hide();
        }
        hide();
    }
    switch (m_call.state) {
        case kCallTrying:
        case kCallRinging:
            m_status = m_call.state == kCallTrying ? QStringLiteral("Trying...")
                                                   : QStringLiteral("Ringing...");
            m_ui->durationLabel->hide();
            m_ui->answerButton->hide();
            break;
        case kCallIncoming:
            m_status = QStringLiteral("Incoming Call...");
            m_ui->durationLabel->hide();
            m_ui->answerButton->show();
            break;
        default:
            m_status = QStringLiteral("Talking...");
            m_ui->durationLabel->show();
            m_ui->answerButton->hide();
            break;
    }
    m_ui->hangUpButton->show();
    // Passed on only once talking, and only through the site's server.
    const bool talking = m_call.cid > 0 && m_call.state == kCallTalking;
    m_ui->transferButton->setVisible(talking && DeskDuty::Program().Configured());
    if (!talking && m_transfer) {
        m_transfer->hide();
    }
    TakeNames();
    const CalendarTime now = CurrentLocalTime();
    m_duration = QString::fromStdU16String(FormatElapsed(&m_call.startTime, &now));
    WriteTexts();
}

void CSipCallDlg::TakeNames() {
    m_userName = Widen(m_call.remoteUserName, sizeof m_call.remoteUserName);
    m_displayName = Widen(m_call.remoteDisplayName, sizeof m_call.remoteDisplayName);
    if (m_displayName.isEmpty()) {
        m_displayName = m_userName;
    }
    m_deviceAddress = Widen(m_call.deviceAddress, sizeof m_call.deviceAddress);
    m_ui->unlockButton->setVisible(!m_deviceAddress.isEmpty());
    // A caller that is no stored device is unknown: the address it really called from names it,
    // and what it calls itself is shown as its claim only.
    const QString source = Widen(m_call.sourceAddress, sizeof m_call.sourceAddress);
    if (m_deviceAddress.isEmpty() && !source.isEmpty()) {
        const QString claim = m_displayName;
        m_displayName = QStringLiteral("Unknown caller ") + source;
        if (!claim.isEmpty() && claim != source) {
            m_displayName += QStringLiteral(", says \u201C%1\u201D").arg(claim);
        }
    }
    const std::u16string ip = m_deviceAddress.toStdU16String();
    DeviceRecord device{};
    if (IsValidIPv4(ip) && WindowStore().GetDeviceByIp(ip.c_str(), &device) == 0 &&
        device.IP[0] != 0) {
        m_displayName = QString::fromStdU16String(DeviceTitle(device));
    }
}

void CSipCallDlg::WriteTexts() {
    m_ui->statusLabel->setText(m_status);  // 1141
    const QString handOver = QString::fromStdU16String(m_control->HandOverText(m_call.cid));
    m_ui->handOverLabel->setText(m_transferNote.isEmpty() ? handOver : m_transferNote);
    // A name too long for its line ends in "…"; the whole name is the label's tip.
    const QString shown = QFontMetrics(m_ui->displayNameLabel->font())
                              .elidedText(m_displayName, Qt::ElideRight,
                                          m_ui->displayNameLabel->contentsRect().width());
    m_ui->displayNameLabel->setText(shown);  // 1142
    m_ui->displayNameLabel->setToolTip(shown != m_displayName ? m_displayName : QString());
    m_ui->userNameLabel->setText(m_userName);  // 1143
    m_ui->durationLabel->setText(m_duration);  // 1144
}

void CSipCallDlg::OnTimer() {
    if (isVisible()) {
        m_control->CheckMedia();
        Refresh();
    }
}

void CSipCallDlg::OnAnswer() {
    LogInfo("Answer Call");
    m_control->AnswerCall(m_call.cid);
}

void CSipCallDlg::OnHangUp() {
    LogInfo("Hangup Call");
    m_control->HangupCall(m_call.cid);
    if (m_relay) {
        m_relay->hide();
    }
    hide();
}

void CSipCallDlg::NotePassedBy() {
    // A call another desk passed on here: that desk noted it for this one, by the device. The
    // note is taken on the program's connection, off the window thread, while the call rings.
    if (m_call.cid < 1 || m_call.state != kCallIncoming || m_deviceAddress.isEmpty()) {
        return;
    }
    const int cid = m_call.cid;
    const std::u16string device = m_deviceAddress.toStdU16String();
    HandOverNote note;
    if (RunStoreWork(this, [&] { return ProgramStore().FindHandOver(device, &note); }) == 1) {
        LogInfo("Call window: passed on by %s", ToUtf8(note.fromDesk).c_str());
        m_control->NotePassedBy(cid, note);
        WriteTexts();
    }
}

void CSipCallDlg::OnTransfer() {
    if (m_call.cid < 1 || m_call.state != kCallTalking || !m_transfer) {
        return;
    }
    std::vector<std::u16string> desks;
    m_transferNote.clear();
    if (WindowStore().ReadDesksOnDuty(&desks) != 0) {
        m_transferNote =
            QStringLiteral("The desks on duty cannot be read now; the call stays here.");
    } else if (desks.empty()) {
        m_transferNote = QStringLiteral("No other desk is on duty; the call stays here.");
    }
    WriteTexts();
    if (!m_transferNote.isEmpty()) {
        return;
    }
    QStringList offered;
    for (const std::u16string& desk : desks) {
        offered << QString::fromStdU16String(desk);
    }
    m_transfer->Offer(offered);
    m_transfer->show();
    m_transfer->raise();
    m_transfer->activateWindow();
}

void CSipCallDlg::OnTransferTo(const QString& desk) {
    LogInfo("Transfer Call to %s", desk.toUtf8().constData());
    m_transferNote.clear();
    // The other desk's note is written before the far end is asked: off the window thread.
    const int cid = m_call.cid;
    if (RunStoreWork(this, [&] { return m_control->TransferCall(cid, desk.toStdU16String()); }) !=
        0) {
        m_transferNote = QStringLiteral("The call cannot be passed on now; it stays here.");
    }
    WriteTexts();
}

bool CSipCallDlg::TransferShown() const {
    return m_ui->transferButton->isVisible();
}

QString CSipCallDlg::HandOverText() const {
    return m_ui->handOverLabel->text();
}

void CSipCallDlg::OnUnlock() {
    if (m_deviceAddress.isEmpty()) {
        LogInfo("Getting IP failed.");
        return;
    }
    if (!m_relay) {
        return;
    }
    m_relay->Device() = DeviceRecord{};
    WindowStore().GetDeviceByIp(m_deviceAddress.toStdU16String().c_str(), &m_relay->Device());
    m_relay->ConfigureRelayButtons();
    if (m_relay->RelayCount() >= 1) {
        m_relay->show();
        m_relay->raise();
    }
}

QString CSipCallDlg::StatusText() const {
    return m_ui->statusLabel->text();
}

QString CSipCallDlg::DisplayNameText() const {
    return m_ui->displayNameLabel->text();
}

QString CSipCallDlg::DurationText() const {
    return m_ui->durationLabel->text();
}

bool CSipCallDlg::AnswerShown() const {
    return !m_ui->answerButton->isHidden();
}

bool CSipCallDlg::DurationShown() const {
    return !m_ui->durationLabel->isHidden();
}

bool CSipCallDlg::UnlockShown() const {
    return !m_ui->unlockButton->isHidden();
}

void CSipCallDlg::AnswerIfRinging() {
    if (isVisible() && AnswerShown()) {
        OnAnswer();
        raise();
    }
}

bool CSipCallDlg::HandleCallKey(int key) {
    if (!isVisible()) {
        return false;
    }
    switch (key) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_F5:
            AnswerIfRinging();
            return true;
        case Qt::Key_Escape:
        case Qt::Key_F6:
            if (!m_ui->hangUpButton->isHidden()) {
                OnHangUp();
            }
            return true;
        case Qt::Key_F7:
            if (!m_ui->unlockButton->isHidden()) {
                OnUnlock();
            }
            return true;
        default:
            return false;
    }
}

void CSipCallDlg::keyPressEvent(QKeyEvent* event) {
    // Enter and Esc would otherwise close the dialog with the call still running.
    if (!HandleCallKey(event->key())) {
        QDialog::keyPressEvent(event);
    }
}

void CSipCallDlg::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // A call stays in sight while it lasts: the window manager's minimise button brings it back.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && m_call.cid > 0) {
        QTimer::singleShot(0, this, [this] {
            if (isMinimized() && m_control->CurrentCall().cid > 0) {
                LogInfo("%s: a call's window stays in sight; not minimised.", "CSipCallDlg");
                showNormal();
                raise();
            }
        });
    }
}

void CSipCallDlg::closeEvent(QCloseEvent* event) {
    // The window has no close box; a close asked by the window manager ends the call as HangUp.
    event->ignore();
    if (isVisible()) {
        OnHangUp();
    }
}

}  // namespace tovan
