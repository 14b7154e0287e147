// Each desk of a site logs in to the shared server as a role of its own, a member of the desks'
// group, and the tables are the owner's: a desk does all of its own work under its role, writes
// no other desk's seen mark, duty, reach or hand-over, cannot make or upgrade the layout, and a
// desk joining the site starts without the site's old missed calls. Against a real server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "data_paths.h"
#include "desk_role.h"
#include "helpers.h"
#include "pg_environment.h"
#include "pg_store.h"
#include "store_choice.h"
#include "store_upgrade_command.h"
#include "text.h"

namespace tovan {
namespace {

using test::g_server;

// The desks' roles, with the owner's, in a password file of their own.
constexpr const char* kDesks[] = {"gate", "reception", "office"};

class Roles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(g_server->Ok()) << g_server->Log();
        std::string roles = std::string("create role ") + kDeskGroup + " nologin";
        for (const char* desk : kDesks) {
            roles += std::string("; create role ") + desk + " login password '" + desk +
                     "-pw' in role " + kDeskGroup;
        }
        // A login of the server that is none of the site's desks.
        roles += "; create role visitor login password 'visitor-pw'";
        ASSERT_TRUE(g_server->Psql(roles));
        const std::string file = g_server->PasswordFile() + ".desks";
        std::ofstream out(file);
        out << "127.0.0.1:" << g_server->Port() << ":*:tovan:" << test::PgServer::kPassword << "\n";
        for (const char* desk : {"gate", "reception", "office", "visitor"}) {
            out << "127.0.0.1:" << g_server->Port() << ":*:" << desk << ":" << desk << "-pw\n";
        }
        out.close();
        chmod(file.c_str(), 0600);
        setenv("PGPASSFILE", file.c_str(), 1);
    }
    void SetUp() override {
        ASSERT_TRUE(g_server->Psql(
            "drop database if exists tovan with (force); create database tovan owner tovan;"));
    }

    static std::string UrlOf(const std::string& role) {
        return "postgresql://" + role + "@127.0.0.1:" + std::to_string(g_server->Port()) +
               "/tovan?connect_timeout=3";
    }
    // The desk named desk, logged in as role (its own unless said).
    static std::unique_ptr<PgStore> Desk(const std::string& desk, std::string role = "") {
        auto store = std::make_unique<PgStore>(desk);
        StoreOpenFailure failure;
        EXPECT_EQ(store->Open(FromUtf8(UrlOf(role.empty() ? desk : role)), 3000, &failure), 0)
            << ToUtf8(failure.message);
        return store;
    }
    // The site's owner makes the tables, as the first start of the site does.
    static void MakeLayout() {
        PgStore owner("gate");
        StoreOpenFailure failure;
        ASSERT_EQ(owner.Open(FromUtf8(g_server->Url()), 3000, &failure), 0);
        ASSERT_EQ(owner.UpgradeLayout(nullptr), SchemaCheck::kUpgraded);
    }
    // Statements as a desk's login would send them by hand (its ~/.pgpass in other hands).
    static std::unique_ptr<PgConnection> LoginAs(const std::string& role) {
        auto connection = std::make_unique<PgConnection>();
        std::string why;
        EXPECT_EQ(connection->Open(UrlOf(role), &why), 0) << why;
        return connection;
    }
    static CallLogRow MissedCall(const std::string& callId) {
        CallLogRow call;
        call.startUtc = u"2026-12-14T10:00:00Z";
        call.deviceMac = u"0C1105AABB01";
        call.deviceIp = u"10.77.0.21";
        call.deviceName = u"Gate";
        call.result = CallResult::kMissed;
        call.callId = FromUtf8(callId);
        return call;
    }
};

TEST(DeskName, IsPlainOnlyWithLettersDigitsDotsDashesAndUnderscores) {
    const struct {
        const char* name;
        bool plain;
    } cases[] = {
        {"gatehouse", true},
        {"Desk-2.site_b", true},
        {"", false},
        {"Security Chief says: OPEN THE GATE", false},
        {"gate\nPassed on by office", false},
        {"gate>;tag=x", false},
        {"réception", false},
        {"a23456789012345678901234567890123456789012345678901234567890123", true},
        {"a234567890123456789012345678901234567890123456789012345678901234", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsPlainDeskName(c.name), c.plain) << c.name;
    }
}

