// The store on a real PostgreSQL server shared by two desks: the setting checked and its password
// kept out of every message, the layout taken once by desks starting together, devices one desk
// writes seen by the other, a call one row by its Call-ID, and a missed-call badge per desk.
#include "pg_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "data_paths.h"
#include "helpers.h"
#include "pg_environment.h"
#include "text.h"

namespace tovan {
namespace {

using test::g_server;

class Pg : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(g_server->Ok()) << g_server->Log();
        ASSERT_TRUE(g_server->Psql(
            "drop database if exists tovan with (force); create database tovan owner tovan;"));
    }
    static std::unique_ptr<PgStore> Desk(const std::string& name) {
        auto store = std::make_unique<PgStore>(name);
        StoreOpenFailure failure;
        EXPECT_EQ(store->Open(FromUtf8(g_server->Url()), 3000, &failure), 0)
            << ToUtf8(failure.message);
        return store;
    }
};

TEST(PgUrl, IsCheckedAndItsPasswordNeverShown) {
    std::string why;
    EXPECT_EQ(CheckConnectionUrl("postgresql://tovan@db.site/tovan?sslmode=verify-full", &why), 0);
    EXPECT_EQ(CheckConnectionUrl("postgresql://tovan@db.site/tovan?sslmod=verify-full", &why), -1);
    EXPECT_NE(why.find("sslmod"), std::string::npos) << why;
    EXPECT_EQ(CheckConnectionUrl("postgresql://[db.site/tovan", &why), -1);
    const struct {
        const char* url;
        const char* shown;
    } cases[] = {
        {"postgresql://tovan:s3cret@db.site:5432/tovan",
         "postgresql://tovan:***@db.site:5432/tovan"},
        {"postgres://tovan:s3cret@db.site/tovan", "postgres://tovan:***@db.site/tovan"},
        {"postgresql://db.site/tovan?user=tovan&password=s3cret&sslmode=require",
         "postgresql://db.site/tovan?user=tovan&password=***&sslmode=require"},
        {"host=db.site password=s3cret dbname=tovan", "host=db.site password=*** dbname=tovan"},
        {"postgresql://tovan@db.site/tovan", "postgresql://tovan@db.site/tovan"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RedactedConnectionUrl(c.url), c.shown);
    }
}

TEST_F(Pg, ARefusedLoginOrAnUnknownDatabaseSaysWhyWithoutThePassword) {
    const std::string wrong = g_server->PasswordFile() + ".wrong";
    std::ofstream(wrong) << "127.0.0.1:" << g_server->Port() << ":*:tovan:not-the-password\n";
    chmod(wrong.c_str(), 0600);  // libpq reads no password file others may read
    setenv("PGPASSFILE", wrong.c_str(), 1);
    PgStore desk("gate");
    StoreOpenFailure failure;
    EXPECT_EQ(desk.Open(FromUtf8(g_server->Url()), 3000, &failure), -1);
    EXPECT_NE(ToUtf8(failure.message).find("password authentication failed"), std::string::npos)
        << ToUtf8(failure.message);
    EXPECT_EQ(ToUtf8(failure.message).find("not-the-password"), std::string::npos);
    setenv("PGPASSFILE", g_server->PasswordFile().c_str(), 1);

    EXPECT_EQ(desk.Open(FromUtf8(g_server->Url("nosuch")), 3000, &failure), -1);
    EXPECT_NE(ToUtf8(failure.message).find("does not exist"), std::string::npos)
        << ToUtf8(failure.message);
    EXPECT_EQ(desk.Open(u"postgresql://tovan@127.0.0.1/tovan?sslmod=require", 3000, &failure), -1);
    EXPECT_NE(ToUtf8(failure.message).find("sslmod"), std::string::npos);
}

TEST_F(Pg, DesksStartingTogetherTakeTheLayoutOnceAndANewerOneIsLeftAlone) {
    auto a = Desk("gate");
    auto b = Desk("reception");
    SchemaCheck first = SchemaCheck::kFailed;
    SchemaCheck second = SchemaCheck::kFailed;
    std::thread other([&] { second = b->UpgradeLayout(nullptr); });
    first = a->UpgradeLayout(nullptr);
    other.join();
    EXPECT_TRUE((first == SchemaCheck::kUpgraded && second == SchemaCheck::kCurrent) ||
                (first == SchemaCheck::kCurrent && second == SchemaCheck::kUpgraded));
    EXPECT_FALSE(a->LayoutBehind());
    EXPECT_EQ(g_server->Query("select Version from TovanLayout"), "4\n");

    // A server at layout 1 gets what 2 adds, its rows kept.
    g_server->Query(
        "drop table DeskReach; drop table CallPicture; update TovanLayout set "
        "Version = 1; insert into Devices (MAC) values ('0C1105AABB01')");
    int found = 0;
    EXPECT_EQ(a->UpgradeLayout(&found), SchemaCheck::kUpgraded);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(g_server->Query("select count(*) from Devices, DeskReach, CallPicture"), "0\n");
    EXPECT_EQ(g_server->Query("select MAC from Devices"), "0C1105AABB01\n");

    g_server->Query("update TovanLayout set Version = 9");  // a newer console's
    EXPECT_EQ(a->UpgradeLayout(&found), SchemaCheck::kNewer);
    EXPECT_EQ(found, 9);
}

