// CCreateDeviceDlg against a real database file: the checks in their order with their messages,
// the type rules, the relay toggles, create and modify, and the duplicate MAC refusal.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <memory>

#include "cpp_sqlite3.h"
#include "create_device_dlg.h"
#include "database_control.h"
#include "deployed_database.h"
#include "edit_conflict_dlg.h"
#include "helpers.h"
#include "img_button.h"
#include "ip_address_ctrl.h"
#include "message_box.h"

using namespace tovan;

namespace {

// Drives the create/modify device dialog through its real child widgets, found by object name,
// against a deployed database that is emptied before each test. A recording presenter, installed
// once, takes the place of the message box, so every validation or failure message lands in
// g_message instead of blocking, and tests read it after pressing OK. StoreDevice and LoadDevice
// seed and read rows through the CDatabaseControl singleton. Direct SQL through ProgramDatabase
// stands for changes made elsewhere while a dialog is open. The data-driven rules test checks
// which message wins when several inputs are wrong, and that a refused save keeps every edit's
// text.
struct ShownMessage {
    QString text;
    QString caption;
    // init resets it to this value; only a presenter call overwrites it.
    uint32_t type = 0xFFFFFFFF;
};
// Holds only the latest message, because each RecordMessage call overwrites the whole struct; a
// test that needs to see a later message clears it first.
ShownMessage g_message;

// Installed as the message-box presenter, so nothing is shown on screen; it returns 1 to the
// caller as the box's answer.
int RecordMessage(const std::u16string& text, const std::u16string& caption, uint32_t type) {
    g_message = {QString::fromStdU16String(text), QString::fromStdU16String(caption), type};
    return 1;
}

uint32_t Address(const QString& dotted) {
    uint32_t address = 0;
    for (const QString& octet : dotted.split('.')) {
        address = (address << 8) | octet.toUInt();
    }
    return address;
}

// A missing control stops the whole run with qFatal rather than returning null, so a renamed
// object name fails at the lookup, not later at a dereference.
template <typename T>
T* Child(const QDialog& dialog, const char* name) {
    T* child = dialog.findChild<T*>(QString::fromLatin1(name));
    if (child == nullptr) {
        qFatal("no control %s", name);
    }
    return child;
}

QLineEdit* Edit(const QDialog& dialog, const char* name) {
    return Child<QLineEdit>(dialog, name);
}

// Clicks with the mouse rather than calling a slot, so the button's own click handling runs as it
// would for an operator.
void PressOk(const QDialog& dialog) {
    QTest::mouseClick(Child<CImgButton>(dialog, "okButton"), Qt::LeftButton);
}

// relay must be one of 'A' to 'D'; the letter's offset from 'A' picks the object name.
void Toggle(const QDialog& dialog, char relay) {
    static const char* const kToggles[] = {"relayAToggle", "relayBToggle", "relayCToggle",
                                           "relayDToggle"};
    QTest::mouseClick(Child<CImgButton>(dialog, kToggles[relay - 'A']), Qt::LeftButton);
}

QString Text(const char16_t* field) {
    return QString::fromUtf16(field);
}

// Inserts an online Door device with every text filled and the given MAC and relay mask, and
// returns its ID, or 0 when AddDevice fails.
int32_t StoreDevice(const char16_t* mac, uint8_t relayMask = kAllRelays) {
    DeviceRecord record = MakeDeviceRecord();
    record.Type = kDeviceDoor;
    record.State = kDeviceOnline;
    record.IsShowView = 1;
    record.SupportCall = 1;
    CopyText(record.MAC, mac);
    CopyText(record.IP, u"192.168.1.31");
    CopyText(record.Model, u"R20K");
    CopyText(record.Firmware, u"20.30.1.2");
    CopyText(record.LocalName, u"Front gate");
    CopyText(record.UnlockUser, u"admin");
    CopyText(record.UnlockPassword, u"secret");
    CopyText(record.WebUser, u"web");
    CopyText(record.RTSPUser, u"viewer");
    CopyText(record.RelayA, u"Gate");
    CopyText(record.RelayB, u"Garage");
    CopyText(record.RelayC, u"Side");
    CopyText(record.RelayD, u"Back");
    record.RelayNum = relayMask;
    CDatabaseControl* store = CDatabaseControl::GetInstance();
    if (store->AddDevice(&record, false) != 0) {
        return 0;
    }
    // The ID comes from the last node of an unfiltered listing. Every caller runs right after init
    // empties the table, so this listing holds the one new row.
    DeviceRecord* list = store->ListDevices(0, 0, u"");
    int32_t id = 0;
    for (DeviceRecord* node = list; node != nullptr; node = node->next) {
        id = node->ID;
    }
    // The listing is a linked chain owned by the caller and must be released with FreeDeviceList.
    CDatabaseControl::FreeDeviceList(list);
    return id;
}

// The return of GetDeviceById is ignored; if the lookup fails, the caller gets the record as
// MakeDeviceRecord left it.
DeviceRecord LoadDevice(int32_t id) {
    DeviceRecord record = MakeDeviceRecord();
    CDatabaseControl::GetInstance()->GetDeviceById(id, &record);
    return record;
}

// An empty filter string is used as "all devices".
int DeviceCount() {
    return CDatabaseControl::GetInstance()->CountDevices(u"");
}

}  // namespace

class CreateDeviceDlgTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void rules_data();
    void rules();
    void typeRules();
    void createsDevice();
    void modifiesDevice();
    void modifyOfVanishedDeviceFails();
    void editMeetsAnotherDesksChange_data();
    void editMeetsAnotherDesksChange();
    void relayToggles();
    void refusesDuplicateMac_data();
    void refusesDuplicateMac();
    void ipFieldTyping();

private:
    std::unique_ptr<test::DeployedDatabase> m_database;
};

// The database lives for the whole run. The presenter is installed before any dialog exists, so no
// test can open a real message box.
void CreateDeviceDlgTest::initTestCase() {
    m_database = std::make_unique<test::DeployedDatabase>();
    QVERIFY(m_database->Ok());
    SetMessageBoxPresenter(&RecordMessage);
}

void CreateDeviceDlgTest::cleanupTestCase() {
    m_database.reset();
}

// Every test starts with no devices and no recorded message; ExecuteStatement returning 0 is taken
// as success.
void CreateDeviceDlgTest::init() {
    QCOMPARE(ProgramDatabase().ExecuteStatement(u"delete from Devices"), 0);
    g_message = ShownMessage();
}

// Each row starts from a valid new Door device at 10.0.0.5 and changes what it names: "type"
// (entry index), "ip" (dotted, empty for none), "off" (relays switched off), or an edit's text.
void CreateDeviceDlgTest::rules_data() {
    // Keys ending in "Edit" are object names whose text is set; "type", "ip" and "off" are handled
    // separately. A row name's leading number is that check's place in the order. Rows that break
    // two fields show the earlier check winning.
    QTest::addColumn<QVariantMap>("input");
    QTest::addColumn<QString>("message");  // empty: accepted and stored

    const QString quote = QStringLiteral("it's");
    // x(70) + quote is 74 characters holding a quote, so the quote check must come before the
    // length check to give "Invalid Location.".
    const auto x = [](int n) { return QString(n, 'x'); };
    const auto blanks = [](int n) { return QString(n, ' '); };

    // clang-format off
    QTest::newRow("valid") << QVariantMap{} << "";
    // Index -1 leaves the combo with no current entry.
    QTest::newRow("1 no type") << QVariantMap{{"type", -1}} << "Type must not be empty.";
    QTest::newRow("2 MAC emptied, before no IP") << QVariantMap{{"macEdit", ""}, {"ip", ""}}
        << "Invalid MAC address, please input the MAC like 0C1105000000.";
    QTest::newRow("2 MAC with dashes") << QVariantMap{{"macEdit", "A4B5-C6D7-E8F9"}}
        << "Invalid MAC address, please input the MAC like 0C1105000000.";
    QTest::newRow("2 MAC of 11 digits") << QVariantMap{{"macEdit", "A4B5C6D7E8F"}}
        << "Invalid MAC address, please input the MAC like 0C1105000000.";
    QTest::newRow("2 MAC not hex") << QVariantMap{{"macEdit", "0C110600000G"}}
        << "Invalid MAC address, please input the MAC like 0C1105000000.";
    QTest::newRow("MAC in lower case") << QVariantMap{{"macEdit", "a4b5c6d7e8f9"}} << "";
    QTest::newRow("3 no IP") << QVariantMap{{"ip", ""}} << "Invalid IP Address.";
    QTest::newRow("3 IP 0.0.0.0") << QVariantMap{{"ip", "0.0.0.0"}} << "Invalid IP Address.";
    // With type 3 a malformed MAC and a zero address are both accepted, so neither check runs for
    // that type.
    QTest::newRow("IP camera checks neither MAC nor IP")
        << QVariantMap{{"type", 3}, {"macEdit", "x'"}, {"ip", ""}} << "";
    QTest::newRow("4 quote in location, before its length")
        << QVariantMap{{"locationEdit", x(70) + quote}} << "Invalid Location.";
    // The limits are exclusive at these sizes: location 63 is accepted and 64 refused; the user
    // and password edits refuse 33; relay names accept 16 and refuse 17.
    QTest::newRow("5 location of 64") << QVariantMap{{"locationEdit", x(64)}}
        << "The location name is too long.";
    QTest::newRow("location of 63") << QVariantMap{{"locationEdit", x(63)}} << "";
    QTest::newRow("4 location before the unlock user")
        << QVariantMap{{"locationEdit", quote}, {"unlockUserEdit", quote}} << "Invalid Location.";
    QTest::newRow("6 quote in unlock user") << QVariantMap{{"unlockUserEdit", quote}}
        << "Invalid Unlock User.";
    QTest::newRow("7 unlock user of 33") << QVariantMap{{"unlockUserEdit", x(33)}}
        << "The unlock user name is too long.";
    QTest::newRow("8 quote in unlock password") << QVariantMap{{"unlockPasswordEdit", quote}}
        << "Invalid Unlock Password.";
    QTest::newRow("9 unlock password of 33") << QVariantMap{{"unlockPasswordEdit", x(33)}}
        << "The unlock user password is too long.";
    // Type 3 is the one entry for which typeRules finds the RTSP Url edit enabled.
    QTest::newRow("10 quote in RTSP Url") << QVariantMap{{"type", 3}, {"rtspUrlEdit", quote}}
        << "Invalid RTSP Url.";
    QTest::newRow("11 RTSP Url of 256") << QVariantMap{{"type", 3}, {"rtspUrlEdit", x(256)}}
        << "The RTSP Url is too long.";
    QTest::newRow("12 quote in RTSP user") << QVariantMap{{"rtspUserEdit", quote}}
        << "Invalid RTSP User.";
    QTest::newRow("13 RTSP user of 33") << QVariantMap{{"rtspUserEdit", x(33)}}
        << "The RTSP User is too long.";
    QTest::newRow("14 quote in RTSP password") << QVariantMap{{"rtspPasswordEdit", quote}}
        << "Invalid RTSP Password.";
    QTest::newRow("15 RTSP password of 33") << QVariantMap{{"rtspPasswordEdit", x(33)}}
        << "The RTSP Password is too long.";
    // A name of blanks only is reported the same way as no text.
    QTest::newRow("16 RelayA blanks") << QVariantMap{{"relayAEdit", blanks(3)}} << "RelayA is empty.";
    QTest::newRow("17 RelayA of 17") << QVariantMap{{"relayAEdit", x(17)}}
        << "RelayA'Name must no longer than 16 characters.";
    QTest::newRow("18 RelayB empty") << QVariantMap{{"relayBEdit", ""}} << "RelayB is empty.";
    QTest::newRow("19 RelayB of 17") << QVariantMap{{"relayBEdit", x(17)}}
        << "RelayB'Name must no longer than 16 characters.";
    QTest::newRow("20 RelayC blanks") << QVariantMap{{"relayCEdit", blanks(1)}} << "RelayC is empty.";
    QTest::newRow("21 RelayC of 17") << QVariantMap{{"relayCEdit", x(17)}}
        << "RelayC'Name must no longer than 16 characters.";
    QTest::newRow("22 RelayD empty") << QVariantMap{{"relayDEdit", ""}} << "RelayD is empty.";
    // RelayD's length check wins over RelayA's quote, so every relay's empty and length checks run
    // before any relay's quote check.
    QTest::newRow("23 RelayD of 17, before a quote in RelayA")
        << QVariantMap{{"relayDEdit", x(17)}, {"relayAEdit", quote}}
        << "RelayD'Name must no longer than 16 characters.";
    QTest::newRow("relay name of 16") << QVariantMap{{"relayAEdit", x(16)}} << "";
    // Relays switched off skip the empty and length checks. Rows 26 and 27 show that the quote
    // check still applies to them.
    QTest::newRow("switched-off relays may be empty or long")
        << QVariantMap{{"off", "BC"}, {"relayBEdit", ""}, {"relayCEdit", x(40)}} << "";
    QTest::newRow("24 quote in RelayA") << QVariantMap{{"relayAEdit", quote}}
        << "RelayA may contain invalid characters( ' ).";
    QTest::newRow("25 quote in RelayB") << QVariantMap{{"relayBEdit", quote}}
        << "RelayB may contain invalid characters( ' ).";
    QTest::newRow("26 quote in switched-off RelayC") << QVariantMap{{"off", "C"}, {"relayCEdit", quote}}
        << "RelayC may contain invalid characters( ' ).";
    QTest::newRow("27 quote in switched-off RelayD") << QVariantMap{{"off", "D"}, {"relayDEdit", quote}}
        << "RelayD may contain invalid characters( ' ).";
    // clang-format on
}