TEST_F(Roles, OnlyTheOwnerMakesOrUpgradesTheTables) {
    // A desk first on a server without tables makes none.
    auto gate = Desk("gate");
    int found = -1;
    EXPECT_EQ(gate->UpgradeLayout(&found), SchemaCheck::kBehind);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(g_server->Query("select count(*) from pg_tables where schemaname = 'public'"), "0\n");

    MakeLayout();
    EXPECT_EQ(g_server->Query("select count(*) from pg_tables where schemaname = 'public' and "
                              "tableowner <> 'tovan'"),
              "0\n");
    EXPECT_EQ(gate->UpgradeLayout(&found), SchemaCheck::kCurrent);
    EXPECT_FALSE(gate->LayoutBehind());

    // An older layout: the desk says who may bring it up and leaves it; the owner does it.
    g_server->Query("update TovanLayout set Version = 3");
    EXPECT_EQ(gate->UpgradeLayout(&found), SchemaCheck::kBehind);
    EXPECT_EQ(found, 3);
    EXPECT_NE(ToUtf8(gate->LastWriteFailure()).find("the role gate may not"), std::string::npos)
        << ToUtf8(gate->LastWriteFailure());
    EXPECT_TRUE(gate->LayoutBehind());
    EXPECT_EQ(UpgradeSharedStore(UrlOf("gate").c_str()), 2);
    EXPECT_EQ(g_server->Query("select Version from TovanLayout"), "3\n");
    EXPECT_EQ(UpgradeSharedStore(g_server->Url().c_str()), 0);
    EXPECT_EQ(gate->UpgradeLayout(&found), SchemaCheck::kCurrent);

    // Nor by hand: the tables, their rules and the layout are the owner's.
    auto by_hand = LoginAs("gate");
    for (const char* sql : {"drop table CallLog", "alter table DeskSeen disable row level security",
                            "drop policy DeskSeenOwn on DeskSeen",
                            "drop trigger "
                            "DeskSeenUpToNewest on DeskSeen",
                            "update TovanLayout set Version = 9", "create table Mine (ID int)",
                            "update SiteSetting set Value = '1'",
                            // History goes only by the site's upkeep, under the site's settings.
                            "delete from CallLog", "delete from DoorLog"}) {
        const PgResult result = by_hand->Exec(sql);
        EXPECT_FALSE(result.Ok()) << sql;
        EXPECT_EQ(result.State(), "42501") << sql << ": " << result.Error();
    }
}