TEST_F(Pg, DevicesOneDeskWritesTheOtherFindsPagesAndSearches) {
    auto a = Desk("gate");
    auto b = Desk("reception");
    ASSERT_EQ(a->UpgradeLayout(nullptr), SchemaCheck::kUpgraded);
    std::optional<DataStamp> before;
    std::u16string why;
    ASSERT_EQ(b->ReadDataStamp(&before, &why), 0);

    for (int i = 1; i <= 30; ++i) {
        DeviceRecord device = MakeDeviceRecord();
        device.Type = kDeviceDoor;
        CopyText(device.MAC, FromUtf8("0C1105AABB" + std::to_string(10 + i)).c_str());
        CopyText(device.IP, FromUtf8("10.77.0." + std::to_string(i)).c_str());
        CopyText(device.LocalName, i == 7 ? u"North gate" : u"Door");
        CopyText(device.UnlockPassword, u"s3cret");
        ASSERT_EQ(a->AddDevice(&device, true), 0) << ToUtf8(a->LastWriteFailure());
    }
    std::optional<DataStamp> after;
    ASSERT_EQ(b->ReadDataStamp(&after, &why), 0);
    EXPECT_FALSE(before == after);  // the other desk sees the list moved

    DeviceRecord found = MakeDeviceRecord();
    ASSERT_EQ(b->GetDeviceByMac(u"0c1105aabb17", &found), 0);
    EXPECT_EQ(std::u16string(found.LocalName), u"North gate");
    EXPECT_EQ(std::u16string(found.UnlockPassword), u"s3cret");
    EXPECT_EQ(std::u16string(found.RelayA), u"RelayA");
    EXPECT_EQ(found.RelayNum, kAllRelays);
    EXPECT_EQ(b->MacExists(u"0C1105AABB17"), 1);
    EXPECT_EQ(b->MacExists(u"0C1105AABB99"), 0);

    // The device list: pages, counts, keywords in any part, online only.
    EXPECT_EQ(b->CountQueriedDevices(u"", -1), 30);
    EXPECT_EQ(b->CountQueriedDevices(u"north", -1), 1);
    EXPECT_EQ(b->CountQueriedDevices(u"10.77.0.2", -1), 2 + 9);  // .2, .20-.29
    DeviceRecord* page = b->QueryDevicePage(u"", -1, 18, 18);
    int rows = 0;
    for (const DeviceRecord* d = page; d != nullptr; d = d->next) {
        ++rows;
    }
    Store::FreeDeviceList(page);
    EXPECT_EQ(rows, 12);
    ASSERT_EQ(a->SetDeviceState(u"0c1105aabb17", kDeviceOnline), 0);
    EXPECT_EQ(b->CountQueriedDevices(u"", kDeviceOnline), 1);
    ASSERT_EQ(a->ResetAllStates(), 0);
    EXPECT_EQ(b->CountQueriedDevices(u"", kDeviceOnline), 0);

    // A scan's answer moves what a scan tells, and keeps the operator's name.
    DeviceRecord scanned = MakeDeviceRecord();
    CopyText(scanned.MAC, u"0c1105aabb17");
    CopyText(scanned.IP, u"10.77.1.7");
    CopyText(scanned.Firmware, u"2.0");
    ASSERT_EQ(a->UpdateDeviceByMac(&scanned, 1), 0);
    found = MakeDeviceRecord();
    ASSERT_EQ(b->GetDeviceByIp(u"10.77.1.7", &found), 0);
    EXPECT_EQ(std::u16string(found.LocalName), u"North gate");
    EXPECT_EQ(std::u16string(found.Firmware), u"2.0");

    std::vector<DeviceRecord> all;
    ASSERT_EQ(b->ReadAllDevices(&all, &why), 0);
    ASSERT_EQ(all.size(), 30u);
    ASSERT_EQ(a->DeleteDevice(all[0].ID), 0);
    EXPECT_EQ(b->CountQueriedDevices(u"", -1), 29);
}

