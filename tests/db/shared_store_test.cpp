// A desk on the shared store while its server goes away and comes back, against a real
// PostgreSQL server: the list served from the desk's copy, changes refused with a clear message,
// history rows kept and sent once when the server is back, and a start from the copy only when
// the server cannot be reached.
#include "shared_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "helpers.h"
#include "pg_environment.h"
#include "text.h"

namespace tovan {
namespace {

using test::g_server;

class SharedAway : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(g_server->Ok()) << g_server->Log();
        ASSERT_TRUE(g_server->Psql(
            "drop database if exists tovan with (force); create database tovan owner tovan;"));
        char pattern[] = "/tmp/tovan-copy-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        std::u16string why;
        ASSERT_EQ(m_copy.Open(FromUtf8(m_dir + "/SharedCopy.db"), &why), 0) << ToUtf8(why);
    }
    void TearDown() override {
        m_copy.Close();
        g_server->Start();  // for the next test, whatever this one left
        std::system(("rm -rf '" + m_dir + "'").c_str());
    }
    std::unique_ptr<SharedStore> Desk(const PgListener* listener) {
        auto server = std::make_unique<PgStore>("desk-a");
        server->UseListener(listener);
        return std::make_unique<SharedStore>(std::move(server), m_copy.Rows(), m_reach, &m_copy,
                                             listener, g_server->Url());
    }
    static CallLogRow Call(const std::u16string& callId) {
        CallLogRow row;
        row.startUtc = UtcNow();
        row.deviceIp = u"10.77.0.7";
        row.deviceName = u"North gate";
        row.result = CallResult::kMissed;
        row.callId = callId;
        return row;
    }
    static DoorLogRow Door(const std::u16string& key) {
        DoorLogRow row;
        row.timeUtc = UtcNow();
        row.deviceIp = u"10.77.0.7";
        row.relay = 1;
        row.place = u"tile";
        row.opened = true;
        row.key = key;
        return row;
    }

    std::string m_dir;
    SharedCopy m_copy;
    ServerReach m_reach;
};

int Count(const std::string& table, const std::string& where = "true") {
    return std::atoi(g_server->Query("select count(*) from " + table + " where " + where).c_str());
}

