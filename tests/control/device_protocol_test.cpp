// Answers and reports as the worker handles them, against a real device database.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "aes_cipher.h"
#include "cpp_sqlite3.h"
#include "database_control.h"
#include "deployed_database.h"
#include "device_keys.h"
#include "frame.h"
#include "helpers.h"
#include "message_box.h"
#include "net_test_support.h"
#include "seen_addresses.h"
#include "socket_packet.h"
#include "text.h"
#include "vigilatoria_control.h"

namespace tovan {
namespace {

std::string Message(const std::string& params) {
    return "<Msg>\r\n\t<Protocal>2.0</Protocal>\r\n\t<Params>\r\n" + params +
           "\t</Params>\r\n</Msg>\r\n";
}

class DeviceProtocol : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_keys.valid);
        ASSERT_TRUE(m_db.Ok());
        m_control.AwaitScanAnswers();  // as after a scan: answers may add devices
    }

    // One datagram from a device, through the worker's handler.
    int Receive(uint16_t type, uint16_t mode, const std::string& text, const AesKey* key,
                const char16_t* from = u"127.0.0.2") {
        return ReceiveBytes(Datagram(type, mode, text, key), from);
    }
    int ReceiveBytes(const std::vector<uint8_t>& datagram, const char16_t* from = u"127.0.0.2") {
        SocketPacket packet = MakeSocketPacket();
        CopyText(packet.szIP, from);
        packet.nPort = 8500;
        packet.nLen = static_cast<uint32_t>(std::min<size_t>(datagram.size(), kMaxDatagramBytes));
        std::memcpy(packet.abData, datagram.data(), packet.nLen);
        return m_control.OnSocketMsg(reinterpret_cast<const uint8_t*>(&packet), sizeof(packet));
    }
    int Ack(const std::string& params, uint16_t mode = 2) {
        const AesKey key = m_keys.ConsoleKey();
        return Receive(kMsgDiscoverAck, mode, Message(params), mode >= 2 ? &key : nullptr);
    }
    int Status(const std::string& params) {
        const AesKey key = m_keys.StatusKey();
        return Receive(kMsgReportStatus, 2, Message(params), &key);
    }
    std::string Rows(const std::string& columns = "*") {
        return m_db.Query("select " + columns + " from Devices order by ID");
    }
    void Run(const std::string& sql) { ASSERT_EQ(m_db.Run(sql), 0); }

    test::DeployedDatabase m_db;
    DeviceKeys m_keys = LoadDeviceKeys(DeviceKeysPath());
    CVigilatoriaControl m_control;
};

TEST_F(DeviceProtocol, AScanFindsANewDeviceWithItsNameAllRelaysAndOnline) {
    ASSERT_EQ(Ack(Param("Type", "1") + Param("IP", "127.0.0.2") + Param("FW", "2.1.0.14") +
                  Param("MAC", "0c:11:05:aa:bb:01") + Param("DeviceName", "Front door 'A'")),
              0);
    EXPECT_EQ(Rows("Type,State,Model,IP,MAC,LocalName,Firmware,RelayA,RelayD,RelayNum"),
              "0|1||127.0.0.2|0c1105aabb01|Front door 'A'|2.1.0.14|RelayA|RelayD|f\n");
}

TEST_F(DeviceProtocol, ReportedTypesMapToStoredTypes) {
    const struct {
        const char* reported;
        int stored;
    } cases[] = {{"2", 1}, {"3", 2}, {"1", 0}, {"4", 0}, {"abc", 0}, {"", 0}};
    int mac = 0;
    std::string expected;
    for (const auto& c : cases) {
        ASSERT_EQ(
            Ack(Param("Type", c.reported) + Param("MAC", "AA000000000" + std::to_string(mac++))),
            0);
        expected += std::to_string(c.stored) + "\n";
    }
    EXPECT_EQ(Rows("Type"), expected);
}