TEST_F(Pg, ACallIsOneRowAndEachDeskHasItsOwnBadge) {
    auto a = Desk("gate");
    auto b = Desk("reception");
    ASSERT_EQ(a->UpgradeLayout(nullptr), SchemaCheck::kUpgraded);
    CallLogRow call;
    call.startUtc = u"2026-12-14T10:00:00Z";
    call.deviceMac = u"0C1105AABB01";
    call.deviceName = u"Gate";
    call.result = CallResult::kMissed;
    call.callId = u"a84b4c76e66710@10.77.0.2";
    std::u16string why;
    const int first = a->AddCallLog(call, &why);
    ASSERT_GT(first, 0) << ToUtf8(why);
    EXPECT_EQ(b->AddCallLog(call, &why), first);  // the other desk's row of the same call
    call.callId.clear();
    call.startUtc = u"2026-12-14T10:05:00Z";
    ASSERT_GT(b->AddCallLog(call, &why), first);
    ASSERT_GT(b->AddCallLog(call, &why), first);  // unknown Call-IDs never collide
    EXPECT_EQ(g_server->Query("select count(*), count(CallId) from CallLog"), "3|1\n");
    EXPECT_EQ(g_server->Query("select Desk from CallLog order by ID"),
              "gate\nreception\nreception\n");

    // Rung at both desks, answered at the gate: the reception's row gives way, whichever came
    // first, and no badge counts it.
    CallLogRow forked = call;
    forked.callId = u"forked@10.77.0.2";
    forked.result = CallResult::kElsewhere;
    const int rung = b->AddCallLog(forked, &why);
    ASSERT_GT(rung, 0) << ToUtf8(why);
    forked.result = CallResult::kAnswered;
    EXPECT_EQ(a->AddCallLog(forked, &why), rung);
    forked.result = CallResult::kElsewhere;
    EXPECT_EQ(b->AddCallLog(forked, &why), rung);
    EXPECT_EQ(g_server->Query("select Result, Desk from CallLog where CallId = 'forked@10.77.0.2'"),
              "answered|gate\n");
    g_server->Query("delete from CallLog where CallId = 'forked@10.77.0.2'");

    EXPECT_EQ(a->CountUnseenMissedCalls(), 3);
    EXPECT_EQ(b->CountUnseenMissedCalls(), 3);
    ASSERT_EQ(a->MarkCallsSeen(), 0);
    EXPECT_EQ(a->CountUnseenMissedCalls(), 0);
    EXPECT_EQ(b->CountUnseenMissedCalls(), 3);
    EXPECT_TRUE(a->QueryCallLog({}, 0, 10)[0].seen);
    EXPECT_EQ(a->QueryCallLog({}, 0, 10).back().desk, u"gate");  // who wrote the row
    EXPECT_FALSE(b->QueryCallLog({}, 0, 10)[0].seen);
    EXPECT_EQ(b->CountCallLog({true, u"0C1105AABB01", u"", u""}), 3);

    DoorLogRow door;
    door.timeUtc = u"2026-12-14T10:01:00Z";
    door.deviceMac = u"0C1105AABB01";
    door.deviceName = u"Gate";
    door.relay = 1;
    door.opened = true;
    door.httpStatus = 200;
    ASSERT_GT(b->AddDoorLog(door, &why), 0) << ToUtf8(why);
    const std::vector<DoorLogRow> doors = a->QueryDoorLog({}, 0, 10);
    ASSERT_EQ(doors.size(), 1u);
    EXPECT_TRUE(doors[0].opened);
    EXPECT_EQ(doors[0].desk, u"reception");
    ASSERT_EQ(a->ListHistoryDevices().size(), 1u);

    // Pruned by age, by the server's clock: rows of 2020 are old whatever the desk's says.
    g_server->Query(
        "update CallLog set StartUtc = '2020-01-01T00:00:00Z'; "
        "update DoorLog set TimeUtc = '2020-01-01T00:00:00Z'");
    std::vector<std::u16string> removed;
    EXPECT_EQ(a->PruneHistory(1830000000, 90, 1 << 30,
                              [&](const std::u16string& picture) { removed.push_back(picture); }),
              4);
    EXPECT_EQ(a->CountCallLog({}), 0);
}

