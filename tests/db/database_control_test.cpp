/*
 * Exercises CDatabaseControl, the device store over the Devices table, against a real database
 * file that the Store fixture prepares. Each test writes through AddDevice, the update calls or
 * raw SQL, then checks the raw rows with Query and the records the store hands back. Listing,
 * counting and paging are checked for ID order, keyword and state filters, and agreement between
 * the keyword index and a plain scan across schema upgrades. Further tests cover a read-only
 * connection kept current from the DeviceChanges journal, MAC letter case, states, missing rows, a
 * dropped table and a busy writer.
 */
#include "database_control.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "database_fixture.h"
#include "device_keywords.h"
#include "helpers.h"
#include "text.h"

namespace tovan {
namespace {

// Fixture giving each test a Devices table in its current schema plus the helpers that build, add
// and list records; m_store is built over m_db when the fixture is constructed, before SetUp runs.
class Store : public DatabaseFile {
protected:
    // The order matters: the deployed table must exist before UpgradeSchema can bring it up to
    // date, and the device extensions are added to the upgraded file.
    void SetUp() override {
        DatabaseFile::SetUp();
        CreateDeployedTable();
        UpgradeSchema(m_db);
        AddDeviceExtensions(m_db);
    }

    // A minimal valid record: only type, IP, MAC, model and firmware are set, so every other text
    // stays as MakeDeviceRecord leaves it.
    static DeviceRecord Device(const char16_t* ip, const char16_t* mac,
                               int32_t type = kDeviceDoor) {
        DeviceRecord record = MakeDeviceRecord();
        record.Type = type;
        CopyText(record.IP, ip);
        CopyText(record.MAC, mac);
        CopyText(record.Model, u"DP-10");
        CopyText(record.Firmware, u"1.2.3");
        return record;
    }

    // Adds with the second argument true, which, as DefaultRelaysReplaceWhatTheRecordHolds shows,
    // replaces the record's relays with the defaults; IDs are handed out from 1 in call order.
    int Add(const char16_t* ip, const char16_t* mac, int32_t state = kDeviceOffline) {
        DeviceRecord record = Device(ip, mac);
        record.State = state;
        return m_store.AddDevice(&record, true);
    }

    // IDs of a listing, released at once.
    static std::vector<int32_t> Ids(DeviceRecord* list) {
        // An empty listing (nullptr) yields an empty vector; following next until nullptr assumes
        // the list ends with a null link.
        std::vector<int32_t> ids;
        for (const DeviceRecord* node = list; node != nullptr; node = node->next) {
            ids.push_back(node->ID);
        }
        CDatabaseControl::FreeDeviceList(list);
        return ids;
    }

