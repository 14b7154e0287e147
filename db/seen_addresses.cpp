/*
 * Keeps, for each device MAC, the last IP address the operator saw it at, in the DeviceSeenAddress
 * table. UpgradeSeenAddresses creates the table, SetSeenAddress writes a row and SeenAddress reads
 * one. Both key on the MAC in ASCII upper case, so "aa:bb" and "AA:BB" name the same row.
 */
#include "seen_addresses.h"

#include "cpp_sqlite3.h"
#include "log.h"
#include "schema.h"
#include "text.h"

namespace tovan {

void UpgradeSeenAddresses(CppSQLite3DB& db) {
    try {
        if (CountSchemaNames(db, u"table", u"DeviceSeenAddress") == 0) {
            // ExecuteSql logs its own failure and returns -1. Only failures raised by
            // CountSchemaNames reach the catch below.
            ExecuteSql(db,
                       u"CREATE TABLE DeviceSeenAddress (MAC CHAR(20) PRIMARY KEY NOT NULL, "
                       u"IP CHAR(16) NOT NULL);");
        }
    } catch (const CppSQLite3Exception& error) {
        LogError("%s: %s", "UpgradeSeenAddresses", ToUtf8(error.Message()).c_str());
    }
}

std::u16string SeenAddress(CppSQLite3DB& db, const std::u16string& mac) {
    const std::u16string key = AsciiUpper(mac);
    const SqlValue values[] = {std::u16string_view(key)};
    try {
        CppSQLite3Query query =
            db.ExecuteQuery(u"select IP from DeviceSeenAddress where MAC=?;", values);
        // No row and a NULL IP both give an empty string.
        const char16_t* ip = query.IsEof() ? nullptr : query.FieldText(0);
        return ip != nullptr ? std::u16string(ip) : std::u16string();
    } catch (const CppSQLite3Exception& error) {
        LogWarn("%s: %s", "SeenAddress", ToUtf8(error.Message()).c_str());
        return {};
    }
}

int SetSeenAddress(CppSQLite3DB& db, const std::u16string& mac, const std::u16string& ip) {
    const std::u16string key = AsciiUpper(mac);
    // An empty MAC is refused without touching the table.
    if (key.empty()) {
        return -1;
    }
    const SqlValue values[] = {std::u16string_view(key), std::u16string_view(ip)};
    try {
        // An upsert: a new MAC inserts a row, and a known one only has its IP replaced, so each
        // MAC holds one row.
        const int result = db.ExecuteStatement(
            u"insert into DeviceSeenAddress(MAC, IP) values(?,?) "
            u"on conflict(MAC) do update set IP=excluded.IP;",
            values);
        if (result == 0) {
            return 0;
        }
        // A nonzero result code is turned into a message through ForCode, so it is logged like a
        // raised failure.
        LogError("%s: %s", "SetSeenAddress",
                 ToUtf8(CppSQLite3Exception::ForCode(result).Message()).c_str());
    } catch (const CppSQLite3Exception& error) {
        LogError("%s: %s", "SetSeenAddress", ToUtf8(error.Message()).c_str());
    }
    return -1;
}

}  // namespace tovan