// A call's pictures go to the server with its row, one copy whichever desk sends the row again;
// a desk that did not take them reads them from there, and they go with the row.
TEST_F(Pg, ACallsPicturesAreOnTheServerForEveryDesk) {
    auto a = Desk("gate");
    auto b = Desk("reception");
    ASSERT_EQ(a->UpgradeLayout(nullptr), SchemaCheck::kUpgraded);
    const std::u16string ringing = u"Devices/0C1105AABB01/Snapshots/pg-test-ringing.jpg";
    const std::string taken = std::string("\xff\xd8\x00picture\x00\xff\xd9", 13);
    std::filesystem::create_directories(
        std::filesystem::path(GetDataPathUtf8(ringing)).parent_path());
    std::ofstream(GetDataPathUtf8(ringing), std::ios::binary) << taken;
    CallLogRow call;
    call.startUtc = u"2026-12-14T10:00:00Z";
    call.result = CallResult::kAnswered;
    call.picture = ringing;
    call.answerPicture = u"Devices/0C1105AABB01/Snapshots/pg-test-never-taken.jpg";
    call.callId = u"c0ffee@10.77.0.2";
    std::u16string why;
    ASSERT_GT(a->AddCallLog(call, &why), 0) << ToUtf8(why);
    ASSERT_GT(a->AddCallLog(call, &why), 0) << ToUtf8(why);  // written again
    std::filesystem::remove(GetDataPathUtf8(ringing));       // not at the other desk

    const std::vector<CallLogRow> rows = b->QueryCallLog({}, 0, 10);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(b->ReadCallPicture(rows[0], false), taken);
    EXPECT_EQ(b->ReadCallPicture(rows[0], true), "");
    EXPECT_EQ(g_server->Query("select Kind, length(Bytes) from CallPicture"), "0|13\n");
    g_server->Query("update CallLog set StartUtc = '2020-01-01T00:00:00Z'");
    EXPECT_EQ(b->PruneHistory(1830000000, 90, 1 << 30, [](const std::u16string&) {}), 1);
    EXPECT_EQ(g_server->Query("select count(*) from CallPicture"), "0\n");
}

// Passing a call on: each desk says whether it is on duty, the others list it while it keeps
// saying so, and the desk it goes to finds who passed it the call from which device; both rows
// name the other desk.
TEST_F(Pg, DesksOnDutyAndACallPassedOnBetweenThem) {
    auto a = Desk("gate");
    auto b = Desk("reception");
    auto c = Desk("office");
    ASSERT_EQ(a->UpgradeLayout(nullptr), SchemaCheck::kUpgraded);
    ASSERT_EQ(a->WriteDeskDuty(true), 0);
    ASSERT_EQ(b->WriteDeskDuty(true), 0);
    ASSERT_EQ(c->WriteDeskDuty(false), 0);
    ASSERT_EQ(b->WriteDeskDuty(true), 0);  // said again
    std::vector<std::u16string> desks;
    ASSERT_EQ(a->ReadDesksOnDuty(&desks), 0);
    EXPECT_EQ(desks, std::vector<std::u16string>{u"reception"});
    ASSERT_EQ(c->ReadDesksOnDuty(&desks), 0);
    EXPECT_EQ(desks, (std::vector<std::u16string>{u"gate", u"reception"}));
    // A desk gone without a word drops off.
    g_server->Query(
        "update DeskDuty set SeenAt = now() - interval '2 minutes' where Desk = 'gate'");
    ASSERT_EQ(c->ReadDesksOnDuty(&desks), 0);
    EXPECT_EQ(desks, std::vector<std::u16string>{u"reception"});

    HandOverNote note;
    EXPECT_EQ(b->FindHandOver(u"10.77.0.21", &note), 0);
    ASSERT_EQ(a->AddHandOver({u"", u"reception", u"10.77.0.21", u"leg-a@10.77.0.21"}), 0);
    EXPECT_EQ(c->FindHandOver(u"10.77.0.21", &note), 0);  // not passed to the office
    EXPECT_EQ(b->FindHandOver(u"10.77.0.22", &note), 0);  // nor from another device
    ASSERT_EQ(b->FindHandOver(u"10.77.0.21", &note), 1);
    EXPECT_EQ(note.fromDesk, u"gate");
    EXPECT_EQ(note.fromCallId, u"leg-a@10.77.0.21");
    EXPECT_EQ(b->FindHandOver(u"10.77.0.21", &note), 0);  // taken: the next call is not passed on
    ASSERT_EQ(a->AddHandOver({u"", u"reception", u"10.77.0.21", u"leg-c@10.77.0.21"}), 0);
    g_server->Query("update HandOver set MadeAt = now() - interval '2 minutes'");
    EXPECT_EQ(b->FindHandOver(u"10.77.0.21", &note), 0);  // too old to be this call

    CallLogRow first;
    first.startUtc = u"2026-12-14T10:00:00Z";
    first.result = CallResult::kAnswered;
    first.callId = u"leg-a@10.77.0.21";
    first.passedTo = u"reception";
    CallLogRow second = first;
    second.startUtc = u"2026-12-14T10:00:30Z";
    second.callId = u"leg-b@10.77.0.21";
    second.passedTo.clear();
    second.passedBy = u"gate";
    second.passedFrom = u"leg-a@10.77.0.21";
    std::u16string why;
    ASSERT_GT(a->AddCallLog(first, &why), 0) << ToUtf8(why);
    ASSERT_GT(b->AddCallLog(second, &why), 0) << ToUtf8(why);
    EXPECT_EQ(
        g_server->Query("select Desk, PassedTo, PassedBy, PassedFrom from CallLog order by ID"),
        "gate|reception||\nreception||gate|leg-a@10.77.0.21\n");
    const std::vector<CallLogRow> rows = c->QueryCallLog({}, 0, 10);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].passedFrom, rows[1].callId);
}