    // Every test reads and writes through this one store; tests that need a second view build
    // their own CDatabaseControl or connection.
    CDatabaseControl m_store{m_db};
};

// Writes a text with a quote, percent signs, an underscore, a backslash, CJK, an umlaut and a
// character outside the BMP into ten fields, so quoting, LIKE wildcards and surrogate pairs must
// all survive the round trip.
TEST_F(Store, EveryTextRoundTripsWithQuotesAndPercentSigns) {
    DeviceRecord record = Device(u"10.0.0.5", u"A4B5C6D7E8F9");
    const char16_t* text = u"it's 100% %s _ \\ 門 Tür \U0001F6AA";
    for (char16_t* field : {record.LocalName, record.RTSPUser, record.RTSPPassword,
                            record.UnlockUser, record.UnlockPassword, record.WebUser,
                            record.WebPassword, record.RTSPUrl, record.RelayA, record.RelayD}) {
        // A zero result means the text fits the 32-unit limit given here.
        ASSERT_EQ(CopyText(field, text, 32), 0);
    }
    // The two relay flags combine into a mask that must read back as 5 and sit in the column as
    // the text 5.
    record.RelayNum = kRelayA | kRelayC;
    record.IsShowView = 1;
    record.SupportCall = 1;
    // With false, the relays and mask set above are kept rather than replaced by the defaults.
    ASSERT_EQ(m_store.AddDevice(&record, false), 0);

    DeviceRecord read = MakeDeviceRecord();
    ASSERT_EQ(m_store.GetDeviceById(1, &read), 0);
    EXPECT_EQ(read.ID, 1);
    EXPECT_EQ(std::u16string(read.LocalName), text);
    EXPECT_EQ(std::u16string(read.UnlockPassword), text);
    EXPECT_EQ(std::u16string(read.RTSPUrl), text);
    EXPECT_EQ(std::u16string(read.RelayD), text);
    EXPECT_EQ(read.RelayNum, 5);
    EXPECT_EQ(read.IsShowView, 1);
    EXPECT_EQ(Query("select RelayNum from Devices"), "5\n");

    // The name now holds both quote kinds, and the MAC is put in lower case so the exact-match
    // update below must find the row under that case.
    CopyText(read.LocalName, u"Gate's \"B\"");
    CopyText(read.MAC, u"a4b5c6d7e8f9");
    // UpdateDevice matches by ID and writes the lower-case MAC, so the mode-0 update that follows,
    // which compares MACs exactly, still finds the row.
    ASSERT_EQ(m_store.UpdateDevice(&read), 0);
    ASSERT_EQ(m_store.UpdateDeviceByMac(&read, 0), 0);
    ASSERT_EQ(m_store.UpdateDeviceByMac(&read, 1), 0);
    DeviceRecord again = MakeDeviceRecord();
    ASSERT_EQ(m_store.GetDeviceByIp(u"10.0.0.5", &again), 0);
    EXPECT_EQ(std::u16string(again.LocalName), u"Gate's \"B\"");
    EXPECT_EQ(std::u16string(again.MAC), u"a4b5c6d7e8f9");
}

// Every field set, each to a value of its own: "mo2" is the Model of Filled(2).
DeviceRecord Filled(int32_t n) {
    DeviceRecord r = MakeDeviceRecord();
    r.Type = n;
    r.State = n;
    r.IsShowView = 10 + n;
    r.SupportCall = 20 + n;
    r.RelayNum = static_cast<uint8_t>(n);
    const std::pair<char16_t*, const char16_t*> texts[] = {
        {r.Model, u"mo"},        {r.IP, u"ip"},          {r.MAC, u"ma"},
        {r.LocalName, u"ln"},    {r.Firmware, u"fw"},    {r.RTSPUser, u"ru"},
        {r.RTSPPassword, u"rp"}, {r.UnlockUser, u"uu"},  {r.UnlockPassword, u"up"},
        {r.WebUser, u"wu"},      {r.WebPassword, u"wp"}, {r.RTSPUrl, u"rl"},
        {r.RelayA, u"ra"},       {r.RelayB, u"rb"},      {r.RelayC, u"rc"},
        {r.RelayD, u"rd"},       {r.Extension, u"ex"},
    };
    for (const auto& [field, prefix] : texts) {
        CopyText(field, (std::u16string(prefix) + static_cast<char16_t>(u'0' + n)).c_str(), 12);
    }
    return r;
}

// The record as sqlite3 prints its row, in the table's column order.
std::string Row(const DeviceRecord& r) {
    std::string row =
        std::to_string(r.ID) + "|" + std::to_string(r.Type) + "|" + std::to_string(r.State);
    for (const char16_t* text : {r.Model, r.IP, r.MAC, r.LocalName, r.Firmware}) {
        row += "|" + ToUtf8(text);
    }
    row += "|" + std::to_string(r.IsShowView);
    for (const char16_t* text : {r.RTSPUser, r.RTSPPassword, r.UnlockUser, r.UnlockPassword,
                                 r.WebUser, r.WebPassword, r.RTSPUrl}) {
        row += "|" + ToUtf8(text);
    }
    row += "|" + std::to_string(r.SupportCall);
    for (const char16_t* text : {r.RelayA, r.RelayB, r.RelayC, r.RelayD}) {
        row += "|" + ToUtf8(text);
    }
    return row + "|" + std::to_string(r.RelayNum) + "|" + ToUtf8(r.Extension);
}

// Four writes over one row, each with a distinct Filled value, so every column in the expected row
// shows which write reached it and which left it alone.
TEST_F(Store, EachWriteStoresEveryValueInItsOwnColumnAndReadsItBack) {
    const struct {
        int (*write)(CDatabaseControl& store);
        const char* row;
    } steps[] = {
        {[](CDatabaseControl& store) {
             const DeviceRecord r = Filled(1);
             return store.AddDevice(&r, false);
         },
         "1|1|1|mo1|ip1|ma1|ln1|fw1|11|ru1|rp1|uu1|up1|wu1|wp1|rl1|21|ra1|rb1|rc1|rd1|1|ex1"},
        {[](CDatabaseControl& store) {  // all but the state
             DeviceRecord r = Filled(2);
             r.ID = 1;
             return store.UpdateDevice(&r);
         },
         "1|2|1|mo2|ip2|ma2|ln2|fw2|12|ru2|rp2|uu2|up2|wu2|wp2|rl2|22|ra2|rb2|rc2|rd2|2|ex2"},
        {[](CDatabaseControl& store) {  // neither the MAC, the relays nor the extension
             DeviceRecord r = Filled(3);
             CopyText(r.MAC, u"ma2");
             return store.UpdateDeviceByMac(&r, 0);
         },
         "1|3|1|mo3|ip3|ma2|ln3|fw3|13|ru3|rp3|uu3|up3|wu3|wp3|rl3|23|ra2|rb2|rc2|rd2|2|ex2"},
        {[](CDatabaseControl& store) {  // what a scan tells
             DeviceRecord r = Filled(4);
             CopyText(r.MAC, u"MA2");
             return store.UpdateDeviceByMac(&r, 1);
         },
         "1|4|1|mo4|ip4|ma2|ln3|fw4|13|ru3|rp3|uu3|up3|wu3|wp3|rl3|23|ra2|rb2|rc2|rd2|2|ex4"},
    };
    // Each step is checked both as the raw row and as the record GetDeviceById returns, so a
    // column written to the wrong place or read from the wrong place shows up either way.
    for (const auto& step : steps) {
        ASSERT_EQ(step.write(m_store), 0) << step.row;
        EXPECT_EQ(Query("select * from Devices"), std::string(step.row) + "\n");
        DeviceRecord read = MakeDeviceRecord();
        ASSERT_EQ(m_store.GetDeviceById(1, &read), 0);
        EXPECT_EQ(Row(read), step.row);
    }
}

// A RelayA name and mask 2 are given, but adding with true stores the default names and the mask
// as the hex digit f, which reads back as kAllRelays.
TEST_F(Store, DefaultRelaysReplaceWhatTheRecordHolds) {
    DeviceRecord record = Device(u"10.0.0.5", u"A4B5C6D7E8F9");
    CopyText(record.RelayA, u"Front");
    record.RelayNum = 2;
    ASSERT_EQ(m_store.AddDevice(&record, true), 0);
    EXPECT_EQ(Query("select RelayA, RelayB, RelayC, RelayD, RelayNum from Devices"),
              "RelayA|RelayB|RelayC|RelayD|f\n");
    DeviceRecord read = MakeDeviceRecord();
    ASSERT_EQ(m_store.GetDeviceById(1, &read), 0);
    EXPECT_EQ(read.RelayNum, kAllRelays);
}

// The mask column is read from its first character, and only lower-case hex counts: 'a3' gives 10
// from the a, while upper-case F, an empty text and NULL all give 0.
TEST_F(Store, StoredMaskReadsFromItsFirstLowerCaseHexDigit) {
    const struct {
        const char* stored;
        int mask;
    } cases[] = {{"'f'", 15}, {"'F'", 0}, {"'5'", 5}, {"'a3'", 10}, {"''", 0}, {"NULL", 0}};
    for (const auto& c : cases) {
        // Rows go in by raw SQL so that values the store would never write can be stored.
        Run("delete from Devices; insert into Devices(ID, RelayNum) values(1, " +
            std::string(c.stored) + ");");
        DeviceRecord read = MakeDeviceRecord();
        ASSERT_EQ(m_store.GetDeviceById(1, &read), 0);
        EXPECT_EQ(read.RelayNum, c.mask) << c.stored;
    }
}

// A text that does not fit its field together with its terminator reads back empty rather than cut
// short: 63 units fit LocalName and 64 do not, 11 fit Model and 12 do not.
TEST_F(Store, TextsTooLongForTheirFieldReadBackEmpty) {
    const std::u16string name63(63, u'n');
    Run("insert into Devices(ID, LocalName, Model, IP) values(1, '" + ToUtf8(name63) +
        "', 'ABCDEFGHIJKL', '192.168.100.100');");
    Run("insert into Devices(ID, LocalName, Model, IP) values(2, '" + ToUtf8(name63) +
        "x', 'ABCDEFGHIJK', '1.1.1.1');");
    DeviceRecord one = MakeDeviceRecord();
    ASSERT_EQ(m_store.GetDeviceById(1, &one), 0);
    EXPECT_EQ(std::u16string(one.LocalName), name63);
    EXPECT_EQ(std::u16string(one.Model), u"");  // 12 characters do not fit 12 units
    EXPECT_EQ(std::u16string(one.IP), u"192.168.100.100");
    DeviceRecord two = MakeDeviceRecord();
    ASSERT_EQ(m_store.GetDeviceById(2, &two), 0);
    EXPECT_EQ(std::u16string(two.LocalName), u"");
    EXPECT_EQ(std::u16string(two.Model), u"ABCDEFGHIJK");
}

// Adds 60 devices with distinct IPs and MACs, so their IDs run 1 to 60.
TEST_F(Store, ListingsRunInIdOrderWithBaseColumnsOnlyAndPage) {
    for (int i = 0; i < 60; ++i) {
        ASSERT_EQ(Add(FromUtf8("10.0.0." + std::to_string(i)).c_str(),
                      FromUtf8("A4B5C6D7E8" + std::to_string(10 + i)).c_str()),
                  0);
    }
    // Both zeros read every row; ListDevices takes the count first and the offset second, the
    // reverse of QueryDevicePage.
    DeviceRecord* all = m_store.ListDevices(0, 0, u"");
    int expected = 1;
    for (const DeviceRecord* node = all; node != nullptr; node = node->next, ++expected) {
        EXPECT_EQ(node->ID, expected);
        EXPECT_EQ(std::u16string(node->RelayA), u"");  // not carried in lists
        EXPECT_EQ(node->RelayNum, 0);
    }
    // Reaching 61 proves that all 60 rows came back, in ID order with no gaps.
    EXPECT_EQ(expected, 61);
    CDatabaseControl::FreeDeviceList(all);

    // Count 18 from offset 36 starts at the 37th ID; from offset 54 only 6 rows remain.
    const std::vector<int32_t> page = Ids(m_store.ListDevices(18, 36, u""));
    ASSERT_EQ(page.size(), 18u);
    EXPECT_EQ(page.front(), 37);
    EXPECT_EQ(Ids(m_store.ListDevices(18, 54, u"")).size(), 6u);
    EXPECT_EQ(m_store.CountDevices(u""), 60);
    // Freeing a null list must be accepted, as Ids relies on for empty listings.
    CDatabaseControl::FreeDeviceList(nullptr);
}

// Four devices: only a is online, b's firmware holds 10.1, and c and d differ only where c has an
// underscore.
TEST_F(Store, KeywordAndStateNarrowCountsAndListsAlike) {
    DeviceRecord a = Device(u"192.168.10.1", u"A4B5C6D7E8F9");
    DeviceRecord b = Device(u"172.16.0.2", u"001122334455");
    CopyText(b.Firmware, u"210.1.7");
    DeviceRecord c = Device(u"172.16.0.3", u"66778899AABB");
    CopyText(c.LocalName, u"Lobby_East");
    DeviceRecord d = Device(u"172.16.0.4", u"CCDDEEFF0011");
    CopyText(d.LocalName, u"LobbyXEast");
    a.State = kDeviceOnline;
    for (DeviceRecord* r : {&a, &b, &c, &d}) {
        ASSERT_EQ(m_store.AddDevice(r, true), 0);
    }
    const struct {
        const char16_t* keyword;
        int32_t state;  // 2: any
        std::vector<int32_t> ids;
    } cases[] = {
        {u"10.1", 2, {1, 2}},
        {u"a4b5", 2, {1}},           // letter case of ASCII ignored
        {u"Lobby_East", 2, {3, 4}},  // _ matches any one character
        {u"", 1, {1}},
        {u"", 0, {2, 3, 4}},
        {u"172.16", 0, {2, 3, 4}},
        {u"10.1", 1, {1}},
        {u"' OR 1=1 --", 2, {}},
        {u"%", 2, {1, 2, 3, 4}},
    };
    for (const auto& k : cases) {
        std::vector<int32_t> ids;
        int count = 0;
        // State 2 goes through the unfiltered calls, while 0 and 1 go through the ByState calls.
        if (k.state == 2) {
            ids = Ids(m_store.ListDevices(0, 0, k.keyword));
            count = m_store.CountDevices(k.keyword);
        } else {
            ids = Ids(m_store.ListDevicesByState(k.state, k.keyword));
            count = m_store.CountDevicesByState(k.state, k.keyword);
        }
        EXPECT_EQ(ids, k.ids) << ToUtf8(k.keyword) << " state " << k.state;
        EXPECT_EQ(count, static_cast<int>(k.ids.size())) << ToUtf8(k.keyword);
        // The list's page read: the same rows from an offset, and the same count.
        EXPECT_EQ(m_store.CountQueriedDevices(k.keyword, k.state), count) << ToUtf8(k.keyword);
        // QueryDevicePage takes offset then count: offset 1, count 2 must give the second and
        // third IDs of the full match, clipped to what exists, so {1, 2} gives {2} and an empty
        // match stays empty.
        const std::vector<int32_t> tail = Ids(m_store.QueryDevicePage(k.keyword, k.state, 1, 2));
        const std::vector<int32_t> expected(k.ids.begin() + std::min<size_t>(1, k.ids.size()),
                                            k.ids.begin() + std::min<size_t>(3, k.ids.size()));
        EXPECT_EQ(tail, expected) << ToUtf8(k.keyword) << " state " << k.state;
    }
    // A zero count or a negative offset yields no list at all instead of an empty page.
    EXPECT_EQ(m_store.QueryDevicePage(u"", 2, 0, 0), nullptr);
    EXPECT_EQ(m_store.QueryDevicePage(u"", 2, -1, 5), nullptr);
}

// What the device list and QueryDevices read for a keyword, in each state filter.
struct KeywordReading {
    std::vector<int> counts;
    std::vector<std::vector<int32_t>> lists;
};

// Builds rows with mixed case, non-ASCII letters, wildcard characters and a character outside the
// BMP, then checks that the keyword index gives the same counts and lists as a LIKE scan, before
// indexing, after it and after each way the schema can be rebuilt.
TEST_F(Store, TheKeywordIndexFindsExactlyWhatTheScanFinds) {
    const struct {
        const char16_t* ip;
        const char16_t* mac;
        const char16_t* name;
        int32_t state;
    } devices[] = {
        {u"192.168.10.1", u"A4B5C6D7E8F9", u"Front Gate", kDeviceOnline},
        {u"172.16.0.2", u"001122334455", u"Lobby_East", kDeviceOffline},
        {u"172.16.0.3", u"66778899aabb", u"LobbyXEast", kDeviceOffline},
        {u"10.0.0.4", u"CCDDEEFF0011", u"T\u00fcr Stra\u00dfe", kDeviceOnline},
        {u"10.0.0.5", u"CCDDEEFF0012", u"T\u00dcR \u212Aelvin", kDeviceOffline},  // Kelvin sign
        {u"10.0.0.6", u"CCDDEEFF0013", u"Gate \"B\" 100% \U0001F6AA one", kDeviceOnline},
        {u"10.0.0.7", u"CCDDEEFF0014", u"Old name", kDeviceOffline},
        {u"10.0.0.8", u"CCDDEEFF0015", u"Back gate", kDeviceOnline},
    };
    for (const auto& d : devices) {
        DeviceRecord record = Device(d.ip, d.mac);
        CopyText(record.LocalName, d.name);
        record.State = d.state;
        ASSERT_EQ(m_store.AddDevice(&record, true), 0);
    }
    // Indexes every row added so far; the edits that follow then leave the index behind.
    ASSERT_EQ(IndexPendingDeviceKeywords(m_db), 0);  // as the worker does after a batch
    // Changed and removed after the index had them.
    DeviceRecord renamed = MakeDeviceRecord();
    ASSERT_EQ(m_store.GetDeviceById(7, &renamed), 0);
    CopyText(renamed.LocalName, u"Side gate");
    ASSERT_EQ(m_store.UpdateDevice(&renamed), 0);
    ASSERT_EQ(m_store.DeleteDevice(8), 0);
    // Written past the store, so only the database's own triggers can mark the row for the index.
    Run("update Devices set Firmware='V2.0-beta' where ID=3;");  // another program's write
    // Added, changed and removed before the index had it: the index must not be told to forget
    // what it never held.
    Run("insert into Devices(IP,MAC,LocalName) values('10.0.0.9','CCDDEEFF0016','Gate 9');"
        "update Devices set LocalName='Door 9' where ID=9; delete from Devices where ID=9;");

    const struct {
        const char16_t* keyword;
        std::vector<int32_t> ids;  // in any state
    } cases[] = {
        {u"7", {1, 2, 3, 7}},  // too short for the index
        {u"a4", {1}},
        {u"FRONT gate", {1}},  // letter case of ASCII ignored
        {u"gate", {1, 6, 7}},
        {u"168.10", {1}},  // IP
        {u"d7e8F9", {1}},  // MAC
        {u"v2.0-B", {3}},  // firmware
        {u"lobby", {2, 3}},
        {u"Old n", {}},
        {u"Lobby_East", {2, 3}},  // _ matches any one character
        {u"172%0.3", {3}},
        {u"East%Lobby", {}},  // both runs, but not in this order
        {u"a_b", {1, 3}},
        {u"%", {1, 2, 3, 4, 5, 6, 7}},
        {u"\"B\"", {6}},
        {u"100%", {6}},
        {u"t\u00fcr", {4}},  // letters beyond ASCII compare as they are
        {u"T\u00dcR", {5}},
        {u"kelvin", {}},
        {u"\u212Aelvin", {5}},
        {u"\U0001F6AA o", {6}},
        {u"zzzz", {}},
        {u"' OR 1=1 --", {}},
    };
    // Reads every keyword in every state through both the paged and the full query, so one
    // snapshot can be compared whole against later ones.
    const auto read = [&] {
        std::vector<KeywordReading> readings;
        for (const auto& k : cases) {
            KeywordReading reading;
            for (const int32_t state : {0, 1, 2}) {  // offline, online, any
                reading.counts.push_back(m_store.CountQueriedDevices(k.keyword, state));
                reading.lists.push_back(Ids(m_store.QueryDevicePage(k.keyword, state, 1, 2)));
                int count = 0;
                reading.lists.push_back(Ids(m_store.QueryDevices(k.keyword, &count, state)));
                reading.counts.push_back(count);
            }
            readings.push_back(reading);
        }
        return readings;
    };
    // Three rows wait for the index; the search finds them all the same.
    ASSERT_EQ(Query("select ID from DeviceKeywordsPending"), "3\n7\n");
    const std::vector<KeywordReading> indexed = read();
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Checks only the full any-state list against the expected IDs; the other readings serve
        // as the reference that later snapshots must equal.
        EXPECT_EQ(indexed[i].lists[5], cases[i].ids) << ToUtf8(cases[i].keyword);
    }
    const auto expectAsIndexed = [&](const char* when) {
        const std::vector<KeywordReading> now = read();
        for (size_t i = 0; i < std::size(cases); ++i) {
            EXPECT_EQ(now[i].counts, indexed[i].counts) << when << ToUtf8(cases[i].keyword);
            EXPECT_EQ(now[i].lists, indexed[i].lists) << when << ToUtf8(cases[i].keyword);
        }
    };
    // Indexing the waiting rows must empty the pending table and change no result.
    ASSERT_EQ(IndexPendingDeviceKeywords(m_db), 0);
    EXPECT_EQ(Query("select count(*) from DeviceKeywordsPending"), "0\n");
    expectAsIndexed("indexed: ");
    // FTS5's integrity-check command run against the index after the catch-up.
    Run("insert into DeviceKeywords(DeviceKeywords) values('integrity-check');");
    const auto indexParts = [&] {
        return Query(
            "select name from sqlite_master where (type='trigger' and name like "
            "'DeviceKeywords%') or name in ('DeviceKeywords', 'DeviceKeywordsPending') order by "
            "name");
    };
    // Names of the full index set in sorted order: the virtual table, its pending table and the
    // trigger names that start with DeviceKeywords.
    const std::string allParts =
        "DeviceKeywords\nDeviceKeywordsAdd\nDeviceKeywordsChange\nDeviceKeywordsIndex\n"
        "DeviceKeywordsPending\nDeviceKeywordsRemove\n";
    ASSERT_EQ(indexParts(), allParts);

