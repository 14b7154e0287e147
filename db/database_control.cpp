#include "database_control.h"

#include <vector>

#include "device_columns.h"
#include "helpers.h"
#include "log.h"
#include "text.h"

namespace tovan {

namespace {

// The keyword filter; the keyword fills all four places.
constexpr char16_t kKeywordFilter[] =
    u" ((MAC like '%' || ? || '%') OR (IP like '%' || ? || '%') OR (Firmware like '%' || ? || "
    u"'%') OR (LocalName like '%' || ? || '%'))";

std::u16string Upper(const char16_t* text) {
    std::u16string upper(text != nullptr ? text : u"");
    for (char16_t& c : upper) {
        if (c >= u'a' && c <= u'z') {
            c = static_cast<char16_t>(c - u'a' + u'A');
        }
    }
    return upper;
}

void AddKeyword(std::vector<SqlValue>& values, const std::u16string& keyword) {
    for (int i = 0; i < 4; ++i) {
        values.emplace_back(std::u16string_view(keyword));
    }
}

}  // namespace

CDatabaseControl* CDatabaseControl::GetInstance() {
    static CDatabaseControl* const instance = new CDatabaseControl(ProgramDatabase());
    return instance;
}

CDatabaseControl::CDatabaseControl(CppSQLite3DB& db) : m_db(db) {}

int CDatabaseControl::Write(std::u16string_view sql, SqlValues values) {
    try {
        return m_db.ExecuteStatement(sql, values) == 0 ? 0 : -1;
    } catch (const CppSQLite3Exception& error) {
        // A lost write is never silent. The statement's first word says which; no values.
        const std::u16string_view verb = sql.substr(0, sql.find(u' '));
        LogError("%s: %s failed: %s", "CDatabaseControl", ToUtf8(verb).c_str(),
                 ToUtf8(error.Message()).c_str());
        return -1;
    }
}

int CDatabaseControl::Count(std::u16string_view sql, SqlValues values) {
    try {
        CppSQLite3Query query = m_db.ExecuteQuery(sql, values);
        return query.IsEof() ? 0 : query.FieldInt(0);
    } catch (const CppSQLite3Exception&) {
        return 0;
    }
}

DeviceRecord* CDatabaseControl::List(std::u16string_view sql, SqlValues values) {
    DeviceRecord* first = nullptr;
    DeviceRecord* last = nullptr;
    try {
        CppSQLite3Query query = m_db.ExecuteQuery(sql, values);
        while (!query.IsEof()) {
            auto* node = new DeviceRecord();  // value-initialised: all zero
            ReadDeviceColumns(*node, query, kListedColumns);
            (last != nullptr ? last->next : first) = node;
            last = node;
            query.NextRow();
        }
    } catch (const CppSQLite3Exception&) {
        // Never half a list: the caller gets all rows or none.
        FreeDeviceList(first);
        return nullptr;
    }
    return first;
}

int CDatabaseControl::GetOne(std::u16string_view sql, SqlValues values, DeviceRecord* record,
                             bool firstRowOnly) {
    try {
        CppSQLite3Query query = m_db.ExecuteQuery(sql, values);
        while (!query.IsEof()) {
            // Filled whole before it reaches the caller's record, so a failure leaves it as it was.
            DeviceRecord row = *record;
            ReadDeviceColumns(row, query, kDeviceColumnCount);
            row.next = record->next;
            *record = row;
            if (firstRowOnly) {
                break;
            }
            query.NextRow();
        }
    } catch (const CppSQLite3Exception&) {
        return -1;
    }
    return 0;
}

int CDatabaseControl::AddDevice(const DeviceRecord* record, bool useDefaultRelays) {
    if (record == nullptr) {
        return -1;
    }
    DeviceRecord row = *record;
    if (useDefaultRelays) {
        CopyText(row.RelayA, u"RelayA");
        CopyText(row.RelayB, u"RelayB");
        CopyText(row.RelayC, u"RelayC");
        CopyText(row.RelayD, u"RelayD");
        row.RelayNum = kAllRelays;
    }
    const DeviceWrite write(kAddDevice, row);
    return Write(write.Sql(), write.Values());
}

int CDatabaseControl::GetDeviceById(int32_t id, DeviceRecord* record) {
    if (record == nullptr) {
        return -1;
    }
    const SqlValue values[] = {id};
    return GetOne(u"select * from Devices where ID=?", values, record, false);
}

int CDatabaseControl::GetDeviceByIp(const char16_t* ip, DeviceRecord* record) {
    if (ip == nullptr || record == nullptr) {
        return -1;
    }
    const SqlValue values[] = {std::u16string_view(ip)};
    return GetOne(u"select * from Devices where IP=?", values, record, true);
}

int CDatabaseControl::GetDeviceByMac(const char16_t* mac, DeviceRecord* record) {
    if (mac == nullptr || record == nullptr) {
        return -1;
    }
    const std::u16string upper = Upper(mac);
    const SqlValue values[] = {std::u16string_view(upper)};
    return GetOne(u"select * from Devices where upper(MAC)=?", values, record, true);
}

int CDatabaseControl::UpdateDevice(const DeviceRecord* record) {
    if (record == nullptr) {
        return -1;
    }
    const DeviceWrite write(kUpdateDevice, *record, record->ID);
    return Write(write.Sql(), write.Values());
}

int CDatabaseControl::UpdateDeviceByMac(const DeviceRecord* record, int32_t mode) {
    if (record == nullptr) {
        return -1;
    }
    const bool scanned = mode == 1;
    const std::u16string upperMac = Upper(record->MAC);
    const SqlValue key = scanned ? SqlValue(std::u16string_view(upperMac))
                                 : SqlValue(device_columns::FieldView(record->MAC));
    const DeviceWrite write(scanned ? kUpdateScannedDevice : kUpdateDeviceByMac, *record, key);
    // The line never carries the stream, door or web passwords.
    LogDebug("%s", write.LogLine().c_str());
    return Write(write.Sql(), write.Values());
}

int CDatabaseControl::MacExists(const char16_t* mac) {
    const std::u16string upper = Upper(mac);
    const SqlValue values[] = {std::u16string_view(upper)};
    try {
        CppSQLite3Query query =
            m_db.ExecuteQuery(u"select count(*) from Devices where upper(Mac)=?", values);
        return !query.IsEof() && query.FieldInt(0) != 0 ? 1 : 0;
    } catch (const CppSQLite3Exception& error) {
        // Not knowing is not "no": a caller that added on 0 would make a second row.
        LogError("%s: %s", "CDatabaseControl::MacExists", ToUtf8(error.Message()).c_str());
        return -1;
    }
}

int CDatabaseControl::CountDevices(const std::u16string& keyword) {
    if (keyword.empty()) {
        return Count(u"select count(*) from Devices", {});
    }
    std::vector<SqlValue> values;
    AddKeyword(values, keyword);
    return Count(std::u16string(u"select count(*) from Devices where") + kKeywordFilter, values);
}

int CDatabaseControl::CountDevicesByState(int32_t state, const std::u16string& keyword) {
    std::vector<SqlValue> values;
    if (keyword.empty()) {
        values.emplace_back(state);
        return Count(u"select count(*) from Devices where State=?", values);
    }
    AddKeyword(values, keyword);
    values.emplace_back(state);
    return Count(
        std::u16string(u"select count(*) from Devices where") + kKeywordFilter + u" AND State=?",
        values);
}

DeviceRecord* CDatabaseControl::ListDevices(int32_t rowCount, int32_t offset,
                                            const std::u16string& keyword) {
    std::vector<SqlValue> values;
    std::u16string sql = u"select * from Devices";
    if (!keyword.empty()) {
        sql += std::u16string(u" where") + kKeywordFilter;
        AddKeyword(values, keyword);
    }
    sql += u" order by ID ASC";
    if (rowCount != 0 || offset != 0) {
        sql += u" LIMIT ?,?";
        values.emplace_back(offset);
        values.emplace_back(rowCount);
    }
    return List(sql, values);
}

DeviceRecord* CDatabaseControl::ListDevicesByState(int32_t state, const std::u16string& keyword,
                                                   int32_t rowCount, int32_t offset) {
    std::vector<SqlValue> values;
    std::u16string sql = u"select * from Devices where";
    if (!keyword.empty()) {
        sql += std::u16string(kKeywordFilter) + u" AND";
        AddKeyword(values, keyword);
    }
    sql += u" State=? order by ID ASC";
    values.emplace_back(state);
    if (rowCount != 0 || offset != 0) {
        sql += u" LIMIT ?,?";
        values.emplace_back(offset);
        values.emplace_back(rowCount);
    }
    return List(sql, values);
}

DeviceRecord* CDatabaseControl::QueryDevicePage(const std::u16string& filter, int32_t state,
                                                int32_t offset, int32_t rowCount) {
    if (rowCount <= 0 || offset < 0) {
        return nullptr;
    }
    const bool byState = state == kDeviceOffline || state == kDeviceOnline;
    return byState ? ListDevicesByState(state, filter, rowCount, offset)
                   : ListDevices(rowCount, offset, filter);
}

int CDatabaseControl::CountQueriedDevices(const std::u16string& filter, int32_t state) {
    const bool byState = state == kDeviceOffline || state == kDeviceOnline;
    return byState ? CountDevicesByState(state, filter) : CountDevices(filter);
}

void CDatabaseControl::FreeDeviceList(DeviceRecord* first) {
    while (first != nullptr) {
        DeviceRecord* next = first->next;
        delete first;
        first = next;
    }
}

int CDatabaseControl::SetDeviceState(const char16_t* mac, int32_t state) {
    if (mac == nullptr || *mac == 0) {
        const SqlValue values[] = {state};
        return Write(u"update Devices set State=?", values);
    }
    const std::u16string upper = Upper(mac);
    const SqlValue values[] = {state, std::u16string_view(upper)};
    return Write(u"update Devices set State=? where upper(MAC)=?", values);
}

int CDatabaseControl::ResetAllStates() {
    const SqlValue values[] = {static_cast<int32_t>(kDeviceOffline)};
    return Write(u"update Devices set State=?", values);
}

int CDatabaseControl::DeleteDevice(int32_t id) {
    const SqlValue values[] = {id};
    return Write(u"delete from Devices where ID=?", values);
}

DeviceRecord* CDatabaseControl::QueryDevices(const std::u16string& filter, int* count,
                                             int32_t state) {
    const bool byState = state == kDeviceOffline || state == kDeviceOnline;
    DeviceRecord* list = byState ? ListDevicesByState(state, filter) : ListDevices(0, 0, filter);
    // The count is the list's own length: one scan instead of two, and never out of step.
    if (count != nullptr) {
        *count = 0;
        for (const DeviceRecord* node = list; node != nullptr; node = node->next) {
            ++*count;
        }
    }
    return list;
}

}  // namespace tovan
