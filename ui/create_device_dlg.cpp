#include "create_device_dlg.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QRegularExpressionValidator>
#include <QShowEvent>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionFrame>

#include "database_control.h"
#include "helpers.h"
#include "log.h"
#include "message_box.h"
#include "shared_drawing.h"
#include "ui_CCreateDeviceDlg.h"

namespace tovan {

namespace {

constexpr char16_t kCaption[] = u"Merlix Tovan";
constexpr int kRelayCount = 4;
constexpr char kRelayLetters[] = "ABCD";

QString Picture(const char16_t* relative) {
    return QString::fromStdU16String(GetAppPath(relative));
}

void Message(const QString& text) {
    ShowMessageBox(text.toStdU16String(), kCaption, kMbOk);
}

// A field's text up to its terminator, never past the field.
template <size_t N>
QString FieldText(const char16_t (&field)[N]) {
    size_t length = 0;
    while (length < N && field[length] != 0) {
        ++length;
    }
    return QString::fromUtf16(field, static_cast<qsizetype>(length));
}

template <size_t N>
void PutText(char16_t (&field)[N], const QString& text) {
    CopyText(field, text.toStdU16String().c_str());
}

// Dotted text to a host-order number; anything else, and the broadcast address, gives 0.
uint32_t ParseIPv4(const QString& text) {
    if (!IsValidIPv4(text.toStdU16String())) {
        return 0;
    }
    uint32_t address = 0;
    for (const QString& octet : text.split(u'.')) {
        address = (address << 8) | octet.toUInt();
    }
    return address == 0xFFFFFFFFu ? 0 : address;
}

QString FormatIPv4(uint32_t address) {
    return QStringLiteral("%1.%2.%3.%4")
        .arg(address >> 24)
        .arg((address >> 16) & 0xFF)
        .arg((address >> 8) & 0xFF)
        .arg(address & 0xFF);
}

bool IsValidMac(const QString& mac) {
    if (mac.size() != 12) {
        return false;
    }
    for (const QChar c : mac) {
        const char16_t u = c.unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F'))) {
            return false;
        }
    }
    return true;
}

bool IsBlanksOnly(const QString& text) {
    for (const QChar c : text) {
        if (c != u' ') {
            return false;
        }
    }
    return true;
}

}  // namespace

// ---- CIpAddressCtrl ----

CIpAddressCtrl::CIpAddressCtrl(QWidget* parent) : QWidget(parent) {
    // The boxes sit inside one edit frame painted here, so the field reads as a single edit and
    // keeps the system colours whatever the dialog paints around it.
    QPalette own = palette();
    const QPalette system = QApplication::palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        own.setBrush(group, QPalette::Window, system.brush(group, QPalette::Window));
        own.setBrush(group, QPalette::WindowText, system.brush(group, QPalette::WindowText));
    }
    setPalette(own);

    auto* validator =
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d{0,3}")), this);
    for (int i = 0; i < 4; ++i) {
        auto* octet = new QLineEdit(this);
        octet->setObjectName(QStringLiteral("octet%1").arg(i));
        octet->setFrame(false);
        octet->setAlignment(Qt::AlignCenter);
        octet->setMaxLength(3);
        octet->setValidator(validator);
        octet->installEventFilter(this);
        // Tab enters at the first box and leaves the field from any box, as on Windows.
        octet->setFocusPolicy(i == 0 ? Qt::StrongFocus : Qt::ClickFocus);
        connect(octet, &QLineEdit::textEdited, this, [this, i] { OnOctetEdited(i); });
        octets_[static_cast<size_t>(i)] = octet;
    }
    setFocusProxy(octets_[0]);
    setFocusPolicy(Qt::StrongFocus);
}

uint32_t CIpAddressCtrl::Address() const {
    uint32_t address = 0;
    for (const QLineEdit* octet : octets_) {
        address = (address << 8) | qMin(octet->text().toUInt(), 255u);
    }
    return address;
}

void CIpAddressCtrl::SetAddress(uint32_t address) {
    for (int i = 0; i < 4; ++i) {
        const uint32_t octet = (address >> (8 * (3 - i))) & 0xFF;
        octets_[static_cast<size_t>(i)]->setText(address == 0 ? QString() : QString::number(octet));
    }
}

