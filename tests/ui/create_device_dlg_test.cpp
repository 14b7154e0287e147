// CCreateDeviceDlg against a real database file: the checks in their order with their messages,
// the type rules, the relay toggles, create and modify, and the duplicate MAC refusal.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include <memory>

#include "cpp_sqlite3.h"
#include "create_device_dlg.h"
#include "database_control.h"
#include "deployed_database.h"
#include "helpers.h"
#include "img_button.h"
#include "message_box.h"

using namespace tovan;

namespace {

struct ShownMessage {
    QString text;
    QString caption;
    uint32_t type = 0xFFFFFFFF;
};
ShownMessage g_message;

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

void PressOk(const QDialog& dialog) {
    QTest::mouseClick(Child<CImgButton>(dialog, "ctl3"), Qt::LeftButton);
}

void Toggle(const QDialog& dialog, char relay) {
    static const char* const kToggles[] = {"ctl1168", "ctl1169", "ctl1170", "ctl1171"};
    QTest::mouseClick(Child<CImgButton>(dialog, kToggles[relay - 'A']), Qt::LeftButton);
}

QString Text(const char16_t* field) {
    return QString::fromUtf16(field);
}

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
    DeviceRecord* list = store->ListDevices(0, 0, u"");
    int32_t id = 0;
    for (DeviceRecord* node = list; node != nullptr; node = node->next) {
        id = node->ID;
    }
    CDatabaseControl::FreeDeviceList(list);
    return id;
}

DeviceRecord LoadDevice(int32_t id) {
    DeviceRecord record = MakeDeviceRecord();
    CDatabaseControl::GetInstance()->GetDeviceById(id, &record);
    return record;
}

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
    void relayToggles();
    void refusesDuplicateMac_data();
    void refusesDuplicateMac();
    void ipFieldTyping();

private:
    std::unique_ptr<test::DeployedDatabase> database_;
};

void CreateDeviceDlgTest::initTestCase() {
    database_ = std::make_unique<test::DeployedDatabase>();
    QVERIFY(database_->Ok());
    SetMessageBoxPresenter(&RecordMessage);
}

void CreateDeviceDlgTest::cleanupTestCase() {
    database_.reset();
}

void CreateDeviceDlgTest::init() {
    QCOMPARE(ProgramDatabase().ExecuteStatement(u"delete from Devices"), 0);
    g_message = ShownMessage();
}

