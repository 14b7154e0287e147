/*
 * Tests how schema code brings a SQLite Devices file up to date, using the DatabaseFile fixture's
 * m_db connection plus its Run, Query and CreateDeployedTable helpers. Each test puts the file in
 * a chosen starting state, such as dropped indexes, duplicate MACs, a missing table or a set
 * user_version, then calls UpgradeSchema, UpgradeToCurrentSchema or CreateDatabaseFromSchema. It
 * checks the resulting sqlite_master text, row counts and return codes. Query returns each row
 * with its columns joined by '|' and a newline after it, so "2|0\n" is one row with two values.
 */
#include "schema.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "database_fixture.h"
#include "database_seed.h"
#include "history_store.h"
#include "schema_version.h"

namespace tovan {
namespace {

using Schema = DatabaseFile;

// Expected end of the upgraded Devices CREATE text, including the closing parenthesis, so a match
// shows all five columns were appended in this order as the last columns.
constexpr char kRelayColumnsSql[] =
    ", `RelayA` CHAR(32) DEFAULT NULL, `RelayB` CHAR(32) DEFAULT NULL, `RelayC` CHAR(32) DEFAULT "
    "NULL, `RelayD` CHAR(32) DEFAULT NULL, `RelayNum` CHAR(32) DEFAULT NULL)";

TEST_F(Schema, UpgradeAddsTheRelayColumnsInOrderOnceOnly) {
    CreateDeployedTable();
    // Dropping both MAC indexes first shows the upgrade recreates them; the row inserted now
    // predates the relay columns.
    Run("DROP INDEX DevicesOnePerMac; DROP INDEX DevicesByUpperMac;"
        "insert into Devices(Model) values('old');");
    UpgradeSchema(m_db);
    const std::string upgraded = Query("select sql from sqlite_master where name='Devices'");
    EXPECT_NE(upgraded.find(kRelayColumnsSql), std::string::npos) << upgraded;
    // Older rows read as no relay names and an empty mask.
    EXPECT_EQ(Query("select count(*) from Devices where RelayA is null and RelayNum is null"),
              "1\n");

    // Ordered by name; the unique index is partial, so rows of Type 3 are left out of the
    // uniqueness rule.
    EXPECT_EQ(Query("select sql from sqlite_master where type='index' order by name"),
              "CREATE INDEX DevicesByState ON Devices(State, ID)\n"
              "CREATE INDEX DevicesByUpperMac ON Devices(upper(MAC))\n"
              "CREATE UNIQUE INDEX DevicesOnePerMac ON Devices(upper(MAC)) WHERE Type <> 3\n");

    // A second run must change nothing: the table SQL stays identical and no index is added twice.
    UpgradeSchema(m_db);
    EXPECT_EQ(Query("select sql from sqlite_master where name='Devices'"), upgraded);
    EXPECT_EQ(Query("select count(*) from sqlite_master where type='index'"), "3\n");
}

TEST_F(Schema, EachMacHasOneRowUnlessTheFileHasTwoAlready) {
    // A file of the last version gets the unique index; cameras share their placeholder.
    CreateDeployedTable();
    Run("DROP INDEX DevicesOnePerMac;");
    UpgradeSchema(m_db);
    EXPECT_EQ(Query("select name from sqlite_master where type='index' order by name"),
              "DevicesByState\nDevicesByUpperMac\nDevicesOnePerMac\n");
    // Two Type 3 rows with the same MAC pass because the partial index skips them; the lowercase
    // MAC is stored as given.
    Run("insert into Devices(Type,MAC) values(0,'0c1105aabb01'),(3,'0C1106000000'),"
        "(3,'0C1106000000');");
    // The index is on upper(MAC), so this uppercase spelling collides with the lowercase Type 0
    // row.
    EXPECT_THROW(m_db.ExecuteQuery(u"insert into Devices(Type,MAC) values(1,'0C1105AABB01');"),
                 CppSQLite3Exception);

    // A file with two rows for one MAC keeps both, and its plain index.
    Run("DROP INDEX DevicesOnePerMac; insert into Devices(MAC) values('0C1105AABB01');");
    // Two non-Type-3 rows now share a MAC, so the unique index cannot be built; the upgrade keeps
    // both rows and only the plain index.
    UpgradeSchema(m_db);
    EXPECT_EQ(Query("select count(*) from Devices where upper(MAC)='0C1105AABB01'"), "2\n");
    EXPECT_EQ(Query("select name from sqlite_master where type='index' order by name"),
              "DevicesByState\nDevicesByUpperMac\n");
}

// ColumnExists gives -1 for an empty table or column name, 0 for a missing table or column, and 1
// for a case-insensitive match anywhere in the CREATE text.
TEST_F(Schema, ColumnLookUpMatchesAnywhereInTheDefinition) {
    CreateDeployedTable();
    EXPECT_EQ(ColumnExists(m_db, u"Devices", u"RelayA"), 0);
    EXPECT_EQ(ColumnExists(m_db, u"Devices", u"rtspurl"), 1);  // any letter case
    EXPECT_EQ(ColumnExists(m_db, u"Devices", u"Pass"), 1);     // inside another name too
    EXPECT_EQ(ColumnExists(m_db, u"", u"RelayA"), -1);
    EXPECT_EQ(ColumnExists(m_db, u"Devices", u""), -1);
    EXPECT_EQ(ColumnExists(m_db, u"Missing", u"ID"), 0);
}

TEST_F(Schema, WithoutTheTableTheUpgradeFailsQuietlyAndStartGoesOn) {
    // On an empty file the upgrade neither throws nor creates anything.
    EXPECT_NO_THROW(UpgradeSchema(m_db));
    EXPECT_EQ(Query("select count(*) from sqlite_master"), "0\n");
    // ExecuteSql returns -1 both for empty text and for SQL that SQLite rejects.
    EXPECT_EQ(ExecuteSql(m_db, u""), -1);
    EXPECT_EQ(ExecuteSql(m_db, u"ALTER TABLE Devices  ADD COLUMN `RelayA` CHAR(32);"), -1);
}

TEST_F(Schema, AFirstDatabaseIsTheDeployedOneAndAnExistingOneIsKept) {
    m_db.Close();
    // The fixture's file is removed so the creation starts from nothing.
    std::remove(m_path.c_str());
    std::string reason;
    ASSERT_EQ(CreateDatabaseFromSchema(m_path, &reason), 0) << reason;
    EXPECT_EQ(Query("pragma encoding"), "UTF-16le\n");
    EXPECT_EQ(Query("select type, name from sqlite_master order by name"),
              "table|Devices\nindex|DevicesByUpperMac\nindex|DevicesOnePerMac\n"
              "table|sqlite_sequence\n");

    Run("insert into Devices(MAC) values('0C1105AABB01');");
    // A second call on an existing file returns 0 and keeps its rows.
    ASSERT_EQ(CreateDatabaseFromSchema(m_path, &reason), 0);
    EXPECT_EQ(Query("select MAC from Devices"), "0C1105AABB01\n");

    // A folder that is not there: a failure with SQLite's reason and nothing left behind.
    const std::string missing = m_dir + "/absent/Tovan.db";
    EXPECT_EQ(CreateDatabaseFromSchema(missing, &reason), -1);
    EXPECT_FALSE(reason.empty());
    struct stat info {};
    // After a failure, no file is left at the ".partial" path.
    EXPECT_NE(stat((missing + ".partial").c_str(), &info), 0);
}

TEST_F(Schema, TheLayoutIsBroughtUpStepByStepAndANewerOneIsLeftAlone) {
    // A file no console has opened: step 1 makes every part, then the version says so.
    CreateDeployedTable();
    int found = -1;
    // found receives the user_version read before the upgrade; 0 means every step runs.
    EXPECT_EQ(UpgradeToCurrentSchema(m_db, &found), SchemaCheck::kUpgraded);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(ReadSchemaVersion(m_db), kSchemaVersion);
    const std::string tables = Query(
        "select name from sqlite_master where type='table' and name in "
        "('CallLog','DoorLog','DeviceSeenAddress') order by name");
    EXPECT_EQ(tables, "CallLog\nDeviceSeenAddress\nDoorLog\n");
    // Without the out-parameter the call still reports kCurrent once the version matches.
    EXPECT_EQ(UpgradeToCurrentSchema(m_db), SchemaCheck::kCurrent);

    // A newer console's file: nothing is changed in it.
    Run("PRAGMA user_version = 99; drop table DoorLog;");
    // A version above kSchemaVersion is reported as kNewer; the dropped DoorLog shows no step ran.
    EXPECT_EQ(UpgradeToCurrentSchema(m_db, &found), SchemaCheck::kNewer);
    EXPECT_EQ(found, 99);
    EXPECT_EQ(Query("select count(*) from sqlite_master where name='DoorLog'"), "0\n");
    EXPECT_EQ(ReadSchemaVersion(m_db), 99);
}

TEST_F(Schema, ALayoutOneFileGetsTheCallIdsAndKeepsItsCalls) {
    CreateDeployedTable();
    UpgradeSchema(m_db);
    Run("create table CallLog (ID INTEGER PRIMARY KEY AUTOINCREMENT, StartUtc CHAR(20) NOT NULL, "
        "DeviceMAC CHAR(20), DeviceIP CHAR(16), DeviceName CHAR(64), Direction CHAR(3) NOT NULL, "
        "Result CHAR(8) NOT NULL, Reason CHAR(64), RingSeconds INTEGER DEFAULT 0, TalkSeconds "
        "INTEGER DEFAULT 0, Picture CHAR(256), AnswerPicture CHAR(256), PictureBytes INTEGER "
        "DEFAULT 0, Seen INTEGER DEFAULT 0, Attempts INTEGER DEFAULT 1);"
        "insert into CallLog(StartUtc, Direction, Result) values('a','in','missed'),"
        "('b','in','answered');"
        "PRAGMA user_version = 1;");
    // Builds the history parts, then the next line removes CallId and its index to match a
    // version-1 file.
    UpgradeHistorySchema(m_db);  // as the layout-1 console left it, but for the Call-IDs
    Run("drop index CallLogByCallId; alter table CallLog drop column CallId;");
    int found = -1;
    EXPECT_EQ(UpgradeToCurrentSchema(m_db, &found), SchemaCheck::kUpgraded);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(ReadSchemaVersion(m_db), kSchemaVersion);
    // The new CallId column is NULL for both older calls, so count(CallId) is 0 while both rows
    // remain.
    EXPECT_EQ(Query("select count(*), count(CallId) from CallLog"), "2|0\n");
    EXPECT_EQ(Query("select count(*) from sqlite_master where name='CallLogByCallId'"), "1\n");
}

TEST_F(Schema, AStepNotFinishedLeavesTheVersionForTheNextStart) {
    // No Devices table: the step cannot make its parts, and the file keeps version 0.
    EXPECT_EQ(UpgradeToCurrentSchema(m_db), SchemaCheck::kFailed);
    // The version is written only after a step succeeds, so this failure leaves 0 for the next
    // start to retry.
    EXPECT_EQ(ReadSchemaVersion(m_db), 0);
}

}  // namespace
}  // namespace tovan
