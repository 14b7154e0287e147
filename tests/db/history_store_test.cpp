// The call and door history in a real database file: the upgrade, rows as written and read,
// filters and paging, the missed-call badge's count, pruning by age and by size, and rows that
// wait while the store cannot be written.
#include "history_store.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "database_fixture.h"
#include "history_backlog.h"

namespace tovan {
namespace {

using History = DatabaseFile;

constexpr int64_t kDay = 86400;
constexpr int64_t kNow = 1796947200;  // 2026-12-11T00:00:00Z

CallLogRow Call(int64_t at, std::u16string mac, CallResult result, int bytes = 0) {
    CallLogRow row;
    row.startUtc = UtcText(at);
    row.deviceMac = std::move(mac);
    row.deviceIp = u"10.77.0.2";
    row.deviceName = u"Gate";
    row.result = result;
    if (bytes > 0) {
        row.picture = u"Devices/" + row.deviceMac + u"/Snapshots/" + row.startUtc + u".jpg";
        row.pictureBytes = bytes;
    }
    return row;
}

TEST_F(History, UpgradeAddsTheTablesOnceAndKeepsTheDevices) {
    CreateDeployedTable();
    UpgradeHistorySchema(m_db);
    const std::string tables =
        Query("select type, name from sqlite_master where name like '%Log%' order by name");
    EXPECT_EQ(tables,
              "table|CallLog\nindex|CallLogByCallId\nindex|CallLogByDevice\nindex|CallLogByTime\n"
              "index|CallLogUnseenMissed\n"
              "table|DoorLog\n"
              "index|DoorLogByDevice\nindex|DoorLogByRowKey\nindex|DoorLogByTime\n");
    ASSERT_GT(AddCallLog(m_db, Call(kNow, u"0C1105AABB01", CallResult::kMissed)), 0);
    UpgradeHistorySchema(m_db);
    EXPECT_EQ(Query("select type, name from sqlite_master where name like '%Log%' order by name"),
              tables);
    EXPECT_EQ(Query("select count(*) from CallLog"), "1\n");
    EXPECT_EQ(Query("select count(*) from Devices"), "0\n");

    // A call log from before refused calls were counted gets the count, each old row one call.
    m_db.ExecuteStatement(u"drop table CallLog;");
    m_db.ExecuteStatement(
        u"CREATE TABLE CallLog (ID INTEGER PRIMARY KEY AUTOINCREMENT, StartUtc CHAR(20) NOT NULL, "
        u"DeviceMAC CHAR(20), DeviceIP CHAR(16), DeviceName CHAR(64), Direction CHAR(3) NOT NULL, "
        u"Result CHAR(8) NOT NULL, Reason CHAR(64), RingSeconds INTEGER DEFAULT 0, TalkSeconds "
        u"INTEGER DEFAULT 0, Picture CHAR(256), AnswerPicture CHAR(256), PictureBytes INTEGER "
        u"DEFAULT 0, Seen INTEGER DEFAULT 0);");
    m_db.ExecuteStatement(
        u"insert into CallLog(StartUtc, Direction, Result) values('x','in','missed')");
    UpgradeHistorySchema(m_db);
    EXPECT_EQ(Query("select Attempts from CallLog"), "1\n");
    CallLogRow refused = Call(kNow, u"0C1105AABB01", CallResult::kMissed);
    ASSERT_GT(AddCallLog(m_db, refused), 0);
    refused.attempts = 7;
    EXPECT_EQ(RecountCallLog(m_db, refused), 0);
    EXPECT_EQ(Query("select Attempts from CallLog order by ID"), "1\n7\n");
}

// One row per call: the Call-ID is the row's key, so a row written again (a write retried after
// a fault, the same call from another desk) keeps the row it has; calls of unknown Call-ID
// (older rows) never collide.
TEST_F(History, ACallIsOneRowByItsCallId) {
    UpgradeHistorySchema(m_db);
    CallLogRow call = Call(kNow, u"0C1105AABB01", CallResult::kAnswered);
    call.callId = u"a84b4c76e66710@10.77.0.2";
    const int first = AddCallLog(m_db, call);
    ASSERT_GT(first, 0);
    ASSERT_GT(AddCallLog(m_db, Call(kNow + 1, u"0C1105AABB01", CallResult::kMissed)), first);
    call.result = CallResult::kMissed;  // the same call again, however it reads
    EXPECT_EQ(AddCallLog(m_db, call), first);
    ASSERT_GT(AddCallLog(m_db, Call(kNow + 2, u"0C1105AABB01", CallResult::kMissed)), first);
    EXPECT_EQ(Query("select count(*), count(CallId) from CallLog"), "3|1\n");
    const std::vector<CallLogRow> rows = QueryCallLog(m_db, {}, 0, 10);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2].callId, call.callId);
    EXPECT_EQ(rows[2].result, CallResult::kAnswered);
    EXPECT_TRUE(rows[0].callId.empty());