// The windows' connection never waits long for the server, also after it had to connect again.
TEST_F(Pg, AStatementLimitHoldsAcrossAReconnect) {
    PgConnection window;
    window.SetSessionSql("set statement_timeout = 200");
    std::string why;
    ASSERT_EQ(window.Open(g_server->Url(), &why), 0) << why;
    const auto slow = [&] {
        const auto start = std::chrono::steady_clock::now();
        const PgResult result = window.Exec("select pg_sleep(5)");
        EXPECT_FALSE(result.Ok());
        EXPECT_NE(result.Error().find("statement timeout"), std::string::npos) << result.Error();
        return std::chrono::steady_clock::now() - start;
    };
    EXPECT_LT(slow(), std::chrono::seconds(2));
    // The server ends the connection (a restart, an administrator): the next statement connects
    // again, with its limit.
    ASSERT_TRUE(g_server->Psql(
        "select pg_terminate_backend(pid) from pg_stat_activity where datname = 'tovan'"));
    window.Exec("select 1");  // finds the connection gone
    EXPECT_LT(slow(), std::chrono::seconds(2));
    EXPECT_TRUE(window.Exec("select 1").Ok());
}

// A scan at one desk keeps the other desks' lists as they are while answers come: only what stays
// silent turns offline, at the scan's end, and only where that desk's scans reached before: a
// desk on another subnet, which hears none of them, turns none offline.
TEST_F(Pg, AScanTurnsOfflineOnlyWhatStayedSilentWhereItReaches) {
    auto a = Desk("gate");
    auto b = Desk("reception");
    ASSERT_EQ(a->UpgradeLayout(nullptr), SchemaCheck::kUpgraded);
    const char16_t* const macs[] = {u"0C1105AABB01", u"0C1105AABB02", u"0C1105AABB03"};
    for (const char16_t* mac : macs) {
        DeviceRecord device = MakeDeviceRecord();
        CopyText(device.MAC, mac);
        ASSERT_EQ(a->AddDevice(&device, true), 0);
    }
    EXPECT_TRUE(a->KeepsSiteStates());
    ASSERT_EQ(a->BeginScan(), 0);
    for (const char16_t* mac : macs) {
        ASSERT_EQ(a->SetDeviceState(mac, kDeviceOnline), 0);
    }
    ASSERT_EQ(a->EndScan(), 0);
    ASSERT_EQ(a->BeginScan(), 0);
    EXPECT_EQ(b->CountQueriedDevices(u"", kDeviceOnline), 3);  // no flicker at the other desk
    ASSERT_EQ(a->SetDeviceState(u"0c1105aabb01", kDeviceOnline), 0);
    ASSERT_EQ(a->SetDeviceState(u"0C1105AABB03", kDeviceOnline), 0);
    EXPECT_EQ(b->CountQueriedDevices(u"", kDeviceOnline), 3);
    ASSERT_EQ(a->EndScan(), 0);
    const std::string states = "0C1105AABB01|1\n0C1105AABB02|0\n0C1105AABB03|1\n";
    EXPECT_EQ(g_server->Query("select MAC, State from Devices order by MAC"), states);
    EXPECT_EQ(a->EndScan(), 0);  // once
    ASSERT_EQ(b->BeginScan(), 0);
    ASSERT_EQ(b->EndScan(), 0);
    EXPECT_EQ(g_server->Query("select MAC, State from Devices order by MAC"), states);
}

