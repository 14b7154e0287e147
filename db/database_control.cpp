#include "database_control.h"

#include <vector>

#include "helpers.h"
#include "log.h"
#include "text.h"

namespace tovan {

namespace {

// Columns of a whole row, by their stored position.
enum Column {
    kColID,
    kColType,
    kColState,
    kColModel,
    kColIP,
    kColMAC,
    kColLocalName,
    kColFirmware,
    kColIsShowView,
    kColRTSPUser,
    kColRTSPPassword,
    kColUnlockUser,
    kColUnlockPassword,
    kColWebUser,
    kColWebPassword,
    kColRTSPUrl,
    kColSupportCall,
    kColRelayA,
    kColRelayB,
    kColRelayC,
    kColRelayD,
    kColRelayNum,
};

// The keyword filter; the keyword fills all four places.
constexpr char16_t kKeywordFilter[] =
    u" ((MAC like '%' || ? || '%') OR (IP like '%' || ? || '%') OR (Firmware like '%' || ? || "
    u"'%') OR (LocalName like '%' || ? || '%'))";

// A field's text up to its terminator, never past the field.
template <size_t N>
std::u16string_view View(const char16_t (&field)[N]) {
    size_t length = 0;
    while (length < N && field[length] != 0) {
        ++length;
    }
    return std::u16string_view(field, length);
}

std::u16string Upper(const char16_t* text) {
    std::u16string upper(text != nullptr ? text : u"");
    for (char16_t& c : upper) {
        if (c >= u'a' && c <= u'z') {
            c = static_cast<char16_t>(c - u'a' + u'A');
        }
    }
    return upper;
}

template <size_t N>
void CopyField(char16_t (&field)[N], const CppSQLite3Query& query, int column) {
    CopyText(field, query.FieldText(column));
}

// Columns 0 to 16: what listings carry.
void FillBaseColumns(DeviceRecord& record, const CppSQLite3Query& query) {
    record.ID = query.FieldInt(kColID);
    record.Type = query.FieldInt(kColType);
    record.State = query.FieldInt(kColState);
    CopyField(record.Model, query, kColModel);
    CopyField(record.IP, query, kColIP);
    CopyField(record.MAC, query, kColMAC);
    CopyField(record.LocalName, query, kColLocalName);
    CopyField(record.Firmware, query, kColFirmware);
    record.IsShowView = query.FieldInt(kColIsShowView);
    CopyField(record.RTSPUser, query, kColRTSPUser);
    CopyField(record.RTSPPassword, query, kColRTSPPassword);
    CopyField(record.UnlockUser, query, kColUnlockUser);
    CopyField(record.UnlockPassword, query, kColUnlockPassword);
    CopyField(record.WebUser, query, kColWebUser);
    CopyField(record.WebPassword, query, kColWebPassword);
    CopyField(record.RTSPUrl, query, kColRTSPUrl);
    record.SupportCall = query.FieldInt(kColSupportCall);
}

void FillWholeRow(DeviceRecord& record, const CppSQLite3Query& query) {
    FillBaseColumns(record, query);
    CopyField(record.RelayA, query, kColRelayA);
    CopyField(record.RelayB, query, kColRelayB);
    CopyField(record.RelayC, query, kColRelayC);
    CopyField(record.RelayD, query, kColRelayD);
    record.RelayNum = DecodeRelayMask(query.FieldText(kColRelayNum));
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
    } catch (const CppSQLite3Exception&) {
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
            FillBaseColumns(*node, query);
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
            FillWholeRow(row, query);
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
    const std::u16string mask = EncodeRelayMask(useDefaultRelays ? kAllRelays : record->RelayNum);
    const SqlValue values[] = {
        record->Type,
        record->State,
        View(record->Model),
        View(record->MAC),
        View(record->IP),
        View(record->Firmware),
        View(record->LocalName),
        record->IsShowView,
        View(record->RTSPUser),
        View(record->RTSPPassword),
        View(record->UnlockUser),
        View(record->UnlockPassword),
        View(record->WebUser),
        View(record->WebPassword),
        View(record->RTSPUrl),
        record->SupportCall,
        useDefaultRelays ? u"RelayA" : View(record->RelayA),
        useDefaultRelays ? u"RelayB" : View(record->RelayB),
        useDefaultRelays ? u"RelayC" : View(record->RelayC),
        useDefaultRelays ? u"RelayD" : View(record->RelayD),
        std::u16string_view(mask),
    };
    return Write(
        u"insert into Devices(Type,State,Model,MAC,IP,Firmware,LocalName,IsShowView,RTSPUser,"
        u"RTSPPassword,UnlockUser,UnlockPassword,WebUser,WebPassword,RTSPUrl,SupportCall, RelayA, "
        u"RelayB, RelayC, RelayD, RelayNum) values(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
        values);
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

int CDatabaseControl::UpdateDevice(const DeviceRecord* record) {
    if (record == nullptr) {
        return -1;
    }
    const std::u16string mask = EncodeRelayMask(record->RelayNum);
    const SqlValue values[] = {
        record->Type,
        View(record->Model),
        View(record->MAC),
        View(record->IP),
        View(record->Firmware),
        View(record->LocalName),
        record->IsShowView,
        View(record->RTSPUser),
        View(record->RTSPPassword),
        View(record->UnlockUser),
        View(record->UnlockPassword),
        View(record->WebUser),
        View(record->WebPassword),
        View(record->RTSPUrl),
        record->SupportCall,
        View(record->RelayA),
        View(record->RelayB),
        View(record->RelayC),
        View(record->RelayD),
        std::u16string_view(mask),
        record->ID,
    };
    return Write(
        u"update Devices set Type=?, Model=?,MAC=?,IP=?,Firmware=?,LocalName=?,IsShowView=?, "
        u"RTSPUser=?,RTSPPassword=?,UnlockUser=?,UnlockPassword=?,WebUser=?,WebPassword=?,"
        u"RTSPUrl=?,SupportCall=?,RelayA=?,RelayB=?,RelayC=?,RelayD=?, RelayNum=? where ID=?",
        values);
}

int CDatabaseControl::UpdateDeviceByMac(const DeviceRecord* record, int32_t mode) {
    if (record == nullptr) {
        return -1;
    }
    if (mode == 1) {
        const std::u16string mac = Upper(record->MAC);
        const SqlValue values[] = {record->Type, View(record->Model), View(record->IP),
                                   View(record->Firmware), std::u16string_view(mac)};
        LogDebug(
            "update Devices set Type=%d, Model='%s', IP='%s',Firmware='%s' where upper(Mac)='%s'",
            record->Type, ToUtf8(record->Model).c_str(), ToUtf8(record->IP).c_str(),
            ToUtf8(record->Firmware).c_str(), ToUtf8(mac).c_str());
        return Write(u"update Devices set Type=?, Model=?, IP=?,Firmware=? where upper(Mac)=?",
                     values);
    }
    const SqlValue values[] = {
        record->Type,
        View(record->Model),
        View(record->IP),
        View(record->LocalName),
        View(record->Firmware),
        record->IsShowView,
        View(record->RTSPUser),
        View(record->RTSPPassword),
        View(record->UnlockUser),
        View(record->UnlockPassword),
        View(record->WebUser),
        View(record->WebPassword),
        View(record->RTSPUrl),
        record->SupportCall,
        View(record->MAC),
    };
    // The log never carries the stream, door or web passwords.
    LogDebug(
        "update Devices set Type=%d, Model='%s', IP='%s', LocalName='%s', Firmware='%s',"
        "IsShowView=%d,RTSPUser='%s',RTSPPassword='***',UnlockUser='%s',"
        "UnlockPassword='***',WebUser='%s',WebPassword='***',RTSPUrl='%s',SupportCall=%d "
        "where Mac='%s'",
        record->Type, ToUtf8(record->Model).c_str(), ToUtf8(record->IP).c_str(),
        ToUtf8(record->LocalName).c_str(), ToUtf8(record->Firmware).c_str(), record->IsShowView,
        ToUtf8(record->RTSPUser).c_str(), ToUtf8(record->UnlockUser).c_str(),
        ToUtf8(record->WebUser).c_str(), ToUtf8(record->RTSPUrl).c_str(), record->SupportCall,
        ToUtf8(record->MAC).c_str());
    return Write(
        u"update Devices set Type=?, Model=?, IP=?, LocalName=?, Firmware=?,IsShowView=?,"
        u"RTSPUser=?,RTSPPassword=?,UnlockUser=?,UnlockPassword=?,WebUser=?,WebPassword=?,"
        u"RTSPUrl=?,SupportCall=? where Mac=?",
        values);
}

int CDatabaseControl::MacExists(const char16_t* mac) {
    const std::u16string upper = Upper(mac);
    const SqlValue values[] = {std::u16string_view(upper)};
    return Count(u"select count(*) from Devices where upper(Mac)=?", values) != 0 ? 1 : 0;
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

DeviceRecord* CDatabaseControl::ListDevicesByState(int32_t state, const std::u16string& keyword) {
    std::vector<SqlValue> values;
    std::u16string sql = u"select * from Devices where";
    if (!keyword.empty()) {
        sql += std::u16string(kKeywordFilter) + u" AND";
        AddKeyword(values, keyword);
    }
    sql += u" State=? order by ID ASC";
    values.emplace_back(state);
    return List(sql, values);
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

}  // namespace tovan