TEST_F(DeviceProtocol, AKnownDeviceIsUpdatedAndKeepsWhatTheOperatorEntered) {
    Run("insert into Devices(Type,State,Model,IP,MAC,LocalName,Firmware,RTSPUser,UnlockPassword,"
        "RelayA,RelayNum) values(2,0,'OLD','127.0.0.2','0c1105aabb01','Gate','1.0','admin','pw',"
        "'Main','5')");
    ASSERT_EQ(Ack(Param("Type", "2") + Param("IP", "127.0.0.2") + Param("FW", "2.2") +
                  Param("MAC", "0C:11:05:AA:BB:01") + Param("DeviceName", "Renamed")),
              0);
    EXPECT_EQ(Rows("Type,State,Model,IP,MAC,LocalName,Firmware,RTSPUser,UnlockPassword,RelayA,"
                   "RelayNum"),
              "1|1||127.0.0.2|0c1105aabb01|Gate|2.2|admin|pw|Main|5\n");
}

TEST_F(DeviceProtocol, AStatusReportUpdatesAKnownDeviceAndAddsNone) {
    // A status report is no answer to a scan: a device it names that is not stored stays out.
    ASSERT_EQ(Status(Param("Type", "3") + Param("IP", "127.0.0.5") + Param("MAC", "0C1105AABB05") +
                     Param("SWVer", "3.0")),
              0);
    EXPECT_EQ(Rows("count(*)"), "0\n");
    Run("insert into Devices(Type,State,IP,MAC,Firmware) values(0,0,'127.0.0.5','0C1105AABB05',"
        "'1.0')");
    ASSERT_EQ(Status(Param("Type", "3") + Param("IP", "127.0.0.5") + Param("MAC", "0C1105AABB05") +
                     Param("SWVer", "3.0")),
              0);
    EXPECT_EQ(Rows("Type,State,IP,MAC,LocalName,Firmware,RelayA,RelayNum"),
              "2|1|127.0.0.5|0C1105AABB05||3.0||\n");
    // Reported again after a scan marked it offline: online again, nothing added.
    Run("update Devices set State=0");
    ASSERT_EQ(Status(Param("MAC", "0C:11:05:AA:BB:05")), 0);
    EXPECT_EQ(Rows("count(*),State"), "1|1\n");
}

// The extension a door calls from through the site's SIP server; a report without one ("-1" is
// the scan's own "any") leaves the stored one.
TEST_F(DeviceProtocol, ScansAndReportsKeepTheDevicesExtension) {
    const std::string device =
        Param("Type", "1") + Param("IP", "127.0.0.2") + Param("MAC", "0C1105AABB01");
    ASSERT_EQ(Ack(device + Param("Extension", "101")), 0);
    EXPECT_EQ(Rows("Extension"), "101\n");
    const struct {
        bool status;
        const char* extension;  // null: none in the message
        const char* stored;
    } cases[] = {
        {false, "-1", "101"}, {false, nullptr, "101"}, {true, "102", "102"},
        {true, "", "102"},    {false, "103", "103"},
    };
    for (const auto& c : cases) {
        const std::string params =
            device + (c.extension != nullptr ? Param("Extension", c.extension) : "");
        ASSERT_EQ(c.status ? Status(params) : Ack(params), 0);
        EXPECT_EQ(Rows("Extension"), std::string(c.stored) + "\n")
            << (c.extension != nullptr ? c.extension : "(none)");
    }
}

TEST_F(DeviceProtocol, AReportOfWhatTheStoreHoldsWritesNothing) {
    // A reader's data version moves only when another connection changes the file.
    CppSQLite3DB reader;
    reader.OpenForReading(FromUtf8(m_db.Path()), 250);
    const auto version = [&] { return reader.ExecuteQuery(u"pragma data_version").FieldInt(0); };
    const auto report = [](const char* firmware) {
        return Param("Type", "3") + Param("IP", "127.0.0.5") + Param("MAC", "0C1105AABB05") +
               Param("SWVer", firmware);
    };
    // Found by a scan first.
    ASSERT_EQ(Ack(Param("Type", "3") + Param("IP", "127.0.0.5") + Param("FW", "3.0") +
                  Param("MAC", "0C1105AABB05")),
              0);
    const int before = version();
    ASSERT_EQ(Status(report("3.0")), 0);
    ASSERT_EQ(Ack(Param("Type", "3") + Param("IP", "127.0.0.5") + Param("FW", "3.0") +
                  Param("MAC", "0c:11:05:aa:bb:05")),
              0);
    EXPECT_EQ(version(), before);
    // Anything new is written: a new firmware, or the device back after it was marked offline.
    ASSERT_EQ(Status(report("3.1")), 0);
    EXPECT_NE(version(), before);
    Run("update Devices set State=0");
    ASSERT_EQ(Status(report("3.1")), 0);
    EXPECT_EQ(Rows("Type,State,IP,Firmware"), "2|1|127.0.0.5|3.1\n");
}