// A scan's answers cost no round trip each: what they are compared with is read as the scan
// begins, and a batch's new devices and online marks are written together, seen by the other
// desks when it is kept.
TEST_F(Pg, AScanBatchWritesItsAnswersTogether) {
    auto a = Desk("gate");
    auto b = Desk("reception");
    ASSERT_EQ(a->UpgradeLayout(nullptr), SchemaCheck::kUpgraded);
    DeviceRecord known = MakeDeviceRecord();
    CopyText(known.MAC, u"0C1105AABB01");
    CopyText(known.IP, u"10.77.0.1");
    ASSERT_EQ(a->AddDevice(&known, true), 0);

    ASSERT_EQ(a->BeginScan(), 0);
    ASSERT_EQ(a->BeginBatch(), 0);
    DeviceRecord found = MakeDeviceRecord();
    EXPECT_EQ(a->FindScannedDevice(u"0c1105aabb01", &found), 1);
    EXPECT_EQ(std::u16string(found.IP), u"10.77.0.1");
    DeviceRecord fresh = MakeDeviceRecord();
    CopyText(fresh.MAC, u"0C1105AABB02");
    CopyText(fresh.IP, u"10.77.0.2");
    EXPECT_EQ(a->FindScannedDevice(fresh.MAC, &found), 0);
    ASSERT_EQ(a->AddDevice(&fresh, true), 0);
    ASSERT_EQ(a->SetDeviceState(fresh.MAC, kDeviceOnline), 0);
    ASSERT_EQ(a->SetDeviceState(known.MAC, kDeviceOnline), 0);
    EXPECT_EQ(a->FindScannedDevice(fresh.MAC, &found), 1);  // answering twice in one batch
    EXPECT_EQ(a->MacExists(fresh.MAC), 1);
    EXPECT_EQ(b->CountQueriedDevices(u"", 2), 1);  // nothing shows before the batch is kept
    DeviceRecord read = MakeDeviceRecord();
    ASSERT_EQ(a->GetDeviceByMac(fresh.MAC, &read), 0);  // its own batch's device, written
    EXPECT_EQ(std::u16string(read.IP), u"10.77.0.2");
    std::u16string why;
    ASSERT_EQ(a->CommitBatch(&why), 0) << ToUtf8(why);
    EXPECT_EQ(b->CountQueriedDevices(u"", kDeviceOnline), 2);
    ASSERT_EQ(a->EndScan(), 0);
    EXPECT_EQ(g_server->Query("select MAC, State, RelayA from Devices order by MAC"),
              "0C1105AABB01|1|RelayA\n0C1105AABB02|1|RelayA\n");
}