bool CIpAddressCtrl::IsBlank() const {
    for (const QLineEdit* octet : octets_) {
        if (!octet->text().isEmpty()) {
            return false;
        }
    }
    return true;
}

void CIpAddressCtrl::OnOctetEdited(int index) {
    QLineEdit* octet = octets_[static_cast<size_t>(index)];
    if (octet->text().toUInt() > 255) {
        octet->setText(QStringLiteral("255"));
    }
    if (octet->text().size() == 3 && octet->cursorPosition() == 3 && index < 3) {
        MoveTo(index + 1, false);
    }
}

void CIpAddressCtrl::MoveTo(int index, bool toEnd) {
    QLineEdit* octet = octets_[static_cast<size_t>(index)];
    octet->setFocus(Qt::OtherFocusReason);
    if (toEnd) {
        octet->deselect();
        octet->end(false);
    } else {
        octet->selectAll();
    }
}

int CIpAddressCtrl::IndexOf(QObject* object) const {
    for (int i = 0; i < 4; ++i) {
        if (octets_[static_cast<size_t>(i)] == object) {
            return i;
        }
    }
    return -1;
}

bool CIpAddressCtrl::eventFilter(QObject* watched, QEvent* event) {
    const int index = IndexOf(watched);
    if (index < 0) {
        return QWidget::eventFilter(watched, event);
    }
    QLineEdit* octet = octets_[static_cast<size_t>(index)];
    switch (event->type()) {
        case QEvent::FocusIn:
            update();
            break;
        case QEvent::FocusOut:
            // "007" settles as 7 once the operator leaves the box.
            if (!octet->text().isEmpty()) {
                octet->setText(QString::number(octet->text().toUInt()));
            }
            update();
            break;
        case QEvent::KeyPress: {
            auto* key = static_cast<QKeyEvent*>(event);
            const bool atStart = octet->cursorPosition() == 0 && !octet->hasSelectedText();
            const bool atEnd =
                octet->cursorPosition() == octet->text().size() && !octet->hasSelectedText();
            if (key->matches(QKeySequence::Paste)) {
                const uint32_t pasted = ParseIPv4(QApplication::clipboard()->text().trimmed());
                if (pasted != 0) {
                    SetAddress(pasted);
                    return true;
                }
                return false;
            }
            if (key->text() == QStringLiteral(".")) {
                if (index < 3 && !octet->text().isEmpty()) {
                    MoveTo(index + 1, false);
                }
                return true;
            }
            if (key->key() == Qt::Key_Backspace && atStart && index > 0) {
                MoveTo(index - 1, true);
                return true;
            }
            if (key->key() == Qt::Key_Left && atStart && index > 0) {
                MoveTo(index - 1, true);
                return true;
            }
            if (key->key() == Qt::Key_Right && atEnd && index < 3) {
                MoveTo(index + 1, false);
                octets_[static_cast<size_t>(index + 1)]->setCursorPosition(0);
                return true;
            }
            break;
        }
        default:
            break;
    }
    return false;
}

void CIpAddressCtrl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOptionFrame frame;
    frame.initFrom(this);
    frame.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, this);
    frame.midLineWidth = 0;
    frame.state |= QStyle::State_Sunken;
    if (isAncestorOf(QApplication::focusWidget())) {
        frame.state |= QStyle::State_HasFocus;
    }
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &frame, &painter, this);

    // The dots between the boxes, in the boxes' own text colour.
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
    painter.setFont(octets_[0]->font());
    for (int i = 0; i < 3; ++i) {
        const QRect left = octets_[static_cast<size_t>(i)]->geometry();
        const QRect dot(left.right() - 2, left.top(), 6, left.height());
        painter.drawText(dot, Qt::AlignCenter, QStringLiteral("."));
    }
}

void CIpAddressCtrl::resizeEvent(QResizeEvent*) {
    const int margin = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this) + 1;
    const QRect inner = rect().adjusted(margin, margin, -margin, -margin);
    for (int i = 0; i < 4; ++i) {
        const int left = inner.left() + inner.width() * i / 4;
        const int right = inner.left() + inner.width() * (i + 1) / 4;
        // Room for the dot on the right of every box but the last.
        const int gap = i < 3 ? 4 : 0;
        octets_[static_cast<size_t>(i)]->setGeometry(left, inner.top(), right - left - gap,
                                                     inner.height());
    }
}