// Applies the row to a fresh dialog, presses OK, and checks the outcome. Accepted rows must close
// the dialog and store exactly one device. Refused rows must show an error with OK, stay open,
// store nothing and leave every edit's text as typed.
void CreateDeviceDlgTest::rules() {
    QFETCH(QVariantMap, input);
    QFETCH(QString, message);

    CCreateDeviceDlg dialog;
    dialog.show();
    Child<CIpAddressCtrl>(dialog, "ipAddressEdit")
        ->SetAddress(Address(input.value("ip", "10.0.0.5").toString()));
    if (input.contains("type")) {
        Child<QComboBox>(dialog, "deviceTypeCombo")->setCurrentIndex(input.value("type").toInt());
    }
    // Every relay starts on, so each letter in "off" switches that relay off. This happens before
    // the texts are set, and setting text on the disabled edit still takes.
    for (const QChar relay : input.value("off").toString()) {
        Toggle(dialog, relay.toLatin1());
    }
    // "type", "ip" and "off" do not end in "Edit" and are skipped here.
    for (auto it = input.cbegin(); it != input.cend(); ++it) {
        if (it.key().endsWith("Edit")) {
            Edit(dialog, it.key().toLatin1().constData())->setText(it.value().toString());
        }
    }
    // The snapshot is taken after every change, in findChildren order. That order is the same
    // after OK, so the two lists compare position by position.
    QStringList typed;
    for (const QLineEdit* edit : dialog.findChildren<QLineEdit*>()) {
        typed << edit->text();
    }

    PressOk(dialog);

    // An empty expected message also means no message was recorded at all, since init cleared the
    // text.
    QCOMPARE(g_message.text, message);
    if (message.isEmpty()) {
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(!dialog.isVisible());
        QCOMPARE(DeviceCount(), 1);
        return;
    }
    QCOMPARE(g_message.caption, QStringLiteral("Merlix Tovan"));
    QCOMPARE(g_message.type, kMbOk | kMbIconError);
    QVERIFY(dialog.isVisible());
    QCOMPARE(DeviceCount(), 0);
    QStringList after;
    for (const QLineEdit* edit : dialog.findChildren<QLineEdit*>()) {
        after << edit->text();
    }
    QCOMPARE(after, typed);
}