    // A file from before the index: every keyword read by LIKE alone, then the index made at
    // start from the rows there are.
    const char* const dropAll =
        "drop table DeviceKeywords; drop table DeviceKeywordsPending; drop trigger "
        "DeviceKeywordsAdd; drop trigger DeviceKeywordsRemove; drop trigger DeviceKeywordsChange;";
    // With the index tables and triggers gone, reads must fall back to LIKE and still give the
    // same results.
    Run(dropAll);
    expectAsIndexed("scanned: ");
    // Upgrading must rebuild the full set from the rows that are there.
    UpgradeSchema(m_db);
    ASSERT_EQ(indexParts(), allParts);
    expectAsIndexed("upgraded: ");

    // A file of the earlier index, whose triggers indexed each row as it was written.
    Run(dropAll);
    // An earlier layout: a contentless trigram index of lower-cased columns and one insert
    // trigger; the upgrade must replace it, not keep it.
    Run("create virtual table DeviceKeywords using fts5(LowerMAC, LowerIP, LowerFirmware, "
        "LowerLocalName, content='', columnsize=0, tokenize='trigram case_sensitive 1');"
        "create trigger DeviceKeywordsAdd after insert on Devices begin insert into "
        "DeviceKeywords(rowid, LowerMAC) values (new.ID, lower(new.MAC)); end;");
    UpgradeSchema(m_db);
    ASSERT_EQ(indexParts(), allParts);
    expectAsIndexed("made anew: ");