// ---- CCreateDeviceDlg ----

CCreateDeviceDlg::CCreateDeviceDlg(QWidget* parent)
    : QDialog(parent), ui_(new Ui::CCreateDeviceDlg), record_(MakeDeviceRecord()) {
    ui_->setupUi(this);
    setFixedSize(size());
    setFont(SharedFont16());
    ApplyDialogColouring(this, &SharedFont16());
    // Read-only edits look as on Windows: the face colour behind the text.
    QPalette readOnly = ui_->ctl1150->palette();
    readOnly.setBrush(QPalette::Base, QApplication::palette().brush(QPalette::Window));
    ui_->ctl1150->setPalette(readOnly);

    relayNames_ = {ui_->ctl1050, ui_->ctl1051, ui_->ctl1052, ui_->ctl1053};
    relayToggles_ = {ui_->ctl1168, ui_->ctl1169, ui_->ctl1170, ui_->ctl1171};
    for (int i = 0; i < kRelayCount; ++i) {
        connect(relayToggles_[static_cast<size_t>(i)], &QPushButton::clicked, this,
                [this, i] { ToggleRelay(i); });
    }
    for (CImgButton* button : {ui_->ctl3, ui_->ctl2}) {
        button->SetNormalPicture(Picture(u"Resources/UI/ButtonCommonInactive.png"));
        button->SetHoverPicture(Picture(u"Resources/UI/ButtonCommonActive.png"));
        button->SetNormalTextColor(TextColor());
        button->SetHoverTextColor(HoverTextColor());
        button->SetTextLeftPull(10);
        button->setFont(SharedFont18());
    }
    connect(ui_->ctl3, &QPushButton::clicked, this, &CCreateDeviceDlg::accept);
    connect(ui_->ctl2, &QPushButton::clicked, this, &CCreateDeviceDlg::reject);
    connect(ui_->ctl1048, &QComboBox::currentIndexChanged, this, &CCreateDeviceDlg::ApplyTypeRules);
    ui_->ctl1042->setText(QStringLiteral("0C1106000000"));
}

CCreateDeviceDlg::~CCreateDeviceDlg() = default;

void CCreateDeviceDlg::showEvent(QShowEvent* event) {
    if (!event->spontaneous()) {
        InitDialog();
    }
    QDialog::showEvent(event);
}

void CCreateDeviceDlg::InitDialog() {
    {
        // Filling the list must not run the type rules before the mode is known.
        const QSignalBlocker blocker(ui_->ctl1048);
        ui_->ctl1048->clear();
        for (unsigned type = 0; type < kDeviceTypeCount; ++type) {
            ui_->ctl1048->addItem(QString::fromUtf16(GetDeviceTypeName(type)));
        }
    }

    QString typeText;
    if (deviceId_ != 0) {
        record_ = MakeDeviceRecord();
        CDatabaseControl::GetInstance()->GetDeviceById(deviceId_, &record_);
        typeText = QString::fromUtf16(GetDeviceTypeName(static_cast<unsigned>(record_.Type)));
        ui_->ctl1040->setText(FieldText(record_.Model));
        ui_->ctl1042->setText(FieldText(record_.MAC));
        ui_->ctl1150->setText(FieldText(record_.Firmware));
        ui_->ctl1043->setText(FieldText(record_.LocalName));
        ui_->ctl1044->setText(FieldText(record_.UnlockUser));
        ui_->ctl1045->setText(FieldText(record_.UnlockPassword));
        ui_->ctl1049->setText(FieldText(record_.RTSPUrl));
        ui_->ctl1046->setText(FieldText(record_.RTSPUser));
        ui_->ctl1047->setText(FieldText(record_.RTSPPassword));
        ui_->ctl1050->setText(FieldText(record_.RelayA));
        ui_->ctl1051->setText(FieldText(record_.RelayB));
        ui_->ctl1052->setText(FieldText(record_.RelayC));
        ui_->ctl1053->setText(FieldText(record_.RelayD));
        ui_->ctl1134->SetAddress(ParseIPv4(FieldText(record_.IP)));
        relayMask_ = record_.RelayNum;
        ApplyMask();
        modify_ = true;
        ui_->ctl1147->setChecked(record_.IsShowView == 1);
        setWindowTitle(QStringLiteral("Modify Device"));
    } else {
        modify_ = false;
        typeText = QStringLiteral("Door");
        ui_->ctl1040->clear();
        ui_->ctl1042->setEnabled(true);
        ApplyMask();
        for (int i = 0; i < kRelayCount; ++i) {
            QLineEdit* name = relayNames_[static_cast<size_t>(i)];
            if (name->text().isEmpty()) {
                name->setText(QStringLiteral("Relay") + QLatin1Char(kRelayLetters[i]));
            }
        }
        setWindowTitle(QStringLiteral("Create Device"));
    }
    ui_->ctl1042->setReadOnly(modify_);

    // The first entry that begins with the type text: an unknown stored type selects Door.
    int selected = 0;
    for (int i = 0; i < ui_->ctl1048->count(); ++i) {
        if (ui_->ctl1048->itemText(i).startsWith(typeText, Qt::CaseInsensitive)) {
            selected = i;
            break;
        }
    }
    {
        const QSignalBlocker blocker(ui_->ctl1048);
        ui_->ctl1048->setCurrentIndex(selected);
    }
    ApplyTypeRules();
}

