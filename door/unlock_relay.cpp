#include "unlock_relay.h"

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QThreadPool>

#include "door_history.h"
#include "door_request.h"
#include "helpers.h"
#include "log.h"
#include "message_box.h"
#include "screen_fit.h"
#include "shared_drawing.h"
#include "store.h"
#include "text.h"
#include "ui_unlock_relay.h"
#include "window_modality.h"

namespace tovan {

namespace {

QString Picture(const char16_t* relative) {
    return QString::fromStdU16String(GetAppPath(relative));
}

void Skin(CImgButton* button, const char16_t* normal, const char16_t* hover, bool withFont) {
    button->SetNormalPicture(Picture(normal));
    button->SetHoverPicture(Picture(hover));
    button->SetNormalTextColor(TextColor());
    button->SetHoverTextColor(HoverTextColor());
    if (withFont) {
        button->setFont(SharedFont18());
    }
}

// What the dialog calls the device: its name, or for a device never named (found by a scan,
// say) its address, model or MAC, so the prompt never names nothing.
QString DeviceName(const DeviceRecord& device) {
    for (const std::u16string_view field : {FieldView(device.LocalName), FieldView(device.IP),
                                            FieldView(device.Model), FieldView(device.MAC)}) {
        const QString text = QString::fromStdU16String(std::u16string(field)).trimmed();
        if (!text.isEmpty()) {
            return text;
        }
    }
    return QStringLiteral("the device");
}

void Message(const std::u16string& text, uint32_t kind) {
    ShowMessageBox(text, u"Merlix Tovan", kMbOk | kind);
}

}  // namespace

CUnlockRelay::CUnlockRelay(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint),
      m_ui(new Ui::CUnlockRelay),
      m_opener(RequestDoor) {
    m_ui->setupUi(this);
    Skin(m_ui->closeButton, u"Resources/UI/ButtonCloseInActive.png",
         u"Resources/UI/ButtonCloseActive.png", false);
    Skin(m_ui->cancelButton, u"Resources/UI/ButtonCommonInactive.png",
         u"Resources/UI/ButtonCommonActive.png", true);
    for (int k = 1; k <= 4; ++k) {
        Skin(static_cast<CImgButton*>(RelayButton(k)), u"Resources/UI/ButtonUnlockInactive.png",
             u"Resources/UI/ButtonUnlockActive.png", true);
        connect(RelayButton(k), &QPushButton::clicked, this, [this, k] {
            const int relay = RelayForButton(k);
            if (relay != 0) {
                OpenRelay(relay);
            }
        });
    }
    m_ui->titleLabel->SetBackgroundPicture(Picture(u"Resources/UI/IconMenuHeader.png"));  // 1158
    m_ui->titleLabel->setFont(SharedFont18());
    m_ui->promptLabel->setFont(SharedFont18());  // 1159
    ApplyDialogColouring(this, &SharedFont18());
    // Enter reaches the dialog, which opens the selected relay, rather than the button alone.
    for (QPushButton* button : findChildren<QPushButton*>()) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    connect(m_ui->cancelButton, &QPushButton::clicked, this, &CUnlockRelay::Cancel);  // 1163
    connect(m_ui->closeButton, &QPushButton::clicked, this, &CUnlockRelay::Cancel);   // 1148
}

CUnlockRelay::~CUnlockRelay() = default;

QPushButton* CUnlockRelay::RelayButton(int button) const {
    switch (button) {
        case 1:
            return m_ui->relayButton1;  // 1164
        case 2:
            return m_ui->relayButton2;  // 1165
        case 3:
            return m_ui->relayButton3;  // 1166
        case 4:
            return m_ui->relayButton4;  // 1167
        default:
            return nullptr;
    }
}

int CUnlockRelay::RelayForButton(int button) const {
    if (button < 1 || button > m_relayCount) {
        return 0;
    }
    int seen = 0;
    for (int bit = 0; bit < 4; ++bit) {
        if ((m_relayMask & (1u << bit)) != 0 && ++seen == button) {
            return bit + 1;
        }
    }
    return 0;
}

QString CUnlockRelay::RelayName(int relay) const {
    // A name may fill its field without a terminator; it is read within the field.
    const auto name = [](std::u16string_view field) {
        return QString::fromStdU16String(std::u16string(field));
    };
    switch (relay) {
        case 1:
            return name(FieldView(m_device.RelayA));
        case 2:
            return name(FieldView(m_device.RelayB));
        case 3:
            return name(FieldView(m_device.RelayC));
        case 4:
            return name(FieldView(m_device.RelayD));
        default:
            return QString();
    }
}

void CUnlockRelay::LabelRelayButtons() {
    NamePrompt();
    m_relayCount = 0;
    m_relayMask = m_device.RelayNum;
    for (int bit = 0; bit < 4; ++bit) {
        if ((m_relayMask & (1u << bit)) != 0) {
            ++m_relayCount;
            RelayButton(m_relayCount)->setText(RelayName(bit + 1));
        }
    }
}

void CUnlockRelay::NamePrompt() {
    // The whole name stands in the tip when the line has to cut it.
    const QString name = DeviceName(m_device);
    const QString before = QStringLiteral("Please select a door of ");
    const QString after = QStringLiteral(" to unlock:");
    CTransparentStatic* prompt = m_ui->promptLabel;
    const QFontMetrics metrics(prompt->font());
    const int room = prompt->width() - metrics.horizontalAdvance(before + after);
    const QString fitted = metrics.elidedText(name, Qt::ElideRight, room);
    const QString shown = before + fitted + after;
    prompt->setToolTip(fitted == name ? QString() : before + name + after);
    if (m_busy) {
        m_prompt = shown;  // shown again once the request ends
    } else {
        prompt->setText(shown);
    }
}

QString CUnlockRelay::Prompt() const {
    return m_ui->promptLabel->text();
}

void CUnlockRelay::ConfigureRelayButtons() {
    LabelRelayButtons();
    if (m_relayCount == 0) {
        Message(u"Opening door failed.", kMbIconError);
    }
    ArrangeRelayButtons(m_relayCount);
}

void CUnlockRelay::TakeGeometry() {
    m_width = width();
    const int height = this->height();
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize area = screen != nullptr ? screen->size() : QSize(m_width, height);
    m_x = area.width() / 2 - m_width / 2;
    m_y = area.height() / 2 - height / 2;
    m_baseHeight = height / 2;
    m_firstRelay = m_ui->relayButton1->geometry();
    m_cancel = m_ui->cancelButton->geometry();
    m_title = m_ui->titleLabel->size();
}

void CUnlockRelay::ArrangeRelayButtons(int count) {
    if (count <= 0 || !m_initialized) {
        return;
    }
    count = std::min(count, 4);
    const int height = m_baseHeight + 80 * (count - 1);
    // Four relays at twice the size outgrow a laptop's screen: the dialog then scrolls, its
    // controls placed on its page as below.
    ScrollToFitAt(this, QSize(m_width, height));
    // Raised by half of each added row, but never above the top of the screen.
    move(KeepOnScreen(this, QPoint(m_x, m_y - 40 * (count - 1))));
    m_ui->titleLabel->setGeometry(QRect(QPoint(0, 0), m_title));
    m_ui->cancelButton->setGeometry(m_cancel.translated(0, -80 * (4 - count)));
    // The buttons stand one button height apart, as a group centred on g.
    static constexpr double kOffsets[4][4] = {
        {-0.5, 0, 0, 0}, {-1.5, 0.5, 0, 0}, {-2.5, -0.5, 1.5, 0}, {-3.5, -1.5, 0.5, 2.5}};
    const int h = m_firstRelay.height();
    const int g = (height + 22) / 2;
    for (int k = 1; k <= 4; ++k) {
        QPushButton* button = RelayButton(k);
        if (k > count) {
            button->hide();
            continue;
        }
        const int top =
            count == 1 ? g - h / 2 : g + static_cast<int>(kOffsets[count - 1][k - 1] * h);
        button->setGeometry(m_firstRelay.left(), top, m_firstRelay.width(), h);
        button->show();
    }
}

void CUnlockRelay::Initialize() {
    LabelRelayButtons();
    m_initialized = true;
    TakeGeometry();
    ArrangeRelayButtons(m_relayCount);
}

int CUnlockRelay::DoModal() {
    LabelRelayButtons();
    if (m_relayCount == 0) {
        // The operator never sees an empty dialog.
        Message(u"Opening door failed.", kMbIconError);
        return QDialog::Accepted;
    }
    Initialize();
    return ExecWindowModal(*this);
}

void CUnlockRelay::Create() {
    m_modeless = true;
    Initialize();
    hide();
}

bool CUnlockRelay::MaySendTo(const std::u16string& mac, const std::u16string& seen,
                             const std::u16string& ip) {
    if (seen.empty() || seen == ip) {
        return true;
    }
    // The device moved since the operator last saw it: the network's word is all there is for
    // the new address, and the password is not sent there unasked.
    const std::u16string name =
        m_device.LocalName[0] != 0 ? std::u16string(FieldView(m_device.LocalName)) : mac;
    const std::u16string question = name + u" was at " + seen + u" when you last saw it, and now " +
                                    u"answers at " + ip + u".\nSend its unlock password to " + ip +
                                    u"?";
    if (ShowMessageBox(question, u"Merlix Tovan", kMbYesNo | kMbIconQuestion) == 1) {
        return true;
    }
    LogWarn("%s: the operator kept the password of %s from %s.", "CUnlockRelay",
            ToUtf8(mac).c_str(), ToUtf8(ip).c_str());
    return false;
}

void CUnlockRelay::OpenRelay(int relay) {
    if (m_busy || relay < 1 || relay > 4) {
        return;  // one request at a time
    }
    // The request works on copies; its result comes back on the window thread, and is dropped
    // there if the dialog is gone by then.
    const std::u16string mac(FieldView(m_device.MAC));
    const std::u16string ip(FieldView(m_device.IP));
    const std::u16string seen = mac.empty() ? ip : WindowStore().SeenAddress(mac);
    if (!MaySendTo(mac, seen, ip)) {
        return;
    }
    m_busy = true;
    setCursor(Qt::BusyCursor);
    const std::u16string user(
        m_device.UnlockUser,
        std::min<size_t>(std::char_traits<char16_t>::length(m_device.UnlockUser), 63));
    const std::u16string password(
        m_device.UnlockPassword,
        std::min<size_t>(std::char_traits<char16_t>::length(m_device.UnlockPassword), 63));
    DoorOpener opener = m_opener;
    QPointer<CUnlockRelay> self(this);
    std::function<void(const DoorAnswer&)> deliver = [self, relay](const DoorAnswer& answer) {
        if (self) {
            self->Finished(relay, answer);
        }
    };
    // The wait shows: the door has up to its time limit to answer.
    m_prompt = m_ui->promptLabel->text();
    const QString name = RelayName(relay);
    m_ui->promptLabel->setText(QStringLiteral("Opening %1 (up to %2 s)...")
                                   .arg(name.isEmpty() ? QStringLiteral("the door") : name)
                                   .arg(kOpenDoorTimeLimitSeconds));
    // The history gets its row beside the request, off the window thread; so does the address
    // the operator has now seen the door at, when it is new.
    const bool newlySeen = !mac.empty() && seen != ip;
    QThreadPool::globalInstance()->start([opener, ip, user, password, relay, deliver,
                                          device = m_device, place = m_place, mac, newlySeen] {
        if (newlySeen) {
            ProgramStore().SetSeenAddress(mac, ip);
        }
        const DoorAnswer answer =
            opener ? opener(ip.c_str(), user.c_str(), password.c_str(), relay)
                   : DoorAnswer{0, "The door-open program (Tools/curl) could not be run."};
        RecordDoorRequest(device, relay, place, answer);
        QMetaObject::invokeMethod(
            qApp, [deliver, answer] { deliver(answer); }, Qt::QueuedConnection);
    });
}

void CUnlockRelay::Finished(int relay, const DoorAnswer& answer) {
    m_busy = false;
    unsetCursor();
    m_ui->promptLabel->setText(m_prompt);
    if (answer.Opened()) {
        Message(u"Opening door successful.", kMbIconInformation);
    } else {
        // The first line as ever; then why, in words a guard can act on.
        Message(u"Opening door failed." +
                    (answer.failure.empty() ? std::u16string() : u"\n" + FromUtf8(answer.failure)),
                kMbIconError);
    }
    emit RelayOpened(relay, answer.Opened() ? 0 : -1);
}

void CUnlockRelay::Cancel() {
    if (m_busy) {
        return;  // the request ends first, then its message
    }
    if (m_modeless) {
        hide();
    } else {
        reject();
    }
}

void CUnlockRelay::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // The same wherever the dialog was opened: Enter opens the relay whose button is
        // selected, and on Cancel or the close box closes.
        for (int k = 1; k <= m_relayCount; ++k) {
            if (RelayButton(k)->hasFocus()) {
                OpenRelay(RelayForButton(k));
                return;
            }
        }
        Cancel();
        return;
    }
    if (key == Qt::Key_Escape) {
        Cancel();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CUnlockRelay::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The first relay is selected, so Enter opens it; Tab moves to the others.
    if (m_relayCount >= 1) {
        RelayButton(1)->setFocus(Qt::OtherFocusReason);
    }
}

void CUnlockRelay::closeEvent(QCloseEvent* event) {
    if (m_busy) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void CUnlockRelay::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    // The thin border of a pop-up window, which a frameless window has to draw itself.
    QPainter painter(this);
    painter.setPen(Qt::black);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace tovan