// The combo has four entries and starts at Door. Indoor (index 1) disables ShowView and unchecks
// it, and going back to Door enables it again but leaves it unchecked. IP Camera (index 3) enables
// ShowView and the RTSP Url edit and disables the address, MAC and unlock fields.
void CreateDeviceDlgTest::typeRules() {
    CCreateDeviceDlg dialog;
    dialog.show();
    auto* type = Child<QComboBox>(dialog, "deviceTypeCombo");
    auto* showView = Child<QCheckBox>(dialog, "showViewCheckBox");
    QCOMPARE(type->count(), 4);
    QCOMPARE(type->currentText(), QStringLiteral("Door"));

    // Enabled: ShowView, RTSP Url, IP, MAC, unlock user and password.
    const auto enabled = [&] {
        return QList<bool>{showView->isEnabled(),
                           Edit(dialog, "rtspUrlEdit")->isEnabled(),
                           Child<CIpAddressCtrl>(dialog, "ipAddressEdit")->isEnabled(),
                           Edit(dialog, "macEdit")->isEnabled(),
                           Edit(dialog, "unlockUserEdit")->isEnabled(),
                           Edit(dialog, "unlockPasswordEdit")->isEnabled()};
    };
    QCOMPARE(enabled(), (QList<bool>{true, false, true, true, true, true}));
    showView->setChecked(true);
    type->setCurrentIndex(1);  // Indoor
    QCOMPARE(enabled(), (QList<bool>{false, false, true, true, true, true}));
    QVERIFY(!showView->isChecked());
    type->setCurrentIndex(0);
    QVERIFY(showView->isEnabled());
    QVERIFY(!showView->isChecked());
    type->setCurrentIndex(3);  // IP Camera
    QCOMPARE(enabled(), (QList<bool>{true, true, false, false, false, false}));
}