// Each row starts from a valid new Door device at 10.0.0.5 and changes what it names: "type"
// (entry index), "ip" (dotted, empty for none), "off" (relays switched off), or an edit's text.
void CreateDeviceDlgTest::rules_data() {
    QTest::addColumn<QVariantMap>("input");
    QTest::addColumn<QString>("message");  // empty: accepted and stored

    const QString quote = QStringLiteral("it's");
    const auto x = [](int n) { return QString(n, 'x'); };
    const auto blanks = [](int n) { return QString(n, ' '); };

    // clang-format off
    QTest::newRow("valid") << QVariantMap{} << "";
    QTest::newRow("1 no type") << QVariantMap{{"type", -1}} << "Type must not be empty.";
    QTest::newRow("2 MAC emptied, before no IP") << QVariantMap{{"ctl1042", ""}, {"ip", ""}}
        << "Invalid MAC address, please input the MAC like 0C1105000000.";
    QTest::newRow("2 MAC with dashes") << QVariantMap{{"ctl1042", "A4B5-C6D7-E8F9"}}
        << "Invalid MAC address, please input the MAC like 0C1105000000.";
    QTest::newRow("2 MAC of 11 digits") << QVariantMap{{"ctl1042", "A4B5C6D7E8F"}}
        << "Invalid MAC address, please input the MAC like 0C1105000000.";
    QTest::newRow("2 MAC not hex") << QVariantMap{{"ctl1042", "0C110600000G"}}
        << "Invalid MAC address, please input the MAC like 0C1105000000.";
    QTest::newRow("MAC in lower case") << QVariantMap{{"ctl1042", "a4b5c6d7e8f9"}} << "";
    QTest::newRow("3 no IP") << QVariantMap{{"ip", ""}} << "Invalid IP Address.";
    QTest::newRow("3 IP 0.0.0.0") << QVariantMap{{"ip", "0.0.0.0"}} << "Invalid IP Address.";
    QTest::newRow("IP camera checks neither MAC nor IP")
        << QVariantMap{{"type", 3}, {"ctl1042", "x'"}, {"ip", ""}} << "";
    QTest::newRow("4 quote in location, before its length")
        << QVariantMap{{"ctl1043", x(70) + quote}} << "Invalid Location.";
    QTest::newRow("5 location of 64") << QVariantMap{{"ctl1043", x(64)}}
        << "The location name is too long.";
    QTest::newRow("location of 63") << QVariantMap{{"ctl1043", x(63)}} << "";
    QTest::newRow("4 location before the unlock user")
        << QVariantMap{{"ctl1043", quote}, {"ctl1044", quote}} << "Invalid Location.";
    QTest::newRow("6 quote in unlock user") << QVariantMap{{"ctl1044", quote}}
        << "Invalid Unlock User.";
    QTest::newRow("7 unlock user of 33") << QVariantMap{{"ctl1044", x(33)}}
        << "The unlock user name is too long.";
    QTest::newRow("8 quote in unlock password") << QVariantMap{{"ctl1045", quote}}
        << "Invalid Unlock Password.";
    QTest::newRow("9 unlock password of 33") << QVariantMap{{"ctl1045", x(33)}}
        << "The unlock user password is too long.";
    QTest::newRow("10 quote in RTSP Url") << QVariantMap{{"type", 3}, {"ctl1049", quote}}
        << "Invalid RTSP Url.";
    QTest::newRow("11 RTSP Url of 256") << QVariantMap{{"type", 3}, {"ctl1049", x(256)}}
        << "The RTSP Url is too long.";
    QTest::newRow("12 quote in RTSP user") << QVariantMap{{"ctl1046", quote}}
        << "Invalid RTSP User.";
    QTest::newRow("13 RTSP user of 33") << QVariantMap{{"ctl1046", x(33)}}
        << "The RTSP User is too long.";
    QTest::newRow("14 quote in RTSP password") << QVariantMap{{"ctl1047", quote}}
        << "Invalid RTSP Password.";
    QTest::newRow("15 RTSP password of 33") << QVariantMap{{"ctl1047", x(33)}}
        << "The RTSP Password is too long.";
    QTest::newRow("16 RelayA blanks") << QVariantMap{{"ctl1050", blanks(3)}} << "RelayA is empty.";
    QTest::newRow("17 RelayA of 17") << QVariantMap{{"ctl1050", x(17)}}
        << "RelayA'Name must no longer than 16 characters.";
    QTest::newRow("18 RelayB empty") << QVariantMap{{"ctl1051", ""}} << "RelayB is empty.";
    QTest::newRow("19 RelayB of 17") << QVariantMap{{"ctl1051", x(17)}}
        << "RelayB'Name must no longer than 16 characters.";
    QTest::newRow("20 RelayC blanks") << QVariantMap{{"ctl1052", blanks(1)}} << "RelayC is empty.";
    QTest::newRow("21 RelayC of 17") << QVariantMap{{"ctl1052", x(17)}}
        << "RelayC'Name must no longer than 16 characters.";
    QTest::newRow("22 RelayD empty") << QVariantMap{{"ctl1053", ""}} << "RelayD is empty.";
    QTest::newRow("23 RelayD of 17, before a quote in RelayA")
        << QVariantMap{{"ctl1053", x(17)}, {"ctl1050", quote}}
        << "RelayD'Name must no longer than 16 characters.";
    QTest::newRow("relay name of 16") << QVariantMap{{"ctl1050", x(16)}} << "";
    QTest::newRow("switched-off relays may be empty or long")
        << QVariantMap{{"off", "BC"}, {"ctl1051", ""}, {"ctl1052", x(40)}} << "";
    QTest::newRow("24 quote in RelayA") << QVariantMap{{"ctl1050", quote}}
        << "RelayA may contain invalid characters( ' ).";
    QTest::newRow("25 quote in RelayB") << QVariantMap{{"ctl1051", quote}}
        << "RelayB may contain invalid characters( ' ).";
    QTest::newRow("26 quote in switched-off RelayC") << QVariantMap{{"off", "C"}, {"ctl1052", quote}}
        << "RelayC may contain invalid characters( ' ).";
    QTest::newRow("27 quote in switched-off RelayD") << QVariantMap{{"off", "D"}, {"ctl1053", quote}}
        << "RelayD may contain invalid characters( ' ).";
    // clang-format on
}