    // An index that lost a trigger may have missed changes: it is made again.
    Run("drop trigger DeviceKeywordsChange; update Devices set LocalName='Gate 2' where ID=2;");
    UpgradeSchema(m_db);
    ASSERT_EQ(indexParts(), allParts);
    // ID 2 is found by its new name, so the rebuild read the rows as they are now.
    EXPECT_EQ(Ids(m_store.ListDevices(0, 0, u"gate")), (std::vector<int32_t>{1, 2, 6, 7}));
    DeviceRecord back = MakeDeviceRecord();
    ASSERT_EQ(m_store.GetDeviceById(2, &back), 0);
    // Renaming back restores the rows the reference snapshot was read from, so every reading must
    // match it again.
    CopyText(back.LocalName, u"Lobby_East");
    ASSERT_EQ(m_store.UpdateDevice(&back), 0);
    expectAsIndexed("made again: ");
}

// Each step changes the rows in one way and then reads the gate matches twice, so cached matches
// must reflect the change at once and stay the same on an unchanged reread.
TEST_F(Store, TheListSeesEveryChangeAtItsNextRead) {
    const auto add = [&](const char16_t* name, int32_t state) {
        // Static, so MACs keep climbing between calls: the second added device gets the MAC ending
        // F1 used below.
        static int next = 0;  // one MAC per device
        DeviceRecord record =
            Device(u"10.0.0.1", FromUtf8("A4B5C6D7E8F" + std::to_string(next++)).c_str());
        CopyText(record.LocalName, name);
        record.State = state;
        return m_store.AddDevice(&record, true);
    };
    const struct {
        const char* what;
        std::function<void()> change;
        int32_t state;
        std::vector<int32_t> ids;  // matching "gate" in that state (2: any)
    } steps[] = {
        {"added", [&] { ASSERT_EQ(add(u"Front gate", kDeviceOffline), 0); }, 2, {1}},
        {"renamed by another program",
         [&] { Run("update Devices set LocalName='Front door' where ID=1;"); },
         2,
         {}},
        {"another added", [&] { ASSERT_EQ(add(u"Back gate", kDeviceOffline), 0); }, 2, {2}},
        {"added in a transaction still open",
         [&] {
             // The transaction is open on the store's own connection, so its reads see the
             // uncommitted row.
             ASSERT_EQ(m_db.ExecuteStatement(u"BEGIN"), 0);
             ASSERT_EQ(add(u"Side gate", kDeviceOffline), 0);
         },
         2,
         {2, 3}},
        {"rolled back", [&] { ASSERT_EQ(m_db.ExecuteStatement(u"ROLLBACK"), 0); }, 2, {2}},
        {"online ones, none yet", [] {}, kDeviceOnline, {}},
        {"reported online",
         [&] { ASSERT_EQ(m_store.SetDeviceState(u"A4B5C6D7E8F1", kDeviceOnline), 0); },
         kDeviceOnline,
         {2}},
        {"deleted", [&] { ASSERT_EQ(m_store.DeleteDevice(2), 0); }, kDeviceOnline, {}},
    };
    for (const auto& step : steps) {
        step.change();
        // The second read catches matches kept from the first read that an unchanged table should
        // not alter.
        for (int ask = 0; ask < 2; ++ask) {  // as refreshed, and once more unchanged
            EXPECT_EQ(m_store.CountQueriedDevices(u"gate", step.state),
                      static_cast<int>(step.ids.size()))
                << step.what;
            EXPECT_EQ(Ids(m_store.QueryDevicePage(u"gate", step.state, 0, 18)), step.ids)
                << step.what;
        }
    }
}

// The device list reads through a connection of its own that never writes: after each change its
// kept matches are brought up to date from the journal of changes, and must equal a fresh read.
TEST_F(Store, AReaderBringsItsMatchesUpToDateFromTheJournal) {
    // A second connection opened for reading only; every list below reads through it while m_store
    // writes through m_db.
    CppSQLite3DB reader;
    reader.OpenForReading(FromUtf8(m_path), 250);
    const char16_t* const keywords[] = {u"", u"gate", u"10.0.0", u"a4"};
    // One list per keyword and state, as each keeps the reading of its own question.
    std::vector<std::unique_ptr<CDatabaseControl>> lists;
    // Twelve stores, indexed as keyword times 3 plus state, each keeping its own reading of one
    // question.
    for (size_t i = 0; i < std::size(keywords) * 3; ++i) {
        lists.push_back(std::make_unique<CDatabaseControl>(reader));
    }
    for (int i = 0; i < 30; ++i) {
        DeviceRecord record = Device(FromUtf8("10.0.0." + std::to_string(i)).c_str(),
                                     FromUtf8("A4B5C6D7E8" + std::to_string(10 + i)).c_str());
        // Every third device, IDs 1, 4, 7 and on, is named Gate, so gate matches change with each
        // step.
        CopyText(record.LocalName, i % 3 == 0 ? u"Gate" : u"Door");
        ASSERT_EQ(m_store.AddDevice(&record, true), 0);
    }
    // Rows in DeviceChanges, the journal the readers catch up from.
    const auto journal = [&] { return Query("select count(*) from DeviceChanges"); };
    const struct {
        const char* what;
        std::function<void()> change;
    } steps[] = {
        {"nothing", [] {}},
        {"one online", [&] { ASSERT_EQ(m_store.SetDeviceState(u"A4B5C6D7E810", 1), 0); }},
        {"renamed to match", [&] { Run("update Devices set LocalName='Back gate' where ID=2;"); }},
        {"renamed away", [&] { Run("update Devices set LocalName='Hall' where ID=4;"); }},
        {"deleted", [&] { ASSERT_EQ(m_store.DeleteDevice(7), 0); }},
        {"added", [&] { ASSERT_EQ(Add(u"10.0.1.1", u"A4B5C6D7E899"), 0); }},
        {"renamed in a transaction",
         [&] {
             // Two updates committed together, one renaming the newly added ID 31 and one moving
             // ID 1's IP out of the 10.0.0 match.
             Run("begin; update Devices set LocalName='Gate 9' where ID=31; update Devices set "
                 "IP='10.9.9.9' where ID=1; commit;");
         }},
        {"all offline", [&] { ASSERT_EQ(m_store.ResetAllStates(), 0); }},
        {"journal pruned past the reading",
         [&] {
             // Leaves only the newest change, so a reader whose last read lies before it cannot
             // catch up from the journal and must read again.
             Run("delete from DeviceChanges where Seq < (select max(Seq) from DeviceChanges);");
         }},
        {"another table written",
         [&] { Run("create table Other(x); insert into Other values(1);"); }},
    };
    for (const auto& step : steps) {
        step.change();
        for (size_t k = 0; k < std::size(keywords); ++k) {
            for (const int32_t state : {0, 1, 2}) {
                const char16_t* keyword = keywords[k];
                CDatabaseControl& list = *lists[k * 3 + static_cast<size_t>(state)];
                // Built per check, so it has no kept matches and serves as the reference for the
                // kept list.
                CDatabaseControl fresh(reader);  // nothing kept: reads every match
                const int count = fresh.CountQueriedDevices(keyword, state);
                EXPECT_EQ(list.CountQueriedDevices(keyword, state), count)
                    << step.what << " " << ToUtf8(keyword) << " " << state;
                EXPECT_EQ(Ids(list.QueryDevicePage(keyword, state, 0, 40)),
                          Ids(fresh.QueryDevicePage(keyword, state, 0, 40)))
                    << step.what << " " << ToUtf8(keyword) << " " << state;
            }
        }
    }
    // The journal still holds at least the one change kept by the prune step.
    EXPECT_NE(journal(), "0\n");
}

// Two MACs that differ only in letter case and last digit, stored in opposite cases.
TEST_F(Store, MacLookUpsCompareInUpperCaseButTheFullUpdateExactly) {
    ASSERT_EQ(Add(u"10.0.0.1", u"A4B5C6D7E8F9"), 0);
    ASSERT_EQ(Add(u"10.0.0.2", u"a4b5c6d7e8ff"), 0);
    // MacExists finds a MAC in either case.
    EXPECT_EQ(m_store.MacExists(u"a4b5c6d7e8f9"), 1);
    EXPECT_EQ(m_store.MacExists(u"A4B5C6D7E8FF"), 1);
    EXPECT_EQ(m_store.MacExists(u"000000000000"), 0);

    // The update carries the upper-case form of a MAC stored in lower case.
    DeviceRecord update = Device(u"10.9.9.9", u"A4B5C6D7E8FF", kDeviceIndoor);
    ASSERT_EQ(m_store.UpdateDeviceByMac(&update, 0), 0);
    // Mode 0 compares exactly and finds nothing, so the row keeps its IP and still returns 0.
    EXPECT_EQ(Query("select IP from Devices where ID=2"), "10.0.0.2\n");  // case differs
    ASSERT_EQ(m_store.UpdateDeviceByMac(&update, 1), 0);
    // Mode 1 compares in upper case, finds the row and writes its IP and type.
    EXPECT_EQ(Query("select IP, Type from Devices where ID=2"), "10.9.9.9|1\n");
}

TEST_F(Store, StatesAreSetPerMacOrForEveryRow) {
    ASSERT_EQ(Add(u"10.0.0.1", u"A4B5C6D7E8F9"), 0);
    ASSERT_EQ(Add(u"10.0.0.2", u"001122334455"), 0);
    // The lower-case MAC still finds the upper-case row, and only that row changes.
    ASSERT_EQ(m_store.SetDeviceState(u"a4b5c6d7e8f9", kDeviceOnline), 0);
    EXPECT_EQ(Query("select State from Devices order by ID"), "1\n0\n");
    // An empty MAC sets the state of every row.
    ASSERT_EQ(m_store.SetDeviceState(u"", kDeviceOnline), 0);
    EXPECT_EQ(Query("select State from Devices order by ID"), "1\n1\n");
    ASSERT_EQ(m_store.ResetAllStates(), 0);
    EXPECT_EQ(Query("select State from Devices order by ID"), "0\n0\n");
}

// Operations on absent rows return 0 and change nothing; only null arguments fail with -1.
TEST_F(Store, MissingRowsAreNotFailures) {
    ASSERT_EQ(Add(u"10.0.0.1", u"A4B5C6D7E8F9"), 0);
    DeviceRecord record = MakeDeviceRecord();
    EXPECT_EQ(m_store.GetDeviceByIp(u"10.0.0.99", &record), 0);
    // A missed look-up by IP leaves the record as it was, ID still 0.
    EXPECT_EQ(record.ID, 0);
    record.ID = 77;
    EXPECT_EQ(m_store.GetDeviceById(5, &record), 0);
    // A missed look-up by ID leaves the caller's ID untouched.
    EXPECT_EQ(record.ID, 77);
    EXPECT_EQ(m_store.DeleteDevice(5), 0);
    // The record still holds ID 77, which no row has, so the update touches nothing and still
    // returns 0.
    EXPECT_EQ(m_store.UpdateDevice(&record), 0);
    EXPECT_EQ(m_store.DeleteDevice(1), 0);
    EXPECT_EQ(m_store.CountDevices(u""), 0);
    EXPECT_EQ(m_store.AddDevice(nullptr, true), -1);
    EXPECT_EQ(m_store.GetDeviceByIp(nullptr, &record), -1);
    EXPECT_EQ(m_store.UpdateDeviceByMac(nullptr, 1), -1);
}

// With no Devices table, writes and look-ups return -1, counts return 0 and lists return nullptr.
TEST_F(Store, WithoutTheTableEverythingFailsSafely) {
    Run("DROP TABLE Devices;");
    DeviceRecord record = Device(u"10.0.0.1", u"A4B5C6D7E8F9");
    EXPECT_EQ(m_store.AddDevice(&record, true), -1);
    EXPECT_EQ(m_store.CountDevices(u"x"), 0);
    EXPECT_EQ(m_store.ListDevices(0, 0, u""), nullptr);
    EXPECT_EQ(m_store.ListDevicesByState(1, u""), nullptr);
    EXPECT_EQ(m_store.MacExists(u"A4B5C6D7E8F9"), -1);  // not knowing is not "no"
    EXPECT_EQ(m_store.GetDeviceById(1, &record), -1);
    EXPECT_EQ(m_store.SetDeviceState(u"", 1), -1);
}

TEST_F(Store, AnotherWriterMakesWritesFailWithinTheTimeoutWhileReadsGoOn) {
    ASSERT_EQ(Add(u"10.0.0.1", u"A4B5C6D7E8F9"), 0);
    // Bounds how long the store's writes wait for the other connection's lock before giving up.
    m_db.SetBusyTimeout(300);
    CppSQLite3DB other;
    other.Open(FromUtf8(m_path));
    // An exclusive transaction on a second connection holds the write lock until COMMIT below.
    ASSERT_EQ(other.ExecuteStatement(u"BEGIN EXCLUSIVE"), 0);
    ASSERT_EQ(other.ExecuteStatement(u"update Devices set LocalName='uncommitted'"), 0);
    DeviceRecord record = Device(u"10.0.0.2", u"001122334455");
    // Both writes wait out the busy timeout and then fail with -1.
    EXPECT_EQ(m_store.AddDevice(&record, true), -1);
    EXPECT_EQ(m_store.SetDeviceState(u"", kDeviceOnline), -1);
    // The write-ahead journal lets readers see the last commit meanwhile.
    EXPECT_EQ(m_store.CountDevices(u"10"), 1);
    DeviceRecord read = MakeDeviceRecord();
    EXPECT_EQ(m_store.GetDeviceById(1, &read), 0);
    // The reader sees the committed empty name, not the uncommitted one.
    EXPECT_EQ(std::u16string(read.LocalName), u"");
    ASSERT_EQ(other.ExecuteStatement(u"COMMIT"), 0);
    // Once the lock is released, the same add goes through.
    EXPECT_EQ(m_store.AddDevice(&record, true), 0);
    EXPECT_EQ(m_store.CountDevices(u""), 2);
    // Confirms the file runs in WAL mode, on which the reads during the lock rely.
    EXPECT_EQ(Query("pragma journal_mode"), "wal\n");
}

// A table in the deployed layout, which lacks the relay columns, per the test's name.
TEST_F(Store, LookUpsFailOnATableWithoutRelayColumns) {
    Run("DROP TABLE Devices;");
    CreateDeployedTable();
    Run("insert into Devices(IP) values('10.0.0.1');");
    DeviceRecord record = MakeDeviceRecord();
    // Reading a full record needs the relay columns, so the look-up fails and leaves the record's
    // ID at 0.
    EXPECT_EQ(m_store.GetDeviceByIp(u"10.0.0.1", &record), -1);
    EXPECT_EQ(record.ID, 0);
    // Lists do not carry relays, so listing still works on the older table.
    EXPECT_EQ(Ids(m_store.ListDevices(0, 0, u"")), std::vector<int32_t>{1});
}

}  // namespace
}  // namespace tovan