// A new device is offered MAC 0C1106000000 and relay names RelayA to RelayD. It is stored offline,
// with the MAC in the case it was typed, the address as dotted text, and all relays on.
void CreateDeviceDlgTest::createsDevice() {
    CCreateDeviceDlg dialog;
    dialog.show();
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Create Device"));
    QVERIFY(!dialog.IsModifyMode());
    QCOMPARE(Edit(dialog, "macEdit")->text(), QStringLiteral("0C1106000000"));
    QVERIFY(!Edit(dialog, "macEdit")->isReadOnly());
    QCOMPARE(Edit(dialog, "relayDEdit")->text(), QStringLiteral("RelayD"));

    Child<CIpAddressCtrl>(dialog, "ipAddressEdit")->SetAddress(Address("192.168.1.20"));
    Edit(dialog, "macEdit")->setText(QStringLiteral("a4b5c6d7e8f9"));
    Edit(dialog, "locationEdit")->setText(QStringLiteral("Lobby"));
    Child<QCheckBox>(dialog, "showViewCheckBox")->setChecked(true);
    PressOk(dialog);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(g_message.text, QString());

    DeviceRecord* list = CDatabaseControl::GetInstance()->ListDevices(0, 0, u"");
    QVERIFY(list != nullptr && list->next == nullptr);
    const DeviceRecord stored = LoadDevice(list->ID);
    CDatabaseControl::FreeDeviceList(list);
    QCOMPARE(stored.Type, int(kDeviceDoor));
    QCOMPARE(stored.State, int(kDeviceOffline));
    QCOMPARE(Text(stored.MAC), QStringLiteral("a4b5c6d7e8f9"));
    QCOMPARE(Text(stored.IP), QStringLiteral("192.168.1.20"));
    QCOMPARE(Text(stored.LocalName), QStringLiteral("Lobby"));
    QCOMPARE(stored.IsShowView, 1);
    QCOMPARE(Text(stored.RelayA), QStringLiteral("RelayA"));
    QCOMPARE(Text(stored.RelayD), QStringLiteral("RelayD"));
    QCOMPARE(int(stored.RelayNum), int(kAllRelays));

    // An IP camera keeps the MAC in the edit and no address; each new device is offered a MAC
    // no stored device has, so a second one made by hand is stored too.
    for (int i = 0; i < 2; ++i) {
        CCreateDeviceDlg camera;
        camera.show();
        Child<QComboBox>(camera, "deviceTypeCombo")->setCurrentIndex(kDeviceIpCamera);
        Edit(camera, "rtspUrlEdit")->setText(QStringLiteral("rtsp://10.0.0.9/live"));
        PressOk(camera);
        QCOMPARE(camera.result(), int(QDialog::Accepted));
        QCOMPARE(Text(camera.Record().MAC), QStringLiteral("0C110600000%1").arg(i));
        QCOMPARE(Text(camera.Record().IP), QStringLiteral("0.0.0.0"));
    }
    QCOMPARE(DeviceCount(), 3);
}