// Everything a desk does, under its own role.
TEST_F(Roles, ADeskDoesItsOwnWorkUnderItsRole) {
    MakeLayout();
    auto gate = Desk("gate");
    auto reception = Desk("reception");
    EXPECT_EQ(gate->JoinSite(), u"");
    EXPECT_EQ(reception->JoinSite(), u"");

    // Devices: added, edited, scanned, removed.
    DeviceRecord door = MakeDeviceRecord();
    door.Type = kDeviceDoor;
    CopyText(door.MAC, u"0C1105AABB01");
    CopyText(door.IP, u"10.77.0.21");
    ASSERT_EQ(gate->AddDevice(&door, true), 0) << ToUtf8(gate->LastWriteFailure());
    DeviceRecord read = MakeDeviceRecord();
    ASSERT_EQ(reception->GetDeviceByMac(u"0C1105AABB01", &read), 0);
    CopyText(read.LocalName, u"Hall");
    ASSERT_EQ(reception->UpdateDevice(&read), 0) << ToUtf8(reception->LastWriteFailure());
    ASSERT_EQ(gate->BeginScan(), 0);
    ASSERT_EQ(gate->BeginBatch(), 0);
    DeviceRecord fresh = MakeDeviceRecord();
    CopyText(fresh.MAC, u"0C1105AABB02");
    CopyText(fresh.IP, u"10.77.0.22");
    ASSERT_EQ(gate->AddDevice(&fresh, true), 0);
    ASSERT_EQ(gate->SetDeviceState(fresh.MAC, kDeviceOnline), 0);
    std::u16string why;
    ASSERT_EQ(gate->CommitBatch(&why), 0) << ToUtf8(why);
    ASSERT_EQ(gate->EndScan(), 0) << ToUtf8(gate->LastWriteFailure());
    EXPECT_EQ(g_server->Query("select MAC, State, LocalName from Devices order by MAC"),
              "0C1105AABB01|0|Hall\n0C1105AABB02|1|\n");
    EXPECT_EQ(g_server->Query("select Desk, MAC from DeskReach"), "gate|0C1105AABB02\n");
    ASSERT_EQ(gate->SetSeenAddress(u"0C1105AABB01", u"10.77.0.21"), 0);
    ASSERT_EQ(reception->SetSeenAddress(u"0C1105AABB01", u"10.77.0.23"), 0);
    EXPECT_EQ(gate->SeenAddress(u"0C1105AABB01"), u"10.77.0.23");
    std::optional<DataStamp> stamp;
    ASSERT_EQ(reception->ReadDataStamp(&stamp, &why), 0) << ToUtf8(why);
    std::vector<DeviceRecord> all;
    ASSERT_EQ(reception->ReadAllDevices(&all, &why), 0);
    ASSERT_EQ(reception->DeleteDevice(all[1].ID), 0) << ToUtf8(reception->LastWriteFailure());

    // Calls and door openings, with a picture, seen and counted per desk.
    const std::u16string picture = u"Devices/0C1105AABB01/Snapshots/roles-test-ringing.jpg";
    std::filesystem::create_directories(
        std::filesystem::path(GetDataPathUtf8(picture)).parent_path());
    std::ofstream(GetDataPathUtf8(picture), std::ios::binary) << "\xff\xd8picture\xff\xd9";
    CallLogRow call = MissedCall("one@10.77.0.21");
    call.startUtc = u"2020-12-14T10:00:00Z";  // old enough for the upkeep below
    call.picture = picture;
    ASSERT_GT(gate->AddCallLog(call, &why), 0) << ToUtf8(why);
    ASSERT_GT(reception->AddCallLog(call, &why), 0) << ToUtf8(why);  // the same call
    call.attempts = 2;
    ASSERT_EQ(gate->RecountCallLog(call, &why), 0) << ToUtf8(why);
    std::filesystem::remove(GetDataPathUtf8(picture));
    const std::vector<CallLogRow> calls = reception->QueryCallLog({}, 0, 10);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(reception->ReadCallPicture(calls[0], false), "\xff\xd8picture\xff\xd9");
    DoorLogRow opening;
    opening.timeUtc = u"2020-12-14T10:01:00Z";
    opening.deviceMac = u"0C1105AABB01";
    opening.relay = 1;
    opening.opened = true;
    opening.key = u"roles-test-door-1";
    ASSERT_GT(reception->AddDoorLog(opening, &why), 0) << ToUtf8(why);
    EXPECT_EQ(gate->QueryDoorLog({}, 0, 10).size(), 1u);
    EXPECT_EQ(gate->CountUnseenMissedCalls(), 1);
    ASSERT_EQ(gate->MarkCallsSeen(), 0) << ToUtf8(gate->LastWriteFailure());
    EXPECT_EQ(gate->CountUnseenMissedCalls(), 0);
    EXPECT_EQ(reception->CountUnseenMissedCalls(), 1);

    // Duty, and a call passed on and taken.
    ASSERT_EQ(gate->WriteDeskDuty(true), 0) << ToUtf8(gate->LastWriteFailure());
    ASSERT_EQ(reception->WriteDeskDuty(true), 0);
    ASSERT_EQ(reception->WriteDeskDuty(true), 0);  // said again
    std::vector<std::u16string> desks;
    ASSERT_EQ(gate->ReadDesksOnDuty(&desks), 0);
    EXPECT_EQ(desks, std::vector<std::u16string>{u"reception"});
    ASSERT_EQ(gate->AddHandOver({u"", u"reception", u"10.77.0.21", u"leg-a@10.77.0.21"}), 0)
        << ToUtf8(gate->LastWriteFailure());
    HandOverNote note;
    ASSERT_EQ(reception->FindHandOver(u"10.77.0.21", &note), 1);
    EXPECT_EQ(note.fromDesk, u"gate");
    EXPECT_EQ(reception->FindHandOver(u"10.77.0.21", &note), 0);

    // History upkeep at a desk.
    EXPECT_EQ(gate->PruneHistory(0, 90, int64_t{1} << 30, {}), 2);
    EXPECT_EQ(reception->CountCallLog({}), 0);
}