void CCreateDeviceDlg::ApplyMask() {
    if ((relayMask_ & kAllRelays) == 0) {
        relayMask_ = kAllRelays;
    }
    for (int i = 0; i < kRelayCount; ++i) {
        ShowRelay(i);
    }
}

void CCreateDeviceDlg::ShowRelay(int relay) {
    const bool enabled = (relayMask_ & (1u << relay)) != 0;
    const QString picture =
        Picture(enabled ? u"Resources/UI/ButtonRelayOn.png" : u"Resources/UI/ButtonRelayOff.png");
    CImgButton* toggle = relayToggles_[static_cast<size_t>(relay)];
    toggle->SetNormalPicture(picture);
    toggle->SetHoverPicture(picture);
    relayNames_[static_cast<size_t>(relay)]->setEnabled(enabled);
}

void CCreateDeviceDlg::ToggleRelay(int relay) {
    const uint8_t bit = static_cast<uint8_t>(1u << relay);
    if ((relayMask_ & kAllRelays & ~bit) == 0) {
        Message(QStringLiteral("At least one Relay must be enabled."));
        return;
    }
    relayMask_ ^= bit;
    ShowRelay(relay);
}

void CCreateDeviceDlg::ApplyTypeRules() {
    const int type = ui_->ctl1048->currentIndex();
    const bool camera = type == kDeviceIpCamera;
    const bool viewable = type == kDeviceDoor || camera;
    if (!viewable) {
        ui_->ctl1147->setChecked(false);
    }
    ui_->ctl1147->setEnabled(viewable);
    ui_->ctl1049->setEnabled(camera);
    ui_->ctl1134->setEnabled(!camera);
    ui_->ctl1042->setEnabled(!camera && !modify_);
    ui_->ctl1044->setEnabled(!camera);
    ui_->ctl1045->setEnabled(!camera);
}