TEST_F(SharedAway, TheDeskWorksFromItsCopyAndSendsWhatItKeptOnce) {
    PgListener listener(g_server->Url());
    listener.Start();
    auto desk = Desk(&listener);
    StoreOpenFailure failure;
    ASSERT_EQ(desk->Open(FromUtf8(g_server->Url()), 3000, &failure), 0) << ToUtf8(failure.message);
    int found = 0;
    ASSERT_NE(desk->UpgradeLayout(&found), SchemaCheck::kFailed);
    for (int i = 1; i <= 3; ++i) {
        DeviceRecord device = MakeDeviceRecord();
        CopyText(device.MAC, FromUtf8("0C1105AABB0" + std::to_string(i)).c_str());
        CopyText(device.IP, FromUtf8("10.77.0." + std::to_string(i)).c_str());
        CopyText(device.LocalName, i == 2 ? u"North gate" : u"Door");
        CopyText(device.UnlockPassword, u"s3cret");
        ASSERT_EQ(desk->AddDevice(&device, true), 0) << ToUtf8(desk->LastWriteFailure());
    }
    ASSERT_GE(desk->AddCallLog(Call(u"call-1"), nullptr), 0);
    desk->Trim();  // the copy follows the server
    ASSERT_EQ(m_copy.Rows().CountQueriedDevices(u"", 2), 3);

    ASSERT_TRUE(g_server->Stop());
    // The first read that finds the server gone is answered from the copy, ids and secrets kept.
    DeviceRecord* page = desk->QueryDevicePage(u"north", 2, 0, 10);
    ASSERT_NE(page, nullptr);
    EXPECT_STREQ(ToUtf8(page->LocalName).c_str(), "North gate");
    EXPECT_STREQ(ToUtf8(page->UnlockPassword).c_str(), "s3cret");
    DeviceRecord byId = MakeDeviceRecord();
    EXPECT_EQ(desk->GetDeviceById(page->ID, &byId), 0);
    EXPECT_STREQ(ToUtf8(byId.MAC).c_str(), "0C1105AABB02");
    EXPECT_TRUE(m_reach.Away());
    // A change is refused and says so; nothing is kept to surprise the operator later.
    CopyText(page->LocalName, u"South gate");
    EXPECT_EQ(desk->UpdateDevice(page), -1);
    const std::string refusal = ToUtf8(desk->LastWriteFailure());
    EXPECT_NE(refusal.find("cannot be reached since"), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("the change was not made"), std::string::npos) << refusal;
    EXPECT_EQ(desk->BeginScan(), -1);
    Store::FreeDeviceList(page);
    // History made meanwhile is kept, and shown; a call the server already has, sent again
    // after a lost answer, and a door row kept twice stay one row each.
    EXPECT_GE(desk->AddCallLog(Call(u"call-1"), nullptr), 0);
    EXPECT_GE(desk->AddCallLog(Call(u"call-2"), nullptr), 0);
    EXPECT_GE(desk->AddCallLog(Call(u""), nullptr), 0);
    EXPECT_GE(desk->AddDoorLog(Door(u"door-1"), nullptr), 0);
    EXPECT_GE(desk->AddDoorLog(Door(u"door-1"), nullptr), 0);
    EXPECT_EQ(desk->CountCallLog({}), 3);
    EXPECT_EQ(desk->CountDoorLog({}), 1);
    desk->Trim();  // no server: nothing sent, nothing lost
    EXPECT_EQ(m_copy.KeptCalls().size(), 3u);

    ASSERT_TRUE(g_server->Start());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (m_reach.Away() && std::chrono::steady_clock::now() < deadline) {
        desk->Trim();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_FALSE(m_reach.Away()) << "the server was not found again";
    desk->Trim();
    EXPECT_EQ(Count("CallLog"), 3);
    EXPECT_EQ(Count("CallLog", "CallId in ('call-1', 'call-2') and Desk = 'desk-a'"), 2);
    EXPECT_EQ(Count("DoorLog", "RowKey = 'door-1' and Desk = 'desk-a'"), 1);
    EXPECT_TRUE(m_copy.KeptCalls().empty());
    EXPECT_TRUE(m_copy.KeptDoors().empty());
    DeviceRecord device = MakeDeviceRecord();
    ASSERT_EQ(desk->GetDeviceByMac(u"0C1105AABB02", &device), 0);
    CopyText(device.LocalName, u"South gate");
    EXPECT_EQ(desk->UpdateDevice(&device), 0) << ToUtf8(desk->LastWriteFailure());
    listener.Stop();
}

TEST_F(SharedAway, AStartUsesTheCopyOnlyWhenTheServerCannotBeReached) {
    {
        PgListener listener(g_server->Url());
        auto desk = Desk(&listener);
        StoreOpenFailure failure;
        // No copy of this server yet: the start cannot go on without the server.
        ASSERT_TRUE(g_server->Stop());
        EXPECT_EQ(desk->Open(FromUtf8(g_server->Url()), 0, &failure), -1);
        EXPECT_FALSE(m_reach.Away());
        ASSERT_TRUE(g_server->Start());
        ASSERT_EQ(desk->Open(FromUtf8(g_server->Url()), 0, &failure), 0);
        int found = 0;
        desk->UpgradeLayout(&found);
        desk->Trim();  // the first copy
        ASSERT_TRUE(m_copy.CopiedFrom(RedactedConnectionUrl(g_server->Url())));
    }
    // The server refuses what the setting names: its words stand, the copy is not used.
    {
        std::string why;
        PgConnection connection;
        const std::string unknown = g_server->Url("nosuchdb");
        ASSERT_EQ(connection.Open(unknown, &why), -1);
        EXPECT_FALSE(ServerUnreachable(why)) << why;
    }
    ASSERT_TRUE(g_server->Stop());
    PgListener listener(g_server->Url());
    auto desk = Desk(&listener);
    StoreOpenFailure failure;
    ASSERT_EQ(desk->Open(FromUtf8(g_server->Url()), 0, &failure), 0) << ToUtf8(failure.message);
    EXPECT_TRUE(m_reach.Away());
    EXPECT_EQ(desk->CountQueriedDevices(u"", 2), 0);
    int owed = 0;
    EXPECT_FALSE(desk->FinishStart([&] { ++owed; }));
    EXPECT_FALSE(desk->CatchUp([&] { ++owed; }));
    EXPECT_EQ(owed, 0);
}

// The copy is only the server's list again: a damaged one (cut short by a full disk, say) is
// set aside and made anew, and writing the list whole over and over leaves no growing log.
TEST(SharedCopyFile, ADamagedCopyIsSetAsideAndItsLogDoesNotGrow) {
    char pattern[] = "/tmp/tovan-copy-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string path = dir + "/SharedCopy.db";
    std::vector<DeviceRecord> devices;
    for (int i = 0; i < 500; ++i) {
        DeviceRecord device = MakeDeviceRecord();
        device.ID = i + 1;
        CopyText(device.MAC, FromUtf8("0C1105AA" + std::to_string(1000 + i)).c_str());
        CopyText(device.IP, FromUtf8("10.77.3." + std::to_string(i % 250 + 1)).c_str());
        devices.push_back(device);
    }
    std::u16string why;
    {
        SharedCopy copy;
        ASSERT_EQ(copy.Open(FromUtf8(path), &why), 0) << ToUtf8(why);
        for (int round = 0; round < 5; ++round) {
            ASSERT_EQ(copy.ReplaceDevices(devices, "db.site", &why), 0) << ToUtf8(why);
        }
        EXPECT_EQ(std::filesystem::file_size(path + "-wal"), 0u);
        ASSERT_TRUE(copy.CopiedFrom("db.site"));
    }
    std::filesystem::resize_file(path, std::filesystem::file_size(path) / 3);

    SharedCopy copy;
    ASSERT_EQ(copy.Open(FromUtf8(path), &why), 0) << ToUtf8(why);
    EXPECT_TRUE(std::filesystem::exists(path + ".damaged"));
    EXPECT_FALSE(copy.CopiedFrom("db.site")) << "a new copy holds nothing yet";
    ASSERT_EQ(copy.ReplaceDevices(devices, "db.site", &why), 0) << ToUtf8(why);
    std::vector<DeviceRecord> read;
    ASSERT_EQ(copy.Rows().ReadAllDevices(&read, &why), 0) << ToUtf8(why);
    EXPECT_EQ(read.size(), devices.size());
    copy.Close();
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tovan