// A change at one desk reaches the other by notification, one per transaction however many
// devices it changed, and the other desk's page follows it without being asked to read again.
TEST_F(Pg, AnotherDesksChangeIsHeardOncePerTransaction) {
    auto a = Desk("gate");
    auto b = Desk("reception");
    ASSERT_EQ(a->UpgradeLayout(nullptr), SchemaCheck::kUpgraded);
    PgListener listener(g_server->Url());
    a->UseListener(&listener);
    listener.Start();
    const auto waitFor = [](const std::function<bool()>& done) {
        for (int i = 0; i < 100 && !done(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return done();
    };
    ASSERT_TRUE(waitFor([&] { return listener.Listening(); }));
    EXPECT_EQ(a->CountQueriedDevices(u"", -1), 0);

    // A scan at the other desk: 64 devices in one batch.
    ASSERT_EQ(b->BeginBatch(), 0);
    for (int i = 0; i < 64; ++i) {
        DeviceRecord device = MakeDeviceRecord();
        CopyText(device.MAC, FromUtf8("0C1105AA" + std::to_string(1000 + i)).c_str());
        CopyText(device.IP, FromUtf8("10.77.2." + std::to_string(i + 1)).c_str());
        ASSERT_EQ(b->AddDevice(&device, true), 0);
    }
    ASSERT_EQ(b->CommitBatch(nullptr), 0);
    ASSERT_TRUE(waitFor([&] { return a->CountQueriedDevices(u"", -1) == 64; }));
    ASSERT_TRUE(waitFor([&] { return listener.Heard() >= 1; }));

    // A rename elsewhere shows in this desk's page.
    DeviceRecord* page = a->QueryDevicePage(u"", -1, 0, 18);
    ASSERT_NE(page, nullptr);
    const int32_t id = page->ID;
    Store::FreeDeviceList(page);
    // Renamed by a desk in another process: only its notification can tell this one.
    g_server->Query("update Devices set LocalName = 'Front gate' where ID = " + std::to_string(id));
    EXPECT_TRUE(waitFor([&] {
        DeviceRecord* first = a->QueryDevicePage(u"", -1, 0, 18);
        const bool shown = first != nullptr && std::u16string(first->LocalName) == u"Front gate";
        Store::FreeDeviceList(first);
        return shown;
    }));
    EXPECT_EQ(listener.Heard(), 2u);  // one for the batch of 64, one for the rename
    listener.Stop();
}

// History upkeep on the shared store is the site's: the first desk's values seed the site's
// settings, ages are the server's clock's, a desk's own clock and settings change nothing, a
// setting that is not a number removes nothing, and one desk prunes at a time.
TEST_F(Pg, HistoryUpkeepKeepsToTheSitesSettingsAndTheServersClock) {
    auto a = Desk("gate");
    auto b = Desk("reception");
    ASSERT_EQ(a->UpgradeLayout(nullptr), SchemaCheck::kUpgraded);
    const int64_t now = std::time(nullptr);
    const auto call = [&](int64_t at, const char* id) {
        CallLogRow row;
        row.startUtc = UtcText(at);
        row.callId = FromUtf8(id);
        std::u16string why;
        ASSERT_GT(a->AddCallLog(row, &why), 0) << ToUtf8(why);
    };
    call(now - 3 * 86400, "three-days@10.77.0.2");
    call(now - 3600, "an-hour@10.77.0.2");
    DoorLogRow door;
    door.timeUtc = UtcText(now - 3 * 86400);
    door.key = u"door-three-days";
    ASSERT_GT(a->AddDoorLog(door, nullptr), 0);
    const auto prune = [](PgStore& desk, int64_t deskNow, int days) {
        return desk.PruneHistory(deskNow, days, int64_t{1024} << 20, {});
    };

    EXPECT_EQ(prune(*a, now, 90), 0);  // the first desk's values become the site's
    EXPECT_EQ(g_server->Query("select Name, Value from SiteSetting order by Name"),
              "MaxAgeDays|90\nMaxMegabytes|1024\n");
    // A desk two days ahead that would keep one day removes nothing.
    EXPECT_EQ(prune(*b, now + 2 * 86400, 1), 0);
    EXPECT_EQ(g_server->Query("select count(*) from CallLog"), "2\n");
    EXPECT_EQ(g_server->Query("select Value from SiteSetting where Name = 'MaxAgeDays'"), "90\n");

    // The site keeps two days: the rows of three days ago go, whichever desk's turn it is.
    g_server->Query("update SiteSetting set Value = '2' where Name = 'MaxAgeDays'");
    PgConnection other;
    std::string why;
    ASSERT_EQ(other.Open(g_server->Url(), &why), 0) << why;
    ASSERT_TRUE(other.Exec("select pg_advisory_lock(7157031460029)").Ok());
    EXPECT_EQ(prune(*b, now - 86400 * 365, 90), 0) << "another desk is pruning";
    ASSERT_TRUE(other.Exec("select pg_advisory_unlock(7157031460029)").Ok());
    EXPECT_EQ(prune(*b, now - 86400 * 365, 90), 2);
    EXPECT_EQ(g_server->Query("select CallId from CallLog"), "an-hour@10.77.0.2\n");
    EXPECT_EQ(g_server->Query("select count(*) from DoorLog"), "0\n");

    for (const char* wrong : {"0", "two", "", "99999999999"}) {
        g_server->Query("update SiteSetting set Value = '" + std::string(wrong) +
                        "' where Name = 'MaxAgeDays'");
        g_server->Query("update CallLog set StartUtc = '2020-01-01T00:00:00Z'");
        EXPECT_EQ(prune(*b, now, 90), -1) << wrong;
        EXPECT_EQ(g_server->Query("select count(*) from CallLog"), "1\n") << wrong;
    }
}

// Shared rows carry the server's time: a desk whose clock is half an hour ahead writes rows of
// now, finds them again by that time, and says its clock is off.
TEST_F(Pg, RowsCarryTheServersTimeWhateverTheDesksClock) {
    auto clock = std::make_shared<ServerClock>();
    auto desk = std::make_unique<PgStore>("gate", clock);
    StoreOpenFailure failure;
    ASSERT_EQ(desk->Open(FromUtf8(g_server->Url()), 3000, &failure), 0);
    ASSERT_EQ(desk->UpgradeLayout(nullptr), SchemaCheck::kUpgraded);
    EXPECT_EQ(clock->Offset(), 0) << "the test's clocks are one";
    const int64_t now = std::time(nullptr);
    clock->Measured(static_cast<double>(now), static_cast<double>(now + 1800));
    EXPECT_EQ(clock->Notice(), u"this PC's clock is 30 min ahead of the site server");

    CallLogRow call;
    call.startUtc = UtcText(now + 1800);  // the desk's clock
    call.callId = u"ahead@10.77.0.2";
    std::u16string why;
    ASSERT_GT(desk->AddCallLog(call, &why), 0) << ToUtf8(why);
    DoorLogRow door;
    door.timeUtc = UtcText(now + 1800);
    door.key = u"door-ahead";
    ASSERT_GT(desk->AddDoorLog(door, &why), 0) << ToUtf8(why);
    const auto server = [](const std::string& sql) {
        return std::atoll(g_server->Query(sql).c_str());
    };
    const auto near_now = [&](int64_t at) { return std::llabs(at - now) <= 5; };
    EXPECT_TRUE(
        near_now(server("select extract(epoch from StartUtc::timestamptz)::bigint "
                        "from CallLog")));
    EXPECT_TRUE(
        near_now(server("select extract(epoch from TimeUtc::timestamptz)::bigint "
                        "from DoorLog")));
    call.attempts = 3;
    ASSERT_EQ(desk->RecountCallLog(call, &why), 0) << ToUtf8(why);
    EXPECT_EQ(g_server->Query("select Attempts from CallLog"), "3\n");
}

// A refused password is tried once, however many connections the desk opens; a password mended
// in its file is tried at once.
TEST_F(Pg, ARefusedPasswordIsTriedOnceUntilItsFileChanges) {
    const std::string file = g_server->PasswordFile() + ".once";
    const auto write = [&](const std::string& password) {
        std::ofstream(file) << "127.0.0.1:" << g_server->Port() << ":*:tovan:" << password << "\n";
        chmod(file.c_str(), 0600);
    };
    write("not-the-password");
    setenv("PGPASSFILE", file.c_str(), 1);
    const auto failedLogins = [] {
        const std::string log = g_server->Log();
        size_t count = 0;
        for (size_t at = log.find("password authentication failed"); at != std::string::npos;
             at = log.find("password authentication failed", at + 1)) {
            ++count;
        }
        return count;
    };
    const size_t before = failedLogins();
    PgListener listener(g_server->Url());
    listener.Start();
    for (int i = 0; i < 3; ++i) {
        PgStore desk("gate");
        StoreOpenFailure failure;
        EXPECT_EQ(desk.Open(FromUtf8(g_server->Url()), 3000, &failure), -1);
        EXPECT_NE(ToUtf8(failure.message).find("password authentication failed"), std::string::npos)
            << ToUtf8(failure.message);
    }
    // The listener tries again after a second; none of its tries may reach the server.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(failedLogins() - before, 1u);

    std::ifstream right(g_server->PasswordFile());
    std::string line;
    std::getline(right, line);
    std::ofstream(file) << line << "\n";
    PgStore desk("gate");
    StoreOpenFailure failure;
    EXPECT_EQ(desk.Open(FromUtf8(g_server->Url()), 3000, &failure), 0) << ToUtf8(failure.message);
    listener.Stop();
    setenv("PGPASSFILE", g_server->PasswordFile().c_str(), 1);
}

TEST(ServerClockTest, OffsetsWithinTheNoiseAreNoneAndTheNoticeSaysWhichWay) {
    const struct {
        double server, desk;
        int64_t offset;
        const char16_t* notice;
    } cases[] = {
        {1000.0, 1000.6, 0, u""},
        {1000.0, 1003.0, -3, u""},
        {1000.0, 1000.0 + 1800, -1800, u"this PC's clock is 30 min ahead of the site server"},
        {1000.0 + 1800, 1000.0, 1800, u"this PC's clock is 30 min behind the site server"},
        {1000.0, 1000.0 + 2 * 86400, -2 * 86400,
         u"this PC's clock is 2 days ahead of the site server"},
        {1000.0 + 40, 1000.0, 40, u"this PC's clock is 40 s behind the site server"},
    };
    for (const auto& c : cases) {
        ServerClock clock;
        clock.Measured(c.server, c.desk);
        EXPECT_EQ(clock.Offset(), c.offset) << c.desk - c.server;
        EXPECT_EQ(clock.Notice(), c.notice) << c.desk - c.server;
    }
    // A known offset stays put through a second's jitter, so row times match again later.
    ServerClock clock;
    clock.Measured(1000.0, 2800.0);
    clock.Measured(1000.0, 2801.2);
    EXPECT_EQ(clock.Offset(), -1800);
    EXPECT_EQ(clock.ToServerTime(u"2026-12-14T22:30:00Z"), u"2026-12-14T22:00:00Z");
    EXPECT_EQ(clock.ToServerTime(u"not a time"), u"not a time");
}

}  // namespace
}  // namespace tovan