QString CCreateDeviceDlg::FirstFailingRule() const {
    if (ui_->ctl1048->currentText().trimmed().isEmpty()) {
        return QStringLiteral("Type must not be empty.");
    }
    if (ui_->ctl1042->isEnabled() && !IsValidMac(ui_->ctl1042->text())) {
        return QStringLiteral("Invalid MAC address, please input the MAC like 0C1105000000.");
    }
    if (ui_->ctl1134->isEnabled() && ui_->ctl1134->Address() == 0) {
        return QStringLiteral("Invalid IP Address.");
    }

    struct TextRule {
        const QLineEdit* edit;
        qsizetype limit;
        const char* quoted;
        const char* tooLong;
    };
    const TextRule textRules[] = {
        {ui_->ctl1043, 63, "Invalid Location.", "The location name is too long."},
        {ui_->ctl1044, 32, "Invalid Unlock User.", "The unlock user name is too long."},
        {ui_->ctl1045, 32, "Invalid Unlock Password.", "The unlock user password is too long."},
        {ui_->ctl1049, 255, "Invalid RTSP Url.", "The RTSP Url is too long."},
        {ui_->ctl1046, 32, "Invalid RTSP User.", "The RTSP User is too long."},
        {ui_->ctl1047, 32, "Invalid RTSP Password.", "The RTSP Password is too long."},
    };
    for (const TextRule& rule : textRules) {
        if (rule.edit->text().contains(u'\'')) {
            return QString::fromLatin1(rule.quoted);
        }
        if (rule.edit->text().size() > rule.limit) {
            return QString::fromLatin1(rule.tooLong);
        }
    }

    // Names of switched-off relays are kept but not required; a quote is refused in any of them.
    for (int i = 0; i < kRelayCount; ++i) {
        if ((relayMask_ & (1u << i)) == 0) {
            continue;
        }
        const QString relay = QStringLiteral("Relay") + QLatin1Char(kRelayLetters[i]);
        const QString name = relayNames_[static_cast<size_t>(i)]->text();
        if (IsBlanksOnly(name)) {
            return relay + QStringLiteral(" is empty.");
        }
        if (name.size() > 16) {
            return relay + QStringLiteral("'Name must no longer than 16 characters.");
        }
    }
    for (int i = 0; i < kRelayCount; ++i) {
        if (relayNames_[static_cast<size_t>(i)]->text().contains(u'\'')) {
            return QStringLiteral("Relay") + QLatin1Char(kRelayLetters[i]) +
                   QStringLiteral(" may contain invalid characters( ' ).");
        }
    }
    return QString();
}

void CCreateDeviceDlg::WriteRecord() {
    record_.Type = ui_->ctl1048->currentIndex();
    PutText(record_.MAC, ui_->ctl1042->text());
    PutText(record_.Model, ui_->ctl1040->text());
    PutText(record_.IP, FormatIPv4(ui_->ctl1134->Address()));
    PutText(record_.LocalName, ui_->ctl1043->text());
    PutText(record_.Firmware, ui_->ctl1150->text());
    PutText(record_.UnlockUser, ui_->ctl1044->text());
    PutText(record_.UnlockPassword, ui_->ctl1045->text());
    PutText(record_.RTSPUrl, ui_->ctl1049->text());
    PutText(record_.RTSPUser, ui_->ctl1046->text());
    PutText(record_.RTSPPassword, ui_->ctl1047->text());
    PutText(record_.RelayA, ui_->ctl1050->text());
    PutText(record_.RelayB, ui_->ctl1051->text());
    PutText(record_.RelayC, ui_->ctl1052->text());
    PutText(record_.RelayD, ui_->ctl1053->text());
    record_.RelayNum = relayMask_;
    record_.IsShowView = ui_->ctl1147->isChecked() ? 1 : 0;
}

void CCreateDeviceDlg::accept() {
    const QString failed = FirstFailingRule();
    if (!failed.isEmpty()) {
        Message(failed);
        return;
    }
    WriteRecord();

    CDatabaseControl* store = CDatabaseControl::GetInstance();
    if (modify_) {
        // A device deleted since the dialog opened has no row left to update: saving would
        // change nothing, so it must not be reported as done.
        DeviceRecord stored = MakeDeviceRecord();
        const bool exists = record_.ID != 0 && store->GetDeviceById(record_.ID, &stored) == 0 &&
                            stored.ID == record_.ID;
        if (!exists || store->UpdateDevice(&record_) != 0) {
            Message(QStringLiteral("Modifying device failed."));
            return;
        }
        LogInfo("Modifying device succeeded.");
    } else {
        record_.State = kDeviceOffline;
        if (ui_->ctl1042->isEnabled() && store->MacExists(record_.MAC) != 0) {
            Message(QStringLiteral("Adding device failed, this MAC already exists."));
            return;
        }
        if (store->AddDevice(&record_, false) != 0) {
            Message(QStringLiteral("Adding device failed."));
            return;
        }
        LogInfo("Adding device succeeded.");
    }
    QDialog::accept();
}

}  // namespace tovan
