/*
 * Checks that each device write shape yields exactly the SQL text and log line the console has
 * always used, binds the right number of values and never puts a password into a log line. It then
 * checks that `kDeviceColumns` matches, by order, name and integer kind, the Devices table built
 * from the deployed schema, upgraded and given the device extensions.
 */
#include "device_columns.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "database_fixture.h"
#include "helpers.h"
#include "text.h"

namespace tovan {
namespace {

// The texts as the console has always sent and logged them.
constexpr char16_t kInsertSql[] =
    u"insert into Devices(Type,State,Model,MAC,IP,Firmware,LocalName,IsShowView,RTSPUser,"
    u"RTSPPassword,UnlockUser,UnlockPassword,WebUser,WebPassword,RTSPUrl,SupportCall, RelayA, "
    u"RelayB, RelayC, RelayD, RelayNum, Extension) "
    u"values(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,"
    u"?)";
// Twenty-one set columns plus the ID in the where clause make 22 bound values, the same count as
// the insert's 22 columns.
constexpr char16_t kUpdateSql[] =
    u"update Devices set Type=?, Model=?,MAC=?,IP=?,Firmware=?,LocalName=?,IsShowView=?, "
    u"RTSPUser=?,RTSPPassword=?,UnlockUser=?,UnlockPassword=?,WebUser=?,WebPassword=?,"
    u"RTSPUrl=?,SupportCall=?,RelayA=?,RelayB=?,RelayC=?,RelayD=?, RelayNum=?,Extension=? "
    u"where ID=?";
// Fourteen set columns plus the MAC key give the 15 values expected below.
constexpr char16_t kUpdateByMacSql[] =
    u"update Devices set Type=?, Model=?, IP=?, LocalName=?, Firmware=?,IsShowView=?,"
    u"RTSPUser=?,RTSPPassword=?,UnlockUser=?,UnlockPassword=?,WebUser=?,WebPassword=?,"
    u"RTSPUrl=?,SupportCall=? where Mac=?";
// The three password columns appear only as '***'.
constexpr char kUpdateByMacLog[] =
    "update Devices set Type=1, Model='mo', IP='ip', LocalName='it's', Firmware='fw',"
    "IsShowView=11,RTSPUser='ru',RTSPPassword='***',UnlockUser='uu',UnlockPassword='***',"
    "WebUser='wu',WebPassword='***',RTSPUrl='rl',SupportCall=21 where Mac='ma'";
// Five set columns plus the upper-cased MAC give 6 values, so the case below passes its key
// already as "MA".
constexpr char16_t kUpdateScannedSql[] =
    u"update Devices set Type=?, Model=?, IP=?,Firmware=?,Extension=? where upper(Mac)=?";
constexpr char kUpdateScannedLog[] =
    "update Devices set Type=1, Model='mo', IP='ip',Firmware='fw',Extension='101' where "
    "upper(Mac)='MA'";

TEST(DeviceWrites, TextsAndLogLinesAreTheOnesTheConsoleHasAlwaysSent) {
    DeviceRecord record = MakeDeviceRecord();
    record.Type = 1;
    record.IsShowView = 11;
    record.SupportCall = 21;
    record.RelayNum = 26;
    // Each password text contains "pw", which is what the final check searches every log line for.
    const std::pair<char16_t*, const char16_t*> texts[] = {
        {record.Model, u"mo"},
        {record.IP, u"ip"},
        {record.MAC, u"ma"},
        {record.LocalName, u"it's"},
        {record.Firmware, u"fw"},
        {record.RTSPUser, u"ru"},
        {record.RTSPPassword, u"pw1"},
        {record.UnlockUser, u"uu"},
        {record.UnlockPassword, u"pw2"},
        {record.WebUser, u"wu"},
        {record.WebPassword, u"pw3"},
        {record.RTSPUrl, u"rl"},
        {record.Extension, u"101"},
    };
    for (const auto& [field, text] : texts) {
        // A non-zero result means the text was not copied, so the cases below would run on wrong
        // field values.
        ASSERT_EQ(CopyText(field, text, 12), 0);
    }
    const struct {
        const DeviceWriteShape& shape;
        std::optional<SqlValue> key;
        const char16_t* sql;
        // The insert case has no key, and the update by ID takes the integer 7.
        const char* log;  // null: the console does not log this write
        size_t values;
    } cases[] = {
        {kAddDevice, std::nullopt, kInsertSql, nullptr, 22},
        {kUpdateDevice, 7, kUpdateSql, nullptr, 22},
        {kUpdateDeviceByMac, u"ma", kUpdateByMacSql, kUpdateByMacLog, 15},
        {kUpdateScannedDevice, u"MA", kUpdateScannedSql, kUpdateScannedLog, 6},
    };
    for (const auto& c : cases) {
        const DeviceWrite write(c.shape, record, c.key);
        EXPECT_EQ(write.Sql(), c.sql);
        EXPECT_EQ(write.Values().size(), c.values) << ToUtf8(c.sql);
        const std::string log = write.LogLine();
        // Writes without a logged line still reach the password check below.
        if (c.log != nullptr) {
            EXPECT_EQ(log, c.log);
        }
        EXPECT_EQ(log.find("pw"), std::string::npos) << log;
    }
}

using DeviceColumns = DatabaseFile;

TEST_F(DeviceColumns, FollowTheUpgradedTableColumnForColumn) {
    CreateDeployedTable();
    UpgradeSchema(m_db);
    AddDeviceExtensions(m_db);
    std::string names;
    for (const DeviceColumn& column : kDeviceColumns) {
        names += ToUtf8(column.name) + (column.kind == ColumnKind::kInteger ? " INTEGER\n" : "\n");
    }
    // `select *` fills records by position, so the table must match the file column for column.
    EXPECT_EQ(Query("select name || case type when 'INTEGER' then ' INTEGER' else '' end from "
                    "pragma_table_info('Devices')"),
              names);
}

}  // namespace
}  // namespace tovan