void CreateDeviceDlgTest::modifiesDevice() {
    // Stored with relays A and C only, so relay B opens switched off: its edit is disabled and its
    // toggle shows the Off picture.
    const int32_t id = StoreDevice(u"0C1106000031", kRelayA | kRelayC);
    QVERIFY(id != 0);
    CCreateDeviceDlg dialog;
    dialog.SetDeviceId(id);
    dialog.show();
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Modify Device"));
    QVERIFY(dialog.IsModifyMode());
    // In modify mode the MAC is fixed: the edit is both read-only and disabled.
    QVERIFY(Edit(dialog, "macEdit")->isReadOnly());
    QVERIFY(!Edit(dialog, "macEdit")->isEnabled());
    QCOMPARE(Edit(dialog, "macEdit")->text(), QStringLiteral("0C1106000031"));
    QCOMPARE(Edit(dialog, "firmwareEdit")->text(), QStringLiteral("20.30.1.2"));
    QCOMPARE(Edit(dialog, "modelEdit")->text(), QStringLiteral("R20K"));
    QCOMPARE(Edit(dialog, "locationEdit")->text(), QStringLiteral("Front gate"));
    QCOMPARE(Edit(dialog, "unlockPasswordEdit")->text(), QStringLiteral("secret"));
    QCOMPARE(Child<CIpAddressCtrl>(dialog, "ipAddressEdit")->Address(), Address("192.168.1.31"));
    QVERIFY(Child<QCheckBox>(dialog, "showViewCheckBox")->isChecked());
    QVERIFY(!Edit(dialog, "relayBEdit")->isEnabled());
    QVERIFY(
        Child<CImgButton>(dialog, "relayBToggle")->NormalPicture().endsWith("ButtonRelayOff.png"));
    QVERIFY(
        Child<CImgButton>(dialog, "relayCToggle")->NormalPicture().endsWith("ButtonRelayOn.png"));

    Edit(dialog, "locationEdit")->setText(QStringLiteral("Rear gate"));
    // Switching B on turns the stored mask into A|B|C.
    Toggle(dialog, 'B');
    PressOk(dialog);
    QCOMPARE(g_message.text, QString());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    const DeviceRecord stored = LoadDevice(id);
    QCOMPARE(Text(stored.LocalName), QStringLiteral("Rear gate"));
    QCOMPARE(int(stored.RelayNum), kRelayA | kRelayB | kRelayC);
    QCOMPARE(Text(stored.MAC), QStringLiteral("0C1106000031"));
    // Carried, never edited here.
    QCOMPARE(stored.State, int(kDeviceOnline));
    QCOMPARE(Text(stored.WebUser), QStringLiteral("web"));
    QCOMPARE(stored.SupportCall, 1);

    // A device stored without a relay mask opens with all four relays on.
    QCOMPARE(ProgramDatabase().ExecuteStatement(u"update Devices set RelayNum=NULL"), 0);
    CCreateDeviceDlg again;
    again.SetDeviceId(id);
    again.show();
    // A NULL RelayNum is read as all four relays, not as none.
    QCOMPARE(int(again.RelayMask()), int(kAllRelays));
    QVERIFY(Edit(again, "relayDEdit")->isEnabled());
}

// Saving would update no row; that must not read as success.
void CreateDeviceDlgTest::modifyOfVanishedDeviceFails() {
    const int32_t id = StoreDevice(u"0C1106000032");
    CCreateDeviceDlg dialog;
    dialog.SetDeviceId(id);
    dialog.show();
    // The delete comes after show, so the dialog has already loaded the record it is about to
    // save.
    QCOMPARE(CDatabaseControl::GetInstance()->DeleteDevice(id), 0);
    PressOk(dialog);
    QCOMPARE(g_message.text, QStringLiteral("Modifying device failed."));
    QVERIFY(dialog.isVisible());
    QCOMPARE(DeviceCount(), 0);
}