void CreateDeviceDlgTest::rules() {
    QFETCH(QVariantMap, input);
    QFETCH(QString, message);

    CCreateDeviceDlg dialog;
    dialog.show();
    Child<CIpAddressCtrl>(dialog, "ctl1134")
        ->SetAddress(Address(input.value("ip", "10.0.0.5").toString()));
    if (input.contains("type")) {
        Child<QComboBox>(dialog, "ctl1048")->setCurrentIndex(input.value("type").toInt());
    }
    for (const QChar relay : input.value("off").toString()) {
        Toggle(dialog, relay.toLatin1());
    }
    for (auto it = input.cbegin(); it != input.cend(); ++it) {
        if (it.key().startsWith("ctl")) {
            Edit(dialog, it.key().toLatin1().constData())->setText(it.value().toString());
        }
    }
    QStringList typed;
    for (const QLineEdit* edit : dialog.findChildren<QLineEdit*>()) {
        typed << edit->text();
    }

    PressOk(dialog);

    QCOMPARE(g_message.text, message);
    if (message.isEmpty()) {
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(!dialog.isVisible());
        QCOMPARE(DeviceCount(), 1);
        return;
    }
    QCOMPARE(g_message.caption, QStringLiteral("Merlix Tovan"));
    QCOMPARE(g_message.type, 0u);
    QVERIFY(dialog.isVisible());
    QCOMPARE(DeviceCount(), 0);
    QStringList after;
    for (const QLineEdit* edit : dialog.findChildren<QLineEdit*>()) {
        after << edit->text();
    }
    QCOMPARE(after, typed);
}