    // A call that rang here and was answered at another desk gives way to that desk's row, and
    // never the other way round.
    CallLogRow elsewhere = Call(kNow + 3, u"0C1105AABB01", CallResult::kElsewhere);
    elsewhere.callId = u"forked@10.77.0.2";
    const int forked = AddCallLog(m_db, elsewhere);
    ASSERT_GT(forked, 0);
    CallLogRow taken = elsewhere;
    taken.result = CallResult::kAnswered;
    taken.talkSeconds = 12;
    EXPECT_EQ(AddCallLog(m_db, taken), forked);
    EXPECT_EQ(AddCallLog(m_db, elsewhere), forked);
    EXPECT_EQ(Query("select Result, TalkSeconds from CallLog where CallId='forked@10.77.0.2'"),
              "answered|12\n");
    EXPECT_EQ(CountUnseenMissedCalls(m_db), 2);  // the two missed calls above, not this one

    // Door rows alike by their key (rows kept while a shared server was away); keyless rows of a
    // desk's own file never collide.
    DoorLogRow door;
    door.timeUtc = UtcNow();
    door.relay = 1;
    door.key = u"5f0c9e";
    const int opened = AddDoorLog(m_db, door);
    ASSERT_GT(opened, 0);
    EXPECT_EQ(AddDoorLog(m_db, door), opened);
    door.key.clear();
    EXPECT_GT(AddDoorLog(m_db, door), opened);
    EXPECT_GT(AddDoorLog(m_db, door), opened + 1);
    EXPECT_EQ(Query("select count(*), count(RowKey) from DoorLog"), "3|1\n");
    EXPECT_EQ(QueryDoorLog(m_db, {}, 0, 10).back().key, u"5f0c9e");
}

TEST_F(History, EveryEndingReadsBackAsWritten) {
    UpgradeHistorySchema(m_db);
    struct Case {
        CallDirection direction;
        CallResult result;
        const char16_t* reason;
        int ring;
        int talk;
    };
    const Case cases[] = {
        {CallDirection::kIn, CallResult::kAnswered, u"The other party hangs up", 4, 61},
        {CallDirection::kIn, CallResult::kAnswered, u"No media", 2, 30},
        {CallDirection::kIn, CallResult::kMissed, u"Request Terminated", 5, 0},
        {CallDirection::kIn, CallResult::kMissed, u"Busy: another call is on", 0, 0},
        {CallDirection::kIn, CallResult::kRefused, u"", 3, 0},
        {CallDirection::kOut, CallResult::kAnswered, u"", 6, 12},
        {CallDirection::kOut, CallResult::kFailed, u"Busy Here", 1, 0},
        {CallDirection::kOut, CallResult::kFailed, u"Request Timeout", 32, 0},
    };
    int second = 0;
    for (const Case& c : cases) {
        CallLogRow row = Call(kNow + second++, u"0C1105AABB01", c.result);
        row.direction = c.direction;
        row.reason = c.reason;
        row.ringSeconds = c.ring;
        row.talkSeconds = c.talk;
        row.deviceName = u"Gate \"North\" 'B', 北门";
        ASSERT_GT(AddCallLog(m_db, row), 0);
    }
    const std::vector<CallLogRow> rows = QueryCallLog(m_db, {}, 0, 100);
    ASSERT_EQ(rows.size(), std::size(cases));
    for (size_t i = 0; i < rows.size(); ++i) {
        const Case& c = cases[std::size(cases) - 1 - i];  // newest first
        EXPECT_EQ(rows[i].direction, c.direction) << i;
        EXPECT_EQ(rows[i].result, c.result) << i;
        EXPECT_EQ(rows[i].reason, c.reason) << i;
        EXPECT_EQ(rows[i].ringSeconds, c.ring) << i;
        EXPECT_EQ(rows[i].talkSeconds, c.talk) << i;
        EXPECT_EQ(rows[i].deviceName, u"Gate \"North\" 'B', 北门") << i;
    }

    DoorLogRow door;
    door.timeUtc = UtcText(kNow);
    door.deviceMac = u"0C1105AABB01";
    door.relay = 2;
    door.relayName = u"Side gate";
    door.place = u"call window";
    door.httpStatus = 302;
    door.failure = u"HTTP 302";
    ASSERT_GT(AddDoorLog(m_db, door), 0);
    const std::vector<DoorLogRow> doors = QueryDoorLog(m_db, {}, 0, 10);
    ASSERT_EQ(doors.size(), 1u);
    EXPECT_FALSE(doors[0].opened);
    EXPECT_EQ(doors[0].relay, 2);
    EXPECT_EQ(doors[0].relayName, u"Side gate");
    EXPECT_EQ(doors[0].place, u"call window");
    EXPECT_EQ(doors[0].httpStatus, 302);
}