// Another desk changed the device while this editor was open: its change to other fields is
// kept; a change to the same field is shown beside the operator's, who chooses.
void CreateDeviceDlgTest::editMeetsAnotherDesksChange_data() {
    // The row "other fields" changes RTSP user, which the other desk left alone, so no conflict
    // shows and both changes are stored. The other rows change location, which the other desk also
    // changed.
    QTest::addColumn<QString>("field");       // the operator changes it to "Lobby"
    QTest::addColumn<QString>("choice");      // in the conflict dialog, when one shows
    QTest::addColumn<QString>("location");    // stored after the save
    QTest::addColumn<QString>("rtspUser");    // likewise
    QTest::addColumn<QString>("unlockUser");  // likewise
    QTest::newRow("other fields") << "rtspUserEdit"
                                  << ""
                                  << "Main hall"
                                  << "Lobby"
                                  << "guard";
    QTest::newRow("same field, theirs") << "locationEdit"
                                        << "theirs"
                                        << "Main hall"
                                        << "viewer"
                                        << "guard";
    QTest::newRow("same field, mine") << "locationEdit"
                                      << "mine"
                                      << "Lobby"
                                      << "viewer"
                                      << "guard";
    QTest::newRow("same field, cancelled") << "locationEdit"
                                           << "cancel"
                                           << "Main hall"
                                           << "viewer"
                                           << "guard";
}

void CreateDeviceDlgTest::editMeetsAnotherDesksChange() {
    QFETCH(QString, field);
    QFETCH(QString, choice);
    QFETCH(QString, location);
    QFETCH(QString, rtspUser);
    QFETCH(QString, unlockUser);
    const int32_t id = StoreDevice(u"0C1106000033");
    CCreateDeviceDlg dialog;
    dialog.SetDeviceId(id);
    dialog.show();
    // Stands in for the other desk. It changes LocalName and UnlockUser after the dialog has
    // loaded the device.
    QCOMPARE(ProgramDatabase().ExecuteStatement(
                 u"update Devices set LocalName='Main hall', UnlockUser='guard'"),
             0);
    Edit(dialog, field.toLatin1().constData())->setText(QStringLiteral("Lobby"));
    bool asked = false;
    QString shownTheirs;
    // The choice is made once the dialog shows (after the store's answer).
    QTimer chooser;
    chooser.setInterval(10);
    QObject::connect(&chooser, &QTimer::timeout, &dialog, [&] {
        auto* conflict = dialog.findChild<CEditConflictDlg*>(QStringLiteral("editConflictDialog"));
        if (conflict == nullptr || !conflict->isVisible()) {
            return;
        }
        chooser.stop();
        asked = true;
        shownTheirs = conflict->findChild<QRadioButton*>(QStringLiteral("theirsLocalName"))->text();
        // The operator did not touch the unlock user, so only LocalName is offered as a conflict.
        QVERIFY(conflict->findChild<QRadioButton*>(QStringLiteral("theirsUnlockUser")) == nullptr);
        if (choice == QStringLiteral("cancel")) {
            conflict->reject();
            return;
        }
        // choice is "theirs" or "mine", which makes the radio button's name "theirsLocalName" or
        // "mineLocalName".
        conflict->findChild<QRadioButton*>(choice + QStringLiteral("LocalName"))->click();
        conflict->accept();
    });
    chooser.start();
    g_message = {};
    PressOk(dialog);
    // The conflict dialog must appear exactly in the rows that name a choice.
    QCOMPARE(asked, !choice.isEmpty());
    if (asked) {
        QCOMPARE(shownTheirs, QStringLiteral("Main hall"));
    }
    // Cancelling the conflict leaves the editor open and nothing saved, so the other desk's "Main
    // hall" remains.
    QCOMPARE(dialog.isVisible(), choice == QStringLiteral("cancel"));
    QCOMPARE(g_message.text, QString());
    DeviceRecord stored = MakeDeviceRecord();
    QCOMPARE(CDatabaseControl::GetInstance()->GetDeviceById(id, &stored), 0);
    QCOMPARE(Text(stored.LocalName), location);
    QCOMPARE(Text(stored.RTSPUser), rtspUser);
    QCOMPARE(Text(stored.UnlockUser), unlockUser);
    QCOMPARE(CDatabaseControl::GetInstance()->DeleteDevice(id), 0);
}

