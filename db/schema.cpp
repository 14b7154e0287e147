#include "schema.h"

#include "cpp_sqlite3.h"
#include "log.h"
#include "text.h"

namespace tovan {

int ColumnExists(CppSQLite3DB& db, const std::u16string& table, const std::u16string& column) {
    if (table.empty() || column.empty()) {
        return -1;
    }
    const SqlValue values[] = {table, column};
    CppSQLite3Query query = db.ExecuteQuery(
        u"select count(*) from sqlite_master  where tbl_name=? and sql like '%' || ? || '%';",
        values);
    return query.IsEof() ? 0 : query.FieldInt(0);
}

int ExecuteSql(CppSQLite3DB& db, const std::u16string& sql) {
    if (sql.empty()) {
        return -1;
    }
    try {
        db.ExecuteQuery(sql).Finalize();
    } catch (const CppSQLite3Exception& error) {
        LogInfo("Get error:%s", ToUtf8(error.Message()).c_str());
        return -1;
    }
    constexpr size_t kLoggedUnits = 300;
    LogInfo("%s:%s", "ExecuteSQL", ToUtf8(sql.substr(0, kLoggedUnits)).c_str());
    return 0;
}

namespace {

// The look-up index of MACs in upper case; older files lack it.
void AddMacIndex(CppSQLite3DB& db) {
    try {
        CppSQLite3Query query = db.ExecuteQuery(
            u"select count(*) from sqlite_master where type='index' and name='DevicesByUpperMac'");
        if (query.FieldInt(0) != 0) {
            return;
        }
    } catch (const CppSQLite3Exception& error) {
        LogError("%s: %s", "UpgradeSchema", ToUtf8(error.Message()).c_str());
        return;
    }
    ExecuteSql(db, u"CREATE INDEX DevicesByUpperMac ON Devices(upper(MAC));");
}

}  // namespace

void UpgradeSchema(CppSQLite3DB& db) {
    static constexpr const char16_t* kRelayColumns[] = {u"RelayA", u"RelayB", u"RelayC", u"RelayD",
                                                        u"RelayNum"};
    for (const char16_t* column : kRelayColumns) {
        int exists = 0;
        try {
            exists = ColumnExists(db, u"Devices", column);
        } catch (const CppSQLite3Exception& error) {
            // A busy or damaged file: leave the table as it is rather than guess.
            LogError("%s: %s", "UpgradeSchema", ToUtf8(error.Message()).c_str());
            return;
        }
        if (exists == 0) {
            ExecuteSql(db, u"ALTER TABLE Devices  ADD COLUMN `" + std::u16string(column) +
                               u"` CHAR(32) DEFAULT NULL;");
        }
    }
    AddMacIndex(db);
}

}  // namespace tovan