TEST_F(DeviceProtocol, AnAnswerWithoutAMacChangesNothing) {
    Run("insert into Devices(MAC,State) values('0C1105AABB01',0),('0C1105AABB02',0)");
    const std::string before = Rows();
    EXPECT_EQ(Ack(Param("IP", "127.0.0.9") + Param("DeviceName", "Nameless")), -1);
    EXPECT_EQ(Status(Param("MAC", "::")), -1);
    EXPECT_EQ(Rows(), before);
}

TEST_F(DeviceProtocol, AConfigReportIsReadButChangesNothing) {
    Run("insert into Devices(IP,MAC) values('127.0.0.2','0C1105AABB01')");
    const std::string before = Rows();
    const AesKey deviceKey = m_keys.Derive("0C1105AABB01");
    EXPECT_EQ(Receive(kMsgReportConfig, 2, Message(Param("Item", "SIP.Enable=1")), &deviceKey), 0);
    EXPECT_EQ(Receive(kMsgReportConfig, 2, Message(Param("Item", "x")), &deviceKey, u"127.0.0.7"),
              -1);  // unknown sender: the suffix alone is the wrong key
    EXPECT_EQ(Rows(), before);
}

TEST_F(DeviceProtocol, MalformedTrafficChangesNothing) {
    Run("insert into Devices(MAC,State,LocalName) values('0C1105AABB01',0,'Gate')");
    const std::string before = Rows();
    const AesKey console = m_keys.ConsoleKey();
    const std::string good = Message(Param("MAC", "0C1105AABB77"));
    std::vector<uint8_t> random(300);
    for (size_t i = 0; i < random.size(); ++i) {
        random[i] = static_cast<uint8_t>(i * 131 + 7);
    }
    std::vector<uint8_t> longLength = {0xBC, 0xDE, 0, 0, 0x21, 0x11, 0, 10, 0x0F, 0xA0};
    longLength.resize(10 + 48, 0x41);  // claims 4000 bytes, carries 48
    random[4] = 0x21;                  // a DiscoverAck, plain, of noise
    random[5] = 0x01;
    std::vector<uint8_t> full(kMaxDatagramBytes, 'x');
    full[4] = 0x21;
    full[5] = 0x11;
    full[8] = 0xFF;
    full[9] = 0xFF;
    const DeviceKeys wrong = [&] {
        DeviceKeys keys = m_keys;
        keys.consoleKeyText = "000000000000";
        return keys;
    }();
    const AesKey wrongKey = wrong.ConsoleKey();

    EXPECT_EQ(ReceiveBytes(random), -1);
    EXPECT_EQ(ReceiveBytes({0xBC, 0xDE, 0x00, 0x00, 0x21}), -1);
    EXPECT_EQ(ReceiveBytes(longLength), -1);
    EXPECT_EQ(ReceiveBytes(full), -1);
    EXPECT_EQ(Receive(kMsgDiscoverAck, 2, good, &wrongKey), -1);
    EXPECT_EQ(Receive(kMsgDiscoverAck, 2, good.substr(0, 37), nullptr), -1);  // not whole blocks
    EXPECT_EQ(Receive(kMsgDiscoverAck, 0, "<Msg>" + std::string(3000, '<'), nullptr), -1);
    EXPECT_EQ(Receive(0x7FF, 2, good, &console), 0);  // a type nobody handles
    EXPECT_EQ(m_control.OnSocketMsg(nullptr, 0), -1);
    EXPECT_EQ(Rows(), before);
}