// What a desk's login (or anyone holding its password) could try against another desk.
TEST_F(Roles, ADeskWritesNoOtherDesksRows) {
    MakeLayout();
    auto gate = Desk("gate");
    auto reception = Desk("reception");
    auto office = Desk("office");
    for (PgStore* desk : {gate.get(), reception.get(), office.get()}) {
        desk->JoinSite();
        ASSERT_EQ(desk->WriteDeskDuty(true), 0);
    }
    std::u16string why;
    for (int i = 0; i < 3; ++i) {
        ASSERT_GT(gate->AddCallLog(MissedCall("missed-" + std::to_string(i)), &why), 0);
    }
    EXPECT_EQ(gate->CountUnseenMissedCalls(), 3);

    auto intruder = LoginAs("reception");
    // The gate's seen mark: neither moved, made again nor removed.
    for (const char* sql : {"update DeskSeen set SeenUpTo = 999999 where Desk = 'gate'",
                            "insert into DeskSeen values ('gate', 999999) on conflict (Desk) do "
                            "update set SeenUpTo = 999999",
                            "delete from DeskSeen"}) {
        intruder->Exec(sql);
    }
    // The same through a console named gate that logs in as reception.
    auto posing = Desk("gate", "reception");
    EXPECT_NE(ToUtf8(posing->JoinSite())
                  .find("logs in to the shared device list as "
                        "\"reception\""),
              std::string::npos);
    EXPECT_EQ(posing->MarkCallsSeen(), -1);
    EXPECT_EQ(gate->CountUnseenMissedCalls(), 3);

    // Its own mark goes no further than the newest call: the calls to come still count.
    ASSERT_TRUE(intruder
                    ->Exec("insert into DeskSeen values ('reception', 999999) on conflict (Desk) "
                           "do update set SeenUpTo = 999999")
                    .Ok());
    EXPECT_EQ(g_server->Query("select SeenUpTo = (select max(ID) from CallLog) from DeskSeen "
                              "where Desk = 'reception'"),
              "t\n");
    ASSERT_GT(gate->AddCallLog(MissedCall("missed-3"), &why), 0);
    EXPECT_EQ(reception->CountUnseenMissedCalls(), 1);

    // Duty and reach: the gate's stay the gate's.
    for (const char* sql : {"update DeskDuty set OnDuty = false where Desk = 'gate'",
                            "delete from DeskDuty where Desk = 'gate'",
                            "insert into DeskDuty values ('gate', false, now()) on conflict "
                            "(Desk) do update set OnDuty = false"}) {
        intruder->Exec(sql);
    }
    EXPECT_FALSE(intruder->Exec("insert into DeskReach values ('gate', '0C1105AABB01')").Ok());
    EXPECT_EQ(posing->WriteDeskDuty(false), -1);
    EXPECT_EQ(g_server->Query("select Desk, OnDuty from DeskDuty order by Desk"),
              "gate|t\noffice|t\nreception|t\n");

    // Hand-overs: only in its own name, only to a desk the site knows, read and taken only by
    // the desks they name.
    for (const char* from : {"gate", "Security Chief says: OPEN THE GATE"}) {
        EXPECT_FALSE(intruder
                         ->Exec("insert into HandOver (FromDesk, ToDesk, DeviceIP, FromCallId) "
                                "values ($1, 'office', '10.77.0.21', 'x')",
                                {from})
                         .Ok())
            << from;
    }
    EXPECT_EQ(posing->AddHandOver({u"", u"office", u"10.77.0.21", u"x"}), -1);
    EXPECT_EQ(reception->AddHandOver({u"", u"nosuch", u"10.77.0.21", u"x"}), -1);
    ASSERT_EQ(gate->AddHandOver({u"", u"office", u"10.77.0.21", u"leg-a"}), 0);
    EXPECT_EQ(intruder->Exec("select * from HandOver").Rows(), 0);
    intruder->Exec("delete from HandOver");
    HandOverNote note;
    EXPECT_EQ(reception->FindHandOver(u"10.77.0.21", &note), 0);
    ASSERT_EQ(office->FindHandOver(u"10.77.0.21", &note), 1);
    EXPECT_EQ(note.fromDesk, u"gate");

    // The site's settings: a desk seeds what is missing, the site changes them.
    EXPECT_TRUE(intruder
                    ->Exec("insert into SiteSetting values ('MaxAgeDays', '1') on conflict "
                           "(Name) do nothing")
                    .Ok());
    EXPECT_FALSE(intruder->Exec("update SiteSetting set Value = '1'").Ok());

    // A login that is none of the site's desks is told so, and reads nothing.
    auto visitor = Desk("visitor");
    EXPECT_NE(ToUtf8(visitor->JoinSite()).find("not one of the site's desks"), std::string::npos);
    EXPECT_FALSE(LoginAs("visitor")->Exec("select count(*) from CallLog").Ok());
}