void CreateDeviceDlgTest::typeRules() {
    CCreateDeviceDlg dialog;
    dialog.show();
    auto* type = Child<QComboBox>(dialog, "ctl1048");
    auto* showView = Child<QCheckBox>(dialog, "ctl1147");
    QCOMPARE(type->count(), 4);
    QCOMPARE(type->currentText(), QStringLiteral("Door"));

    // Enabled: ShowView, RTSP Url, IP, MAC, unlock user and password.
    const auto enabled = [&] {
        return QList<bool>{showView->isEnabled(),
                           Edit(dialog, "ctl1049")->isEnabled(),
                           Child<CIpAddressCtrl>(dialog, "ctl1134")->isEnabled(),
                           Edit(dialog, "ctl1042")->isEnabled(),
                           Edit(dialog, "ctl1044")->isEnabled(),
                           Edit(dialog, "ctl1045")->isEnabled()};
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

void CreateDeviceDlgTest::createsDevice() {
    CCreateDeviceDlg dialog;
    dialog.show();
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Create Device"));
    QVERIFY(!dialog.IsModifyMode());
    QCOMPARE(Edit(dialog, "ctl1042")->text(), QStringLiteral("0C1106000000"));
    QVERIFY(!Edit(dialog, "ctl1042")->isReadOnly());
    QCOMPARE(Edit(dialog, "ctl1053")->text(), QStringLiteral("RelayD"));

    Child<CIpAddressCtrl>(dialog, "ctl1134")->SetAddress(Address("192.168.1.20"));
    Edit(dialog, "ctl1042")->setText(QStringLiteral("a4b5c6d7e8f9"));
    Edit(dialog, "ctl1043")->setText(QStringLiteral("Lobby"));
    Child<QCheckBox>(dialog, "ctl1147")->setChecked(true);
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

    // An IP camera keeps the MAC in the edit and no address, and is not checked for duplicates.
    for (int i = 0; i < 2; ++i) {
        CCreateDeviceDlg camera;
        camera.show();
        Child<QComboBox>(camera, "ctl1048")->setCurrentIndex(kDeviceIpCamera);
        Edit(camera, "ctl1049")->setText(QStringLiteral("rtsp://10.0.0.9/live"));
        PressOk(camera);
        QCOMPARE(camera.result(), int(QDialog::Accepted));
        QCOMPARE(Text(camera.Record().MAC), QStringLiteral("0C1106000000"));
        QCOMPARE(Text(camera.Record().IP), QStringLiteral("0.0.0.0"));
    }
    QCOMPARE(DeviceCount(), 3);
}

void CreateDeviceDlgTest::modifiesDevice() {
    const int32_t id = StoreDevice(u"0C1106000031", kRelayA | kRelayC);
    QVERIFY(id != 0);
    CCreateDeviceDlg dialog;
    dialog.SetDeviceId(id);
    dialog.show();
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Modify Device"));
    QVERIFY(dialog.IsModifyMode());
    QVERIFY(Edit(dialog, "ctl1042")->isReadOnly());
    QVERIFY(!Edit(dialog, "ctl1042")->isEnabled());
    QCOMPARE(Edit(dialog, "ctl1042")->text(), QStringLiteral("0C1106000031"));
    QCOMPARE(Edit(dialog, "ctl1150")->text(), QStringLiteral("20.30.1.2"));
    QCOMPARE(Edit(dialog, "ctl1040")->text(), QStringLiteral("R20K"));
    QCOMPARE(Edit(dialog, "ctl1043")->text(), QStringLiteral("Front gate"));
    QCOMPARE(Edit(dialog, "ctl1045")->text(), QStringLiteral("secret"));
    QCOMPARE(Child<CIpAddressCtrl>(dialog, "ctl1134")->Address(), Address("192.168.1.31"));
    QVERIFY(Child<QCheckBox>(dialog, "ctl1147")->isChecked());
    QVERIFY(!Edit(dialog, "ctl1051")->isEnabled());
    QVERIFY(Child<CImgButton>(dialog, "ctl1169")->NormalPicture().endsWith("ButtonRelayOff.png"));
    QVERIFY(Child<CImgButton>(dialog, "ctl1170")->NormalPicture().endsWith("ButtonRelayOn.png"));

    Edit(dialog, "ctl1043")->setText(QStringLiteral("Rear gate"));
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
    QCOMPARE(int(again.RelayMask()), int(kAllRelays));
    QVERIFY(Edit(again, "ctl1053")->isEnabled());
}

// Saving would update no row; that must not read as success.
void CreateDeviceDlgTest::modifyOfVanishedDeviceFails() {
    const int32_t id = StoreDevice(u"0C1106000032");
    CCreateDeviceDlg dialog;
    dialog.SetDeviceId(id);
    dialog.show();
    QCOMPARE(CDatabaseControl::GetInstance()->DeleteDevice(id), 0);
    PressOk(dialog);
    QCOMPARE(g_message.text, QStringLiteral("Modifying device failed."));
    QVERIFY(dialog.isVisible());
    QCOMPARE(DeviceCount(), 0);
}

void CreateDeviceDlgTest::relayToggles() {
    CCreateDeviceDlg dialog;
    dialog.show();
    Child<CIpAddressCtrl>(dialog, "ctl1134")->SetAddress(Address("10.0.0.7"));
    for (const char relay : {'A', 'B', 'C'}) {
        Toggle(dialog, relay);
    }
    QCOMPARE(g_message.text, QString());
    QCOMPARE(int(dialog.RelayMask()), int(kRelayD));
    QVERIFY(!Edit(dialog, "ctl1050")->isEnabled());
    const auto* toggleA = Child<CImgButton>(dialog, "ctl1168");
    QVERIFY(toggleA->NormalPicture().endsWith("ButtonRelayOff.png"));
    QCOMPARE(toggleA->HoverPicture(), toggleA->NormalPicture());

    Toggle(dialog, 'D');
    QCOMPARE(g_message.text, QStringLiteral("At least one Relay must be enabled."));
    QCOMPARE(g_message.type, 0u);
    QCOMPARE(int(dialog.RelayMask()), int(kRelayD));
    QVERIFY(Edit(dialog, "ctl1053")->isEnabled());
    QVERIFY(Child<CImgButton>(dialog, "ctl1171")->NormalPicture().endsWith("ButtonRelayOn.png"));

    Toggle(dialog, 'A');
    QVERIFY(Edit(dialog, "ctl1050")->isEnabled());
    QVERIFY(toggleA->NormalPicture().endsWith("ButtonRelayOn.png"));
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

void CreateDeviceDlgTest::refusesDuplicateMac() {
    QFETCH(QString, stored);
    QFETCH(QString, typed);
    QVERIFY(StoreDevice(stored.toStdU16String().c_str()) != 0);

    CCreateDeviceDlg dialog;
    dialog.show();
    Child<CIpAddressCtrl>(dialog, "ctl1134")->SetAddress(Address("10.0.0.8"));
    Edit(dialog, "ctl1042")->setText(typed);
    PressOk(dialog);
    QCOMPARE(g_message.text, QStringLiteral("Adding device failed, this MAC already exists."));
    QVERIFY(dialog.isVisible());
    QCOMPARE(Edit(dialog, "ctl1042")->text(), typed);
    QCOMPARE(DeviceCount(), 1);
}

// Typed as on Windows: a third digit or '.' moves on, a box tops out at 255.
void CreateDeviceDlgTest::ipFieldTyping() {
    CCreateDeviceDlg dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    auto* ip = Child<CIpAddressCtrl>(dialog, "ctl1134");
    QVERIFY(ip->IsBlank());
    QCOMPARE(ip->Address(), 0u);
    ip->Octet(0)->setFocus();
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