TEST_F(DeviceProtocol, AScanThatCannotStoreItsDevicesSaysSo) {
    SetMessageBoxPresenter(RecordBox);
    // Every write now fails, as on a full disk or a folder made read-only.
    ProgramDatabase().ExecuteStatement(u"PRAGMA query_only = ON");
    for (int i = 0; i < 100; ++i) {
        char mac[16];
        std::snprintf(mac, sizeof mac, "0C1105AA%04d", i);
        EXPECT_EQ(Ack(Param("IP", "127.0.0.2") + Param("MAC", mac)), -1);
    }
    EXPECT_EQ(Ack(Param("IP", "127.0.0.2")), -1);  // unusable, not unstored
    ProgramDatabase().ExecuteStatement(u"PRAGMA query_only = OFF");
    EXPECT_EQ(Rows("count(*)"), "0\n");

    m_control.ReportUnstoredDevices();
    m_control.ReportUnstoredDevices();  // nothing new: no second box
    AwaitFirstMessage();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    {
        const std::vector<std::u16string> shown = Shown();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].rfind(u"100 devices found could not be stored", 0), 0u);
        EXPECT_NE(shown[0].find(u"They are kept"), std::u16string::npos);
    }

    // Once the store takes writes again, the kept devices are stored, online, none twice.
    EXPECT_EQ(m_control.StoreKeptDevices(), 0u);
    EXPECT_EQ(Rows("count(*), sum(State), count(distinct MAC)"), "100|100|100\n");
    SetMessageBoxPresenter(nullptr);
}