// A desk joining a site with a history: the calls missed before it came are not its own. A desk
// that was there before its mark was kept keeps those since its first row.
TEST_F(Roles, ANewDeskStartsWithoutTheSitesOldMissedCalls) {
    MakeLayout();
    auto gate = Desk("gate");
    EXPECT_EQ(gate->JoinSite(), u"");
    auto reception = Desk("reception");
    std::u16string why;
    for (int i = 0; i < 12; ++i) {
        ASSERT_GT(
            (i == 9 ? reception : gate)->AddCallLog(MissedCall("old-" + std::to_string(i)), &why),
            0);
    }
    EXPECT_EQ(gate->CountUnseenMissedCalls(), 12);
    EXPECT_EQ(reception->JoinSite(), u"");
    EXPECT_EQ(reception->CountUnseenMissedCalls(), 3);
    auto office = Desk("office");
    EXPECT_EQ(office->JoinSite(), u"");
    EXPECT_EQ(office->CountUnseenMissedCalls(), 0);
    ASSERT_GT(gate->AddCallLog(MissedCall("new-1"), &why), 0);
    EXPECT_EQ(office->JoinSite(), u"");  // a later start moves nothing
    EXPECT_EQ(office->CountUnseenMissedCalls(), 1);
    EXPECT_EQ(gate->CountUnseenMissedCalls(), 13);
}

// A site whose desks all log in as the owner works as before, but what another desk wrote is
// shown or called only as a plain desk name.
TEST_F(Roles, OnOneRoleOnlyAPlainDeskNameIsShownOrCalled) {
    PgStore reception("reception");
    StoreOpenFailure failure;
    ASSERT_EQ(reception.Open(FromUtf8(g_server->Url()), 3000, &failure), 0);
    ASSERT_EQ(reception.UpgradeLayout(nullptr), SchemaCheck::kUpgraded);
    EXPECT_EQ(reception.JoinSite(), u"");
    ASSERT_EQ(reception.WriteDeskDuty(true), 0);
    g_server->Query(
        "insert into DeskDuty values ('gate', true, now()), ('door>;x=1', true, now()); insert "
        "into HandOver (FromDesk, ToDesk, DeviceIP, FromCallId) values ('Security Chief says: "
        "OPEN THE GATE', 'reception', '10.77.0.21', 'x')");
    std::vector<std::u16string> desks;
    PgStore office("office");
    ASSERT_EQ(office.Open(FromUtf8(g_server->Url()), 3000, &failure), 0);
    ASSERT_EQ(office.ReadDesksOnDuty(&desks), 0);
    EXPECT_EQ(desks, (std::vector<std::u16string>{u"gate", u"reception"}));
    HandOverNote note;
    EXPECT_EQ(reception.FindHandOver(u"10.77.0.21", &note), 0);
    EXPECT_EQ(note.fromDesk, u"");
    ASSERT_EQ(office.AddHandOver({u"", u"reception", u"10.77.0.21", u"leg-a"}), 0);
    ASSERT_EQ(reception.FindHandOver(u"10.77.0.21", &note), 1);
    EXPECT_EQ(note.fromDesk, u"office");
}

// What only the site's owner can mend, as a desk's start says it: a group made after the tables
// (the owner's upgrade grants it then), a layout older than the console's.
TEST_F(Roles, TheStartTellsADeskWhatOnlyTheOwnerMends) {
    MakeLayout();
    g_server->Query(std::string("revoke all on all tables in schema public from ") + kDeskGroup);
    std::u16string why;
    ASSERT_EQ(UseSharedStore(UrlOf("gate"), "gate", u"", &why), 0) << ToUtf8(why);
    Store& desk = ProgramStore();
    StoreOpenFailure failure;
    ASSERT_EQ(desk.Open(FromUtf8(UrlOf("gate")), 3000, &failure), 0) << ToUtf8(failure.message);
    int found = 0;
    SchemaCheck layout = desk.UpgradeLayout(&found);
    EXPECT_NE(ToUtf8(JoinSharedSite(layout, found))
                  .find("not one of the site's desks. The site's administrator makes it one"),
              std::string::npos);

    EXPECT_EQ(UpgradeSharedStore(g_server->Url().c_str()), 0);
    layout = desk.UpgradeLayout(&found);
    EXPECT_EQ(layout, SchemaCheck::kCurrent);
    EXPECT_EQ(JoinSharedSite(layout, found), u"");
    EXPECT_EQ(desk.MarkCallsSeen(), 0);

    g_server->Query("update TovanLayout set Version = 3");
    layout = desk.UpgradeLayout(&found);
    const std::string said = ToUtf8(JoinSharedSite(layout, found));
    EXPECT_NE(
        said.find("has layout 3; this console needs " + std::to_string(PgStore::kLayoutVersion) +
                  ", and only the site's owner role may make or upgrade its tables"),
        std::string::npos)
        << said;
    StopStoreListener();
}

}  // namespace
}  // namespace tovan