TEST_F(History, FiltersPagesAndTheUnseenMissedCount) {
    UpgradeHistorySchema(m_db);
    for (int i = 0; i < 30; ++i) {
        AddCallLog(m_db, Call(kNow - i * kDay, i % 2 == 0 ? u"AA" : u"BB",
                              i % 3 == 0 ? CallResult::kMissed : CallResult::kAnswered));
    }
    HistoryFilter filter;
    EXPECT_EQ(CountCallLog(m_db, filter), 30);
    const auto page = QueryCallLog(m_db, filter, 10, 10);
    ASSERT_EQ(page.size(), 10u);
    EXPECT_EQ(page.front().startUtc, UtcText(kNow - 10 * kDay));
    EXPECT_EQ(page.back().startUtc, UtcText(kNow - 19 * kDay));

    filter.missedOnly = true;
    EXPECT_EQ(CountCallLog(m_db, filter), 10);
    filter.deviceMac = u"AA";  // the missed calls of even days: 0, 6, 12, 18, 24
    EXPECT_EQ(CountCallLog(m_db, filter), 5);
    filter.fromUtc = UtcText(kNow - 12 * kDay);
    filter.toUtc = UtcText(kNow);  // before today's
    EXPECT_EQ(CountCallLog(m_db, filter), 2);
    // A value that looks like SQL is only a value.
    filter.deviceMac = u"AA' or '1'='1";
    EXPECT_EQ(CountCallLog(m_db, filter), 0);

    EXPECT_EQ(CountUnseenMissedCalls(m_db), 10);
    EXPECT_EQ(MarkCallsSeen(m_db), 0);
    EXPECT_EQ(CountUnseenMissedCalls(m_db), 0);
    AddCallLog(m_db, Call(kNow + 1, u"AA", CallResult::kMissed));
    EXPECT_EQ(CountUnseenMissedCalls(m_db), 1);
}

TEST_F(History, TheDeviceChoiceNamesEachDeviceAsItsNewestRowDoes) {
    UpgradeHistorySchema(m_db);
    CallLogRow renamed = Call(kNow - kDay, u"AA", CallResult::kMissed);
    renamed.deviceName = u"Old gate";
    AddCallLog(m_db, renamed);
    CallLogRow current = Call(kNow, u"AA", CallResult::kAnswered);
    current.deviceName = u"North gate";
    current.deviceIp = u"10.77.0.9";
    AddCallLog(m_db, current);
    CallLogRow unknown = Call(kNow, u"", CallResult::kMissed);  // a caller no device matched
    unknown.deviceName = u"101";
    AddCallLog(m_db, unknown);
    DoorLogRow door;
    door.timeUtc = UtcText(kNow - 2 * kDay);
    door.deviceMac = u"BB";
    door.deviceIp = u"10.77.0.3";
    door.deviceName = u"Back door";
    AddDoorLog(m_db, door);

    const std::vector<HistoryDevice> devices = ListHistoryDevices(m_db);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].mac, u"BB");
    EXPECT_EQ(devices[0].name, u"Back door");
    EXPECT_EQ(devices[1].mac, u"AA");
    EXPECT_EQ(devices[1].name, u"North gate");
    EXPECT_EQ(devices[1].ip, u"10.77.0.9");
}