// Switching A, B and C off leaves the mask at D alone. An off toggle shows the same picture
// whether hovered or not.
void CreateDeviceDlgTest::relayToggles() {
    CCreateDeviceDlg dialog;
    dialog.show();
    Child<CIpAddressCtrl>(dialog, "ipAddressEdit")->SetAddress(Address("10.0.0.7"));
    for (const char relay : {'A', 'B', 'C'}) {
        Toggle(dialog, relay);
    }
    QCOMPARE(g_message.text, QString());
    QCOMPARE(int(dialog.RelayMask()), int(kRelayD));
    QVERIFY(!Edit(dialog, "relayAEdit")->isEnabled());
    const auto* toggleA = Child<CImgButton>(dialog, "relayAToggle");
    QVERIFY(toggleA->NormalPicture().endsWith("ButtonRelayOff.png"));
    QCOMPARE(toggleA->HoverPicture(), toggleA->NormalPicture());

    // D is the last relay on, so switching it off is refused with an error. The mask, the edit and
    // the picture all stay as they were.
    Toggle(dialog, 'D');
    QCOMPARE(g_message.text, QStringLiteral("At least one Relay must be enabled."));
    QCOMPARE(g_message.type, kMbOk | kMbIconError);
    QCOMPARE(int(dialog.RelayMask()), int(kRelayD));
    QVERIFY(Edit(dialog, "relayDEdit")->isEnabled());
    QVERIFY(
        Child<CImgButton>(dialog, "relayDToggle")->NormalPicture().endsWith("ButtonRelayOn.png"));

    Toggle(dialog, 'A');
    QVERIFY(Edit(dialog, "relayAEdit")->isEnabled());
    QVERIFY(toggleA->NormalPicture().endsWith("ButtonRelayOn.png"));
    // Cleared so that the save is seen to show no message of its own.
    g_message = ShownMessage();
    PressOk(dialog);
    QCOMPARE(g_message.text, QString());
    QCOMPARE(int(dialog.Record().RelayNum), kRelayA | kRelayD);
}

void CreateDeviceDlgTest::refusesDuplicateMac_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("typed");
    QTest::newRow("same case") << "A4B5C6D7E8F9"
                               << "A4B5C6D7E8F9";
    QTest::newRow("stored upper, typed lower") << "A4B5C6D7E8F9"
                                               << "a4b5c6d7e8f9";
    QTest::newRow("stored lower, typed mixed") << "a4b5c6d7e8f9"
                                               << "A4b5C6d7E8f9";
}

// The duplicate check ignores case in both directions. The refusal keeps the dialog open with the
// MAC as typed and stores nothing.
void CreateDeviceDlgTest::refusesDuplicateMac() {
    QFETCH(QString, stored);
    QFETCH(QString, typed);
    QVERIFY(StoreDevice(stored.toStdU16String().c_str()) != 0);

    CCreateDeviceDlg dialog;
    dialog.show();
    Child<CIpAddressCtrl>(dialog, "ipAddressEdit")->SetAddress(Address("10.0.0.8"));
    Edit(dialog, "macEdit")->setText(typed);
    PressOk(dialog);
    QCOMPARE(g_message.text, QStringLiteral("Adding device failed, this MAC already exists."));
    QVERIFY(dialog.isVisible());
    QCOMPARE(Edit(dialog, "macEdit")->text(), typed);
    QCOMPARE(DeviceCount(), 1);
}

// Typed as on Windows: a third digit or '.' moves on, a box tops out at 255.
void CreateDeviceDlgTest::ipFieldTyping() {
    CCreateDeviceDlg dialog;
    dialog.show();
    // Keys go to QApplication::focusWidget, which follows focus only once the window is active.
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    auto* ip = Child<CIpAddressCtrl>(dialog, "ipAddressEdit");
    QVERIFY(ip->IsBlank());
    QCOMPARE(ip->Address(), 0u);
    ip->Octet(0)->setFocus();
    // "192" fills box 0 and its third digit moves on, "168" does the same into box 2, "1." moves
    // on by the dot, and "300" is capped at 255 in box 3.
    for (const QChar c : QStringLiteral("192168.1.300")) {
        QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
    }
    QCOMPARE(ip->Octet(3)->text(), QStringLiteral("255"));
    QCOMPARE(ip->Address(), Address("192.168.1.255"));

    // Backspace at the start of a box goes back into the previous one.
    QTest::keyClick(ip->Octet(3), Qt::Key_Home);
    QTest::keyClick(ip->Octet(3), Qt::Key_Backspace);
    QCOMPARE(QApplication::focusWidget(), ip->Octet(2));
}

QTEST_MAIN(CreateDeviceDlgTest)
#include "create_device_dlg_test.moc"