// The database on a small filesystem that fills while a scan is answered: no device is lost,
// the operator is told once, and the devices are stored once there is room again.
TEST_F(DeviceProtocol, AFullDiskLosesNoDeviceOfAScan) {
    if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        GTEST_SKIP() << "a filesystem of the test's own needs root";
    }
    const std::string disk = m_db.Path() + ".disk";
    ASSERT_TRUE(std::filesystem::create_directory(disk));
    ASSERT_EQ(mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=32m"), 0);
    ProgramDatabase().Close();
    std::filesystem::copy_file(m_db.Path(), disk + "/Tovan.db");
    ProgramDatabase().Open(FromUtf8(disk + "/Tovan.db"));
    ForgetShown();
    SetMessageBoxPresenter(RecordBox);

    // A file fills what room is left.
    const std::string filler = disk + "/filler";
    {
        FILE* file = std::fopen(filler.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        const std::vector<char> block(4096, 'x');
        while (std::fwrite(block.data(), 1, block.size(), file) == block.size()) {
        }
        std::fclose(file);
    }
    int refused = 0;
    const AesKey key = m_keys.ConsoleKey();
    for (int i = 0; i < 300; ++i) {
        char mac[16];
        char ip[16];
        std::snprintf(mac, sizeof mac, "0C1105BB%04d", i);
        std::snprintf(ip, sizeof ip, "127.0.%d.%d", 1 + i / 250, 1 + i % 250);
        refused += Receive(kMsgDiscoverAck, 2,
                           Message(Param("IP", ip) + Param("MAC", mac) +
                                   Param("DeviceName", std::string(200, 'n'))),
                           &key, FromUtf8(ip).c_str()) != 0;
    }
    EXPECT_GT(refused, 0) << "the disk never filled";
    m_control.ReportUnstoredDevices();
    EXPECT_GT(m_control.StoreKeptDevices(), 0u) << "still no room: the devices stay kept";

    std::filesystem::remove(filler);  // room again
    EXPECT_EQ(m_control.StoreKeptDevices(), 0u) << ToUtf8(CDatabaseControl::LastWriteFailure());
    // (The journal of each write takes room too: the disk is large enough for the whole scan.)
    {
        CppSQLite3Query count =
            ProgramDatabase().ExecuteQuery(u"select count(*), count(distinct MAC) from Devices");
        EXPECT_EQ(count.FieldInt(0), 300);
        EXPECT_EQ(count.FieldInt(1), 300);
    }
    AwaitFirstMessage();
    {
        const std::vector<std::u16string> shown = Shown();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_NE(shown[0].find(u"the disk may be full"), std::u16string::npos);
    }
    SetMessageBoxPresenter(nullptr);
    ProgramDatabase().Close();
    umount2(disk.c_str(), MNT_DETACH);
    ProgramDatabase().Open(FromUtf8(m_db.Path()));
}

// Anyone may send a report naming a known door's MAC from an address of their own, encrypted
// or not: the door moves only when it is silent at its old address and answers at the new one
// to the console's own question; when both answer, it stays and the operator is warned.
TEST_F(DeviceProtocol, AKnownDeviceMovesOnlyWhenTheNetworkConfirmsIt) {
    UpgradeSeenAddresses(ProgramDatabase());
    SetMessageBoxPresenter(RecordBox);
    const struct {
        const char* what;
        const char16_t* sender;                  // the report's
        const char* reported;                    // the address it claims
        std::vector<const char16_t*> answering;  // who answers the questions
        const char* stored;                      // the address kept
        bool warned;
    } cases[] = {
        {"the door answers where it was",
         u"127.0.0.99",
         "127.0.0.99",
         {u"127.0.0.2"},
         "127.0.0.2",
         false},
        {"both answer: two hosts claim one MAC",
         u"127.0.0.99",
         "127.0.0.99",
         {u"127.0.0.99", u"127.0.0.2"},
         "127.0.0.2",
         true},
        {"neither answers", u"127.0.0.99", "127.0.0.99", {}, "127.0.0.2", false},
        {"a report naming a third address",
         u"127.0.0.99",
         "127.0.0.50",
         {u"127.0.0.99"},
         "127.0.0.2",
         false},
        {"silent where it was, answering at the new address",
         u"127.0.0.50",
         "127.0.0.50",
         {u"127.0.0.50"},
         "127.0.0.50",
         false},
    };
    const AesKey key = m_keys.ConsoleKey();
    int number = 10;
    for (const auto& c : cases) {
        // A device of its own for each case, so no earlier claim's quiet time counts.
        char mac[16];
        std::snprintf(mac, sizeof mac, "0C1105AABB%02d", ++number);
        const auto ack = [&](const std::string& ip, const char16_t* from) {
            return Receive(
                kMsgDiscoverAck, 2,
                Message(Param("IP", ip.c_str()) + Param("MAC", mac) + Param("DeviceName", "Door")),
                &key, from);
        };
        Run(std::string("delete from Devices; insert into Devices(IP,MAC,LocalName,State) "
                        "values('127.0.0.2','") +
            mac + "','Gate',0)");
        SetSeenAddress(ProgramDatabase(), FromUtf8(mac), u"127.0.0.2");
        ForgetShown();
        ASSERT_EQ(ack(c.reported, c.sender), 0) << c.what;
        m_control.DecideAddressClaims();
        EXPECT_EQ(Rows("IP"), "127.0.0.2\n") << c.what << ": nothing moves on one message";
        for (const char16_t* from : c.answering) {
            ASSERT_EQ(ack(ToUtf8(from), from), 0) << c.what;
        }
        m_control.DecideAddressClaims(std::chrono::steady_clock::now() +
                                      AddressClaims::kAnswerWindow);
        EXPECT_EQ(Rows("IP"), std::string(c.stored) + "\n") << c.what;
        // The password does not follow a move by itself: the address seen stays.
        EXPECT_TRUE(SeenAddress(ProgramDatabase(), FromUtf8(mac)) == u"127.0.0.2") << c.what;
        if (c.warned) {
            AwaitFirstMessage();
        }
        const std::vector<std::u16string> shown = Shown();
        EXPECT_EQ(shown.size(), c.warned ? 1u : 0u) << c.what;
        if (c.warned && !shown.empty()) {
            EXPECT_EQ(shown[0].rfind(u"Two hosts answer as the device Gate (" + FromUtf8(mac) +
                                         u"): 127.0.0.2 and 127.0.0.99.",
                                     0),
                      0u);
        }
    }
    // The same claim again at once opens no new question: a host repeating it gains nothing.
    const auto repeat = [&] {
        return Receive(kMsgDiscoverAck, 2,
                       Message(Param("IP", "127.0.0.2") + Param("MAC", "0C1105AABB99")), &key,
                       u"127.0.0.2");
    };
    ASSERT_EQ(repeat(), 0);  // stored at .2
    const auto claim = [&] {
        return Receive(kMsgDiscoverAck, 2,
                       Message(Param("IP", "127.0.0.99") + Param("MAC", "0C1105AABB99")), &key,
                       u"127.0.0.99");
    };
    ASSERT_EQ(claim(), 0);
    m_control.DecideAddressClaims(std::chrono::steady_clock::now() + AddressClaims::kAnswerWindow);
    ASSERT_EQ(claim(), 0);  // quiet: no claim, and this is no answer either
    ASSERT_EQ(claim(), 0);
    m_control.DecideAddressClaims(std::chrono::steady_clock::now() +
                                  2 * AddressClaims::kAnswerWindow);
    EXPECT_EQ(m_db.Query("select IP from Devices where MAC='0C1105AABB99'"), "127.0.0.2\n");
    // A new device is still added from a plain answer, as a scan finds it; when it moves, the
    // address it was found at is kept as the one the operator has seen.
    ASSERT_EQ(Ack(Param("IP", "127.0.0.7") + Param("MAC", "0C1105AABB07"), 0), 0);
    EXPECT_EQ(m_db.Query("select IP from Devices where MAC='0C1105AABB07'"), "127.0.0.7\n");
    ASSERT_EQ(Receive(kMsgDiscoverAck, 2,
                      Message(Param("IP", "127.0.0.8") + Param("MAC", "0C1105AABB07")), &key,
                      u"127.0.0.8"),
              0);
    ASSERT_EQ(Receive(kMsgDiscoverAck, 2,
                      Message(Param("IP", "127.0.0.8") + Param("MAC", "0C1105AABB07")), &key,
                      u"127.0.0.8"),
              0);  // the answer at the new address; none at the old
    m_control.DecideAddressClaims(std::chrono::steady_clock::now() + AddressClaims::kAnswerWindow);
    EXPECT_EQ(m_db.Query("select IP from Devices where MAC='0C1105AABB07'"), "127.0.0.8\n");
    EXPECT_TRUE(SeenAddress(ProgramDatabase(), u"0C1105AABB07") == u"127.0.0.7");
    SetMessageBoxPresenter(nullptr);
}

// Only answers to the console's own scan add devices, a few from each address; answers that
// come unasked, and reports of devices not stored, add nothing.
TEST(UnsolicitedAnswers, AddNoDevice) {
    test::DeployedDatabase db;
    ASSERT_TRUE(db.Ok());
    const DeviceKeys keys = LoadDeviceKeys(DeviceKeysPath());
    ASSERT_TRUE(keys.valid);
    const AesKey key = keys.ConsoleKey();
    CVigilatoriaControl control;
    const auto ack = [&](int n, const char16_t* from) {
        char mac[16];
        std::snprintf(mac, sizeof mac, "0C1105CC%04d", n);
        SocketPacket packet = MakeSocketPacket();
        CopyText(packet.szIP, from);
        const std::vector<uint8_t> datagram =
            Datagram(kMsgDiscoverAck, 2,
                     Message(Param("IP", ToUtf8(from).c_str()) + Param("MAC", mac)), &key);
        packet.nLen = static_cast<uint32_t>(datagram.size());
        std::memcpy(packet.abData, datagram.data(), packet.nLen);
        return control.OnSocketMsg(reinterpret_cast<const uint8_t*>(&packet), sizeof(packet));
    };
    const auto count = [&] { return db.Query("select count(*) from Devices"); };
    for (int n = 0; n < 50; ++n) {
        EXPECT_EQ(ack(n, u"127.0.0.66"), 0);  // handled, and nothing added
    }
    EXPECT_EQ(count(), "0\n");

    control.AwaitScanAnswers();
    for (int n = 0; n < 50; ++n) {
        ack(100 + n, u"127.0.0.66");  // one host answering as fifty devices
    }
    EXPECT_EQ(count(), std::to_string(CVigilatoriaControl::kNewDevicesPerSource) + "\n");
    for (int n = 0; n < 5; ++n) {
        char from[16];
        std::snprintf(from, sizeof from, "127.0.0.%d", 10 + n);
        ack(200 + n, FromUtf8(from).c_str());  // devices answering from their own addresses
    }
    EXPECT_EQ(count(), std::to_string(CVigilatoriaControl::kNewDevicesPerSource + 5) + "\n");
}

}  // namespace
}  // namespace tovan
