#include "schema.h"

#include "cpp_sqlite3.h"
#include "device_changes.h"
#include "device_keywords.h"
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

int CountSchemaNames(CppSQLite3DB& db, const char16_t* type, const char16_t* name) {
    const SqlValue values[] = {std::u16string_view(type), std::u16string_view(name)};
    CppSQLite3Query query =
        db.ExecuteQuery(u"select count(*) from sqlite_master where type=? and name=?", values);
    return query.IsEof() ? 0 : query.FieldInt(0);
}

void UpgradeSchemaPart(CppSQLite3DB& db, const SchemaPart& part) {
    try {
        if (CountSchemaNames(db, u"table", u"Devices") == 0) {
            return;
        }
        size_t present = 0;
        for (const std::u16string& table : part.tables) {
            present += CountSchemaNames(db, u"table", table.c_str()) != 0 ? 1 : 0;
        }
        for (const std::u16string& trigger : part.triggers) {
            present += CountSchemaNames(db, u"trigger", trigger.c_str()) != 0 ? 1 : 0;
        }
        if (present == part.tables.size() + part.triggers.size()) {
            return;
        }
    } catch (const CppSQLite3Exception& error) {
        LogError("%s: %s", part.name, ToUtf8(error.Message()).c_str());
        return;
    }
    if (ExecuteSql(db, u"BEGIN;") != 0) {
        return;
    }
    for (const std::u16string& statement : part.statements) {
        if (ExecuteSql(db, statement) != 0) {
            ExecuteSql(db, u"ROLLBACK;");
            LogError("%s: %s", part.name, part.without);
            return;
        }
    }
    if (ExecuteSql(db, u"COMMIT;") != 0) {
        ExecuteSql(db, u"ROLLBACK;");
    }
}

namespace {

// An index older files lack, made where missing; false when it is not there after.
bool AddIndex(CppSQLite3DB& db, const char16_t* name, const std::u16string& definition,
              bool unique = false) {
    try {
        const SqlValue values[] = {std::u16string_view(name)};
        CppSQLite3Query query = db.ExecuteQuery(
            u"select count(*) from sqlite_master where type='index' and name=?", values);
        if (query.FieldInt(0) != 0) {
            return true;
        }
    } catch (const CppSQLite3Exception& error) {
        LogError("%s: %s", "UpgradeSchema", ToUtf8(error.Message()).c_str());
        return false;
    }
    return ExecuteSql(db, (unique ? u"CREATE UNIQUE INDEX " : u"CREATE INDEX ") +
                              std::u16string(name) + u" ON " + definition + u";") == 0;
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
    // MACs in upper case: one look-up per answer of a scan. One row per MAC (IP cameras aside,
    // which share the editor's placeholder) whatever happens to a look-up; a file that has two
    // rows for a MAC already keeps them, for the operator to decide which goes. State then ID:
    // the device list's online or offline page and its count, without reading the whole table.
    AddIndex(db, u"DevicesByUpperMac", u"Devices(upper(MAC))");
    if (!AddIndex(db, u"DevicesOnePerMac", u"Devices(upper(MAC)) WHERE Type <> 3", true)) {
        LogError("%s: some devices share a MAC; each MAC should have one row.", "UpgradeSchema");
    }
    AddIndex(db, u"DevicesByState", u"Devices(State, ID)");
    UpgradeDeviceKeywords(db);
    UpgradeDeviceChanges(db);
}

void AddDeviceExtensions(CppSQLite3DB& db) {
    if (ColumnExists(db, u"Devices", u"Extension") == 0) {
        ExecuteSql(db, u"ALTER TABLE Devices ADD COLUMN Extension CHAR(12) DEFAULT '';");
    }
}

bool HasDeviceExtensions(CppSQLite3DB& db) {
    return ColumnExists(db, u"Devices", u"Extension") > 0;
}

}  // namespace tovan
