/*
 * Edits one device record in a dialog, either adding a new device or changing the stored one given
 * by id. Each time the program shows it, InitDialog refills the type list and loads the record or
 * the defaults. ApplyMask and ShowRelay mirror the relay bit mask on the toggles and name edits,
 * and ApplyTypeRules enables the fields the chosen type uses. On OK, accept checks the fields with
 * FirstFailingRule, copies them into m_record with WriteRecord, and writes off the window thread.
 * An edit writes only the changed columns through SaveEdit, and a clash with another desk goes to
 * a conflict dialog before the next attempt.
 */
#include "create_device_dlg.h"

#include <QApplication>
#include <QLineEdit>
#include <QShowEvent>

#include "device_fields.h"
#include "edit_conflict_dlg.h"
#include "helpers.h"
#include "ip_address_ctrl.h"
#include "log.h"
#include "message_box.h"
#include "screen_fit.h"
#include "shared_drawing.h"
#include "store.h"
#include "store_work.h"
#include "ui_create_device_dlg.h"
#include "window_modality.h"

namespace tovan {

namespace {

constexpr char16_t kCaption[] = u"Merlix Tovan";
constexpr int kRelayCount = 4;
// Character i names relay i, so relay 2 shows as "RelayC".
constexpr char kRelayLetters[] = "ABCD";

QString Picture(const char16_t* relative) {
    return QString::fromStdU16String(GetAppPath(relative));
}

// Every validation and store error in this dialog appears in an OK-only error box under kCaption.
void Message(const QString& text) {
    ShowMessageBox(text.toStdU16String(), kCaption, kMbOk | kMbIconError);
}

// A field's text up to its terminator, never past the field.
template <size_t N>
QString FieldText(const char16_t (&field)[N]) {
    // Stops at the first zero or at N, so a field of 8 holding "AB" then a zero gives "AB", and a
    // full field with no terminator gives all 8 characters.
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

// Exactly 12 hex digits in either case, with no separators: "0C:11:06:00:00:00" fails on its
// length of 17.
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

// Only the space character counts as blank, so an empty name is blank but a tab is not.
bool IsBlanksOnly(const QString& text) {
    for (const QChar c : text) {
        if (c != u' ') {
            return false;
        }
    }
    return true;
}

}  // namespace

CCreateDeviceDlg::CCreateDeviceDlg(QWidget* parent)
    : QDialog(parent), m_ui(new Ui::CCreateDeviceDlg), m_record(MakeDeviceRecord()) {
    m_ui->setupUi(this);
    setWindowFlags(FixedDialogFlags());
    setFixedSize(size());
    // The text size of the device list's labels and edit boxes, so the two windows read alike.
    setFont(SharedFont18());
    ApplyDialogColouring(this, &SharedFont18());
    // Read-only edits look as on Windows: the face colour behind the text.
    QPalette readOnly = m_ui->firmwareEdit->palette();  // 1150
    readOnly.setBrush(QPalette::Base, QApplication::palette().brush(QPalette::Window));
    m_ui->firmwareEdit->setPalette(readOnly);

    // Index i of both arrays is relay i, matching bit i of m_relayMask and kRelayLetters[i].
    m_relayNames = {m_ui->relayAEdit, m_ui->relayBEdit, m_ui->relayCEdit, m_ui->relayDEdit};
    m_relayToggles = {m_ui->relayAToggle, m_ui->relayBToggle, m_ui->relayCToggle,
                      m_ui->relayDToggle};
    for (int i = 0; i < kRelayCount; ++i) {
        // i is captured by value, so each toggle flips only its own relay.
        connect(m_relayToggles[static_cast<size_t>(i)], &QPushButton::clicked, this,
                [this, i] { ToggleRelay(i); });
    }
    for (CImgButton* button : {m_ui->okButton, m_ui->cancelButton}) {
        button->SetNormalPicture(Picture(u"Resources/UI/ButtonCommonInactive.png"));
        button->SetHoverPicture(Picture(u"Resources/UI/ButtonCommonActive.png"));
        button->SetNormalTextColor(TextColor());
        button->SetHoverTextColor(HoverTextColor());
        button->SetTextLeftPull(10);
        button->setFont(SharedFont18());
    }
    connect(m_ui->okButton, &QPushButton::clicked, this, &CCreateDeviceDlg::accept);      // 3
    connect(m_ui->cancelButton, &QPushButton::clicked, this, &CCreateDeviceDlg::reject);  // 2
    // Picking another type reruns the field rules. InitDialog blocks this signal while it fills
    // and selects, then calls ApplyTypeRules once itself.
    connect(m_ui->deviceTypeCombo, &QComboBox::currentIndexChanged, this,
            &CCreateDeviceDlg::ApplyTypeRules);  // 1048
    // Set once here. InitDialog replaces it with a free MAC only while it still reads the default,
    // so a MAC typed in create mode survives the dialog being shown again.
    m_ui->macEdit->setText(QLatin1String(kDefaultMac));
}

// Tries n from 0 to 0xFFF as six uppercase hex digits (n = 26 gives the suffix 00001A). Any
// nonzero MacExists result, whether taken or an error, skips that n. If all 4096 fail, the default
// is returned.
QString CCreateDeviceDlg::FreeDefaultMac() {
    // 0C1106000000, or the first after it that no stored device has.
    for (unsigned n = 0; n < 0x1000; ++n) {
        const QString mac = QStringLiteral("0C1106%1").arg(n, 6, 16, QLatin1Char('0')).toUpper();
        if (WindowStore().MacExists(mac.toStdU16String().c_str()) == 0) {
            return mac;
        }
    }
    return QLatin1String(kDefaultMac);
}

CCreateDeviceDlg::~CCreateDeviceDlg() = default;

void CCreateDeviceDlg::showEvent(QShowEvent* event) {
    // Shows the window system sends by itself, such as a restore, are skipped, so only the
    // program's own show reloads the fields and an edit in progress is kept.
    if (!event->spontaneous()) {
        InitDialog();
    }
    QDialog::showEvent(event);
}

void CCreateDeviceDlg::InitDialog() {
    {
        // Filling the list must not run the type rules before the mode is known.
        const QSignalBlocker blocker(m_ui->deviceTypeCombo);
        // The list is rebuilt so that entry i is type i. ApplyTypeRules and WriteRecord use the
        // combo index as the type number.
        m_ui->deviceTypeCombo->clear();
        for (unsigned type = 0; type < kDeviceTypeCount; ++type) {
            m_ui->deviceTypeCombo->addItem(QString::fromUtf16(GetDeviceTypeName(type)));
        }
    }

    QString typeText;
    if (m_deviceId != 0) {
        // Reset first so that fields GetDeviceById leaves unset keep MakeDeviceRecord's values.
        // Its result is not checked here; accept reports a record with ID 0 as gone.
        m_record = MakeDeviceRecord();
        WindowStore().GetDeviceById(m_deviceId, &m_record);
        // Baseline for the edit: accept writes only the columns where m_record ends up differing
        // from this copy.
        m_opened = m_record;
        typeText = QString::fromUtf16(GetDeviceTypeName(static_cast<unsigned>(m_record.Type)));
        m_ui->modelEdit->setText(FieldText(m_record.Model));
        m_ui->macEdit->setText(FieldText(m_record.MAC));
        m_ui->firmwareEdit->setText(FieldText(m_record.Firmware));
        m_ui->locationEdit->setText(FieldText(m_record.LocalName));
        m_ui->unlockUserEdit->setText(FieldText(m_record.UnlockUser));
        m_ui->unlockPasswordEdit->setText(FieldText(m_record.UnlockPassword));
        m_ui->rtspUrlEdit->setText(FieldText(m_record.RTSPUrl));
        m_ui->rtspUserEdit->setText(FieldText(m_record.RTSPUser));
        m_ui->rtspPasswordEdit->setText(FieldText(m_record.RTSPPassword));
        m_ui->relayAEdit->setText(FieldText(m_record.RelayA));
        m_ui->relayBEdit->setText(FieldText(m_record.RelayB));
        m_ui->relayCEdit->setText(FieldText(m_record.RelayC));
        m_ui->relayDEdit->setText(FieldText(m_record.RelayD));
        m_ui->ipAddressEdit->SetAddress(CIpAddressCtrl::ParseAddress(FieldText(m_record.IP)));
        // A stored mask with no relay bit is widened to all relays by ApplyMask.
        m_relayMask = m_record.RelayNum;
        ApplyMask();
        m_modify = true;
        m_ui->showViewCheckBox->setChecked(m_record.IsShowView == 1);
        setWindowTitle(QStringLiteral("Modify Device"));
    } else {
        m_modify = false;
        typeText = QStringLiteral("Door");
        m_ui->modelEdit->clear();
        m_ui->macEdit->setEnabled(true);
        // A MAC no stored device has, so a second device made by hand does not fail on it.
        if (m_ui->macEdit->text() == QLatin1String(kDefaultMac)) {
            m_ui->macEdit->setText(FreeDefaultMac());
        }
        ApplyMask();
        // Blank relay names get "RelayA" to "RelayD"; names already typed are left alone.
        for (int i = 0; i < kRelayCount; ++i) {
            QLineEdit* name = m_relayNames[static_cast<size_t>(i)];
            if (name->text().isEmpty()) {
                name->setText(QStringLiteral("Relay") + QLatin1Char(kRelayLetters[i]));
            }
        }
        setWindowTitle(QStringLiteral("Create Device"));
    }
    m_ui->macEdit->setReadOnly(m_modify);

    // The first entry that begins with the type text: an unknown stored type selects Door.
    int selected = 0;
    // Case-insensitive prefix match, and the first hit wins. If nothing matches, index 0 stays
    // selected.
    for (int i = 0; i < m_ui->deviceTypeCombo->count(); ++i) {
        if (m_ui->deviceTypeCombo->itemText(i).startsWith(typeText, Qt::CaseInsensitive)) {
            selected = i;
            break;
        }
    }
    {
        const QSignalBlocker blocker(m_ui->deviceTypeCombo);
        // Selecting with signals blocked and then calling ApplyTypeRules makes the rules run
        // exactly once, even when the index does not change and no signal would fire.
        m_ui->deviceTypeCombo->setCurrentIndex(selected);
    }
    ApplyTypeRules();
}

void CCreateDeviceDlg::ApplyMask() {
    // Only bits inside kAllRelays are tested, so a mask with none of them becomes all relays on.
    if ((m_relayMask & kAllRelays) == 0) {
        m_relayMask = kAllRelays;
    }
    for (int i = 0; i < kRelayCount; ++i) {
        ShowRelay(i);
    }
}

void CCreateDeviceDlg::ShowRelay(int relay) {
    // Relay i is bit i of the mask: relay 2 tests 0x04.
    const bool enabled = (m_relayMask & (1u << relay)) != 0;
    const QString picture =
        Picture(enabled ? u"Resources/UI/ButtonRelayOn.png" : u"Resources/UI/ButtonRelayOff.png");
    CImgButton* toggle = m_relayToggles[static_cast<size_t>(relay)];
    toggle->SetNormalPicture(picture);
    // The hover picture matches the normal one, so hovering never suggests the other state.
    toggle->SetHoverPicture(picture);
    // An off relay's name is disabled but keeps its text, which WriteRecord still stores.
    m_relayNames[static_cast<size_t>(relay)]->setEnabled(enabled);
}

void CCreateDeviceDlg::ToggleRelay(int relay) {
    const uint8_t bit = static_cast<uint8_t>(1u << relay);
    // Refuses to turn off the last relay that is on. With mask 0x04, toggling relay 2 leaves 0x04
    // & ~0x04 = 0 and shows the message. Toggling relay 0 leaves 0x04, so it is turned on.
    if ((m_relayMask & kAllRelays & ~bit) == 0) {
        Message(QStringLiteral("At least one Relay must be enabled."));
        return;
    }
    m_relayMask ^= bit;
    ShowRelay(relay);
}

void CCreateDeviceDlg::ApplyTypeRules() {
    const int type = m_ui->deviceTypeCombo->currentIndex();
    const bool camera = type == kDeviceIpCamera;
    // Show-view applies only to doors and IP cameras. For other types it is cleared as well as
    // disabled, so WriteRecord stores 0.
    const bool viewable = type == kDeviceDoor || camera;
    if (!viewable) {
        m_ui->showViewCheckBox->setChecked(false);
    }
    m_ui->showViewCheckBox->setEnabled(viewable);
    m_ui->rtspUrlEdit->setEnabled(camera);
    m_ui->ipAddressEdit->setEnabled(!camera);
    // The MAC is editable only when creating a device that is not a camera.
    m_ui->macEdit->setEnabled(!camera && !m_modify);
    m_ui->unlockUserEdit->setEnabled(!camera);
    m_ui->unlockPasswordEdit->setEnabled(!camera);
}

// Returns the message of the first failing check, in the order type, MAC, IP, text fields, relay
// names, quotes. An empty string means every check passed.
QString CCreateDeviceDlg::FirstFailingRule() const {
    if (m_ui->deviceTypeCombo->currentText().trimmed().isEmpty()) {
        return QStringLiteral("Type must not be empty.");
    }
    // Disabled fields are skipped, so a camera is checked for neither MAC nor IP.
    if (m_ui->macEdit->isEnabled() && !IsValidMac(m_ui->macEdit->text())) {
        return QStringLiteral("Invalid MAC address, please input the MAC like 0C1105000000.");
    }
    if (m_ui->ipAddressEdit->isEnabled() && m_ui->ipAddressEdit->Address() == 0) {
        return QStringLiteral("Invalid IP Address.");
    }

    struct TextRule {
        const QLineEdit* edit;
        qsizetype limit;
        const char* quoted;
        const char* tooLong;
    };
    // Checked in table order, whether the edit is enabled or not, with the quote test before the
    // length test for each edit. Limits count UTF-16 units, so a 64-character location gives "The
    // location name is too long."
    const TextRule textRules[] = {
        {m_ui->locationEdit, 63, "Invalid Location.", "The location name is too long."},
        {m_ui->unlockUserEdit, 32, "Invalid Unlock User.", "The unlock user name is too long."},
        {m_ui->unlockPasswordEdit, 32, "Invalid Unlock Password.",
         "The unlock user password is too long."},
        {m_ui->rtspUrlEdit, 255, "Invalid RTSP Url.", "The RTSP Url is too long."},
        {m_ui->rtspUserEdit, 32, "Invalid RTSP User.", "The RTSP User is too long."},
        {m_ui->rtspPasswordEdit, 32, "Invalid RTSP Password.", "The RTSP Password is too long."},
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
        if ((m_relayMask & (1u << i)) == 0) {
            continue;
        }
        const QString relay = QStringLiteral("Relay") + QLatin1Char(kRelayLetters[i]);
        const QString name = m_relayNames[static_cast<size_t>(i)]->text();
        if (IsBlanksOnly(name)) {
            return relay + QStringLiteral(" is empty.");
        }
        // 17 characters fails; 16 passes.
        if (name.size() > 16) {
            return relay + QStringLiteral("'Name must no longer than 16 characters.");
        }
    }
    // Runs over all four names, including relays that are off.
    for (int i = 0; i < kRelayCount; ++i) {
        if (m_relayNames[static_cast<size_t>(i)]->text().contains(u'\'')) {
            return QStringLiteral("Relay") + QLatin1Char(kRelayLetters[i]) +
                   QStringLiteral(" may contain invalid characters( ' ).");
        }
    }
    return QString();
}

void CCreateDeviceDlg::WriteRecord() {
    // The combo index is stored as the type number; InitDialog made entry i type i.
    m_record.Type = m_ui->deviceTypeCombo->currentIndex();
    PutText(m_record.MAC, m_ui->macEdit->text());
    PutText(m_record.Model, m_ui->modelEdit->text());
    // The IP comes from the control's current address even when the control is disabled.
    PutText(m_record.IP, CIpAddressCtrl::FormatAddress(m_ui->ipAddressEdit->Address()));
    PutText(m_record.LocalName, m_ui->locationEdit->text());
    PutText(m_record.Firmware, m_ui->firmwareEdit->text());
    PutText(m_record.UnlockUser, m_ui->unlockUserEdit->text());
    PutText(m_record.UnlockPassword, m_ui->unlockPasswordEdit->text());
    PutText(m_record.RTSPUrl, m_ui->rtspUrlEdit->text());
    PutText(m_record.RTSPUser, m_ui->rtspUserEdit->text());
    PutText(m_record.RTSPPassword, m_ui->rtspPasswordEdit->text());
    PutText(m_record.RelayA, m_ui->relayAEdit->text());
    PutText(m_record.RelayB, m_ui->relayBEdit->text());
    PutText(m_record.RelayC, m_ui->relayCEdit->text());
    PutText(m_record.RelayD, m_ui->relayDEdit->text());
    m_record.RelayNum = m_relayMask;
    m_record.IsShowView = m_ui->showViewCheckBox->isChecked() ? 1 : 0;
}

namespace {

// Passed through RunStoreWork as an int and cast back in accept.
enum class Outcome { kDone, kGone, kMacTaken, kFailed, kConflict };

// Writes the columns the operator changed, as long as no other desk changed them meanwhile. A
// change elsewhere to other fields, or the same change, is kept and the write made on top of it;
// a different change to the same field is a conflict: *stored is the device as it is now, and
// *clash the fields both changed.
Outcome SaveEdit(Store& store, DeviceRecord before, DeviceRecord after, uint32_t changed,
                 DeviceRecord* stored, uint32_t* clash) {
    if (changed == 0) {
        // Nothing to write; a device gone meanwhile is still not saved.
        *stored = MakeDeviceRecord();
        // Nothing is written, but the device is still read back. A read error gives kFailed, and a
        // changed ID gives kGone.
        return store.GetDeviceById(before.ID, stored) != 0 ? Outcome::kFailed
               : stored->ID != before.ID                   ? Outcome::kGone
                                                           : Outcome::kDone;
    }
    for (int attempt = 0;; ++attempt) {
        const int written = store.UpdateDeviceColumns(before, after, changed);
        // A result of 0 ends as done and a negative one as failed. Only a positive result goes on
        // to read the row back and compare.
        if (written <= 0) {
            return written == 0 ? Outcome::kDone : Outcome::kFailed;
        }
        *stored = MakeDeviceRecord();
        if (store.GetDeviceById(before.ID, stored) != 0) {
            return Outcome::kFailed;
        }
        if (stored->ID != before.ID) {
            return Outcome::kGone;
        }
        // theirs is the columns where the stored row moved away from before. changed shrinks to
        // the columns still not as wanted. Example: we changed name and IP, and another desk set
        // the same name. Name drops out of changed, IP is not in theirs, so clash is 0 and IP is
        // written again on top.
        const uint32_t theirs = ChangedDeviceColumns(*stored, before, changed);
        changed = ChangedDeviceColumns(*stored, after, changed);
        // A device that keeps changing under the write is left to the operator too.
        *clash = attempt < 2 ? theirs & changed : changed;
        if (*clash != 0) {
            return Outcome::kConflict;
        }
        // The next attempt starts from the stored row with our remaining columns copied in,
        // compared against the row as it is now.
        DeviceRecord next = *stored;
        CopyDeviceColumns(after, &next, changed);
        before = *stored;
        after = next;
    }
}

}  // namespace

void CCreateDeviceDlg::accept() {
    // A failed check shows its message and leaves the dialog open with the operator's input.
    const QString failed = FirstFailingRule();
    if (!failed.isEmpty()) {
        Message(failed);
        return;
    }
    WriteRecord();

    // Written off the window thread: a store held by another program keeps this dialog busy,
    // never the windows.
    const bool modify = m_modify;
    // The MAC is checked only on create, and only while its edit is enabled; a camera is added
    // without the check.
    const bool checkMac = !modify && m_ui->macEdit->isEnabled();
    if (!modify) {
        m_record.State = kDeviceOffline;
    }
    // An edit writes only what the operator changed, over what the editor opened with.
    DeviceRecord before = m_opened;
    // Only editable columns where the record differs from m_opened. In create mode this value is
    // not used.
    uint32_t changed = ChangedDeviceColumns(m_opened, m_record, EditableDeviceColumns());
    Outcome outcome = Outcome::kFailed;
    std::u16string cause;
    for (;;) {
        const DeviceRecord record = m_record;
        DeviceRecord stored = MakeDeviceRecord();
        uint32_t clash = 0;
        // The lambda captures by reference and fills stored, clash and cause, which are read after
        // RunStoreWork returns.
        outcome = static_cast<Outcome>(RunStoreWork(this, [&] {
            Store& store = ProgramStore();
            Outcome result = Outcome::kDone;
            if (modify) {
                // A device deleted since the dialog opened has no row left to update: saving
                // would change nothing, so it must not be reported as done.
                result = record.ID == 0 ? Outcome::kGone
                                        : SaveEdit(store, before, record, changed, &stored, &clash);
            } else if (const int taken = checkMac ? store.MacExists(record.MAC) : 0; taken != 0) {
                result = taken > 0 ? Outcome::kMacTaken : Outcome::kFailed;
            } else if (store.AddDevice(&record, false) != 0) {
                result = Outcome::kFailed;
            }
            if (result == Outcome::kFailed) {
                cause = store.LastWriteFailure();
            } else if (result == Outcome::kDone) {
                // The operator has seen the device at this address: its door's password may go
                // there.
                store.SetSeenAddress(record.MAC, record.IP);
            }
            // Only kConflict leads to another pass of the loop.
            return static_cast<int>(result);
        }));
        if (outcome != Outcome::kConflict) {
            break;
        }
        // Both changed the same fields: the operator sees both values and chooses.
        LogInfo("%s: another desk changed device %d meanwhile; the operator chooses.",
                "CCreateDeviceDlg", record.ID);
        CEditConflictDlg choose(this, stored, record, clash);
        // A cancelled choice returns before QDialog::accept, so the editor stays open with
        // m_record as written.
        if (ExecWindowModal(choose) != QDialog::Accepted) {
            return;  // nothing saved; the editor stays open
        }
        DeviceRecord next = stored;
        // Starts from the stored row and copies in our changes that did not clash, plus the
        // clashing fields the operator kept. Example: changed {name, IP}, clash {name}, and theirs
        // chosen: only IP is copied.
        CopyDeviceColumns(record, &next, (changed & ~clash) | choose.KeptMine());
        before = stored;
        // Recomputed against the stored row, so fields whose choice equals the stored value are
        // not written again.
        changed = ChangedDeviceColumns(stored, next, EditableDeviceColumns());
        // Both are updated, so the next pass writes next with stored as the baseline, and a later
        // conflict compares against it.
        m_record = next;
        m_opened = stored;
    }
    // The store's failure text is set only on kFailed, and then it goes on a new line under the
    // message.
    const QString because =
        cause.empty() ? QString() : QStringLiteral("\n") + QString::fromStdU16String(cause);
    switch (outcome) {
        case Outcome::kDone:
            LogInfo(modify ? "Modifying device succeeded." : "Adding device succeeded.");
            break;
        case Outcome::kGone:
        case Outcome::kConflict:
            Message(QStringLiteral("Modifying device failed."));
            return;
        case Outcome::kMacTaken:
            Message(QStringLiteral("Adding device failed, this MAC already exists."));
            return;
        case Outcome::kFailed:
            Message((modify ? QStringLiteral("Modifying device failed.")
                            : QStringLiteral("Adding device failed.")) +
                    because);
            return;
    }
    // Reached only on kDone; every other outcome returns and the dialog stays open.
    QDialog::accept();
}

}  // namespace tovan