TEST_F(History, PruningRemovesOldAndOversizedRowsWithTheirPicturesOnly) {
    UpgradeHistorySchema(m_db);
    AddCallLog(m_db, Call(kNow - 100 * kDay, u"AA", CallResult::kMissed, 100));  // too old
    AddCallLog(m_db, Call(kNow - 50 * kDay, u"AA", CallResult::kMissed, 400));   // too big
    AddCallLog(m_db, Call(kNow - 40 * kDay, u"BB", CallResult::kAnswered));      // no picture
    AddCallLog(m_db, Call(kNow - 30 * kDay, u"AA", CallResult::kMissed, 300));
    AddCallLog(m_db, Call(kNow - 1 * kDay, u"BB", CallResult::kMissed, 300));
    DoorLogRow oldDoor;
    oldDoor.timeUtc = UtcText(kNow - 91 * kDay);
    AddDoorLog(m_db, oldDoor);
    DoorLogRow newDoor;
    newDoor.timeUtc = UtcText(kNow - 89 * kDay);
    AddDoorLog(m_db, newDoor);

    std::set<std::u16string> removed;
    const int count = PruneHistory(m_db, kNow, 90, 700,
                                   [&](const std::u16string& picture) { removed.insert(picture); });
    EXPECT_EQ(count, 3);  // the old call and door, then the oldest picture over 700 bytes
    EXPECT_EQ(removed, (std::set<std::u16string>{
                           u"Devices/AA/Snapshots/" + UtcText(kNow - 100 * kDay) + u".jpg",
                           u"Devices/AA/Snapshots/" + UtcText(kNow - 50 * kDay) + u".jpg"}));
    std::vector<std::u16string> kept;
    for (const CallLogRow& row : QueryCallLog(m_db, {}, 0, 10)) {
        kept.push_back(row.startUtc);
    }
    EXPECT_EQ(kept, (std::vector<std::u16string>{UtcText(kNow - kDay), UtcText(kNow - 30 * kDay),
                                                 UtcText(kNow - 40 * kDay)}));
    EXPECT_EQ(CountDoorLog(m_db, {}), 1);
    EXPECT_EQ(PruneHistory(m_db, kNow, 90, 700, nullptr), 0);
}

// A store that refuses writes (as a full disk or a read-only folder does) loses no row: rows wait
// in order, the operator is told once, and they are written as soon as the store takes them,
// before any newer row. A file whose history tables could not be made at start gets them then.
TEST_F(History, RowsWaitForAStoreThatRefusesThemAndKeepTheirOrder) {
    std::vector<std::u16string> told;
    HistoryBacklog backlog([this]() -> Store& { return m_store; });
    backlog.SetNotice([&told](const std::u16string& text) { told.push_back(text); });

    // No history tables yet, as after a start on a read-only folder.
    EXPECT_FALSE(backlog.Add(Call(kNow, u"AA", CallResult::kAnswered)));
    EXPECT_EQ(backlog.Kept(), 1u);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find(u"no such table: CallLog"), std::u16string::npos);
    backlog.Retry();  // the tables can be made now
    EXPECT_EQ(backlog.Kept(), 0u);
    EXPECT_EQ(CountCallLog(m_db, {}), 1);

    Run("create trigger Full before insert on CallLog begin select raise(abort, 'database or "
        "disk is full'); end;");
    for (int i = 1; i <= 3; ++i) {
        EXPECT_FALSE(backlog.Add(Call(kNow + i, u"AA", CallResult::kMissed)));
    }
    DoorLogRow door;
    door.timeUtc = UtcText(kNow + 4);
    door.relay = 1;
    EXPECT_FALSE(backlog.Add(door)) << "a newer row waits behind the older ones";
    EXPECT_EQ(backlog.Kept(), 4u);
    backlog.Retry();
    EXPECT_EQ(backlog.Kept(), 4u);
    EXPECT_EQ(told.size(), 2u) << "once for each fault, not for each row";

    Run("drop trigger Full;");  // room again
    EXPECT_TRUE(backlog.Add(Call(kNow + 5, u"BB", CallResult::kAnswered)));
    EXPECT_EQ(backlog.Kept(), 0u);
    const std::vector<CallLogRow> rows = QueryCallLog(m_db, {}, 0, 10);
    ASSERT_EQ(rows.size(), 5u);
    // Written in the order they came: ids rise with the time each call began.
    for (size_t i = 1; i < rows.size(); ++i) {
        EXPECT_LT(rows[i].id, rows[i - 1].id);
        EXPECT_LT(rows[i].startUtc, rows[i - 1].startUtc);
    }
    EXPECT_EQ(CountDoorLog(m_db, {}), 1);
}

}  // namespace
}  // namespace tovan
