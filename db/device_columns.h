// The Devices columns, and the writes that set them. Every value a write sends, and every field a
// read fills, comes from the one table below by column name, so a statement and its values cannot
// disagree on the order.
#pragma once

#include <array>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cpp_sqlite3.h"
#include "device_fields.h"
#include "device_record.h"
#include "helpers.h"

namespace tovan {

enum class ColumnKind : uint8_t { kInteger, kText };

struct DeviceColumn {
    std::u16string_view name;
    ColumnKind kind;
    bool secret;  // a password: the log shows *** in its place
    int32_t DeviceRecord::*integer;
    // A text column's value as sent; a text made for the occasion is kept in `made`.
    std::u16string_view (*text)(const DeviceRecord& record, std::u16string& made);
    void (*setText)(DeviceRecord& record, const char16_t* text);

    SqlValue Value(const DeviceRecord& record, std::u16string& made) const;
    void Read(DeviceRecord& record, const CppSQLite3Query& row, int field) const;
};

namespace device_columns {

using tovan::FieldView;

constexpr DeviceColumn Integer(std::u16string_view name, int32_t DeviceRecord::*member) {
    return {name, ColumnKind::kInteger, false, member, nullptr, nullptr};
}

inline constexpr bool kSecret = true;

template <auto Field>
constexpr DeviceColumn Text(std::u16string_view name, bool secret = false) {
    return {name,
            ColumnKind::kText,
            secret,
            nullptr,
            [](const DeviceRecord& record, std::u16string&) { return FieldView(record.*Field); },
            [](DeviceRecord& record, const char16_t* text) { CopyText(record.*Field, text); }};
}

// The relay mask, stored as its hexadecimal text.
constexpr DeviceColumn RelayMask(std::u16string_view name) {
    return {name,
            ColumnKind::kText,
            false,
            nullptr,
            [](const DeviceRecord& record, std::u16string& made) -> std::u16string_view {
                made = EncodeRelayMask(record.RelayNum);
                return made;
            },
            [](DeviceRecord& record, const char16_t* text) {
                record.RelayNum = DecodeRelayMask(text);
            }};
}

}  // namespace device_columns

// In stored order, which `select *` follows: the deployed columns, then the relay columns the
// upgrade appends, then the extension.
inline constexpr DeviceColumn kDeviceColumns[] = {
    device_columns::Integer(u"ID", &DeviceRecord::ID),
    device_columns::Integer(u"Type", &DeviceRecord::Type),
    device_columns::Integer(u"State", &DeviceRecord::State),
    device_columns::Text<&DeviceRecord::Model>(u"Model"),
    device_columns::Text<&DeviceRecord::IP>(u"IP"),
    device_columns::Text<&DeviceRecord::MAC>(u"MAC"),
    device_columns::Text<&DeviceRecord::LocalName>(u"LocalName"),
    device_columns::Text<&DeviceRecord::Firmware>(u"Firmware"),
    device_columns::Integer(u"IsShowView", &DeviceRecord::IsShowView),
    device_columns::Text<&DeviceRecord::RTSPUser>(u"RTSPUser"),
    device_columns::Text<&DeviceRecord::RTSPPassword>(u"RTSPPassword", device_columns::kSecret),
    device_columns::Text<&DeviceRecord::UnlockUser>(u"UnlockUser"),
    device_columns::Text<&DeviceRecord::UnlockPassword>(u"UnlockPassword", device_columns::kSecret),
    device_columns::Text<&DeviceRecord::WebUser>(u"WebUser"),
    device_columns::Text<&DeviceRecord::WebPassword>(u"WebPassword", device_columns::kSecret),
    device_columns::Text<&DeviceRecord::RTSPUrl>(u"RTSPUrl"),
    device_columns::Integer(u"SupportCall", &DeviceRecord::SupportCall),
    device_columns::Text<&DeviceRecord::RelayA>(u"RelayA"),
    device_columns::Text<&DeviceRecord::RelayB>(u"RelayB"),
    device_columns::Text<&DeviceRecord::RelayC>(u"RelayC"),
    device_columns::Text<&DeviceRecord::RelayD>(u"RelayD"),
    device_columns::RelayMask(u"RelayNum"),
    device_columns::Text<&DeviceRecord::Extension>(u"Extension"),
};
inline constexpr int kDeviceColumnCount = static_cast<int>(std::size(kDeviceColumns));

// Position of the column in stored order; -1 for none.
constexpr int DeviceColumnIndex(std::u16string_view name) {
    for (int i = 0; i < kDeviceColumnCount; ++i) {
        if (kDeviceColumns[i].name == name) {
            return i;
        }
    }
    return -1;
}

// Listings carry the columns before the relays.
inline constexpr int kListedColumns = DeviceColumnIndex(u"RelayA");

// Fills the record from the first `count` fields of the current row.
void ReadDeviceColumns(DeviceRecord& record, const CppSQLite3Query& row, int count);

// Calls visit(index) for each column of a set of columns (a bit each, by stored position).
template <class Visit>
void ForEachDeviceColumnIn(uint32_t columns, Visit&& visit) {
    for (int i = 0; i < kDeviceColumnCount; ++i) {
        if ((columns & (uint32_t{1} << i)) != 0) {
            visit(i);
        }
    }
}

// Calls visit(index) for each name of a list such as u"Type, Model,MAC"; -1 for an unknown name.
template <class Visit>
constexpr void ForEachDeviceColumn(std::u16string_view list, Visit&& visit) {
    while (!list.empty()) {
        const size_t comma = list.find(u',');
        std::u16string_view name = list.substr(0, comma);
        while (!name.empty() && name.front() == u' ') {
            name.remove_prefix(1);
        }
        visit(DeviceColumnIndex(name));
        list = comma == std::u16string_view::npos ? std::u16string_view() : list.substr(comma + 1);
    }
}

// One bit per column a list names, by stored position; 0 when it names an unknown column or one
// twice.
constexpr uint32_t DeviceColumnBits(std::u16string_view list) {
    uint32_t bits = 0;
    bool valid = true;
    ForEachDeviceColumn(list, [&](int index) {
        const uint32_t bit = index < 0 ? 0 : uint32_t{1} << index;
        valid = valid && bit != 0 && (bits & bit) == 0;
        bits |= bit;
    });
    return valid ? bits : 0;
}
static_assert(kDeviceColumnCount <= 32, "a column set is one bit per column");

// A write of Devices rows: the columns it sets in the order and spacing of the text the console has
// always sent, which the log and older tools read; an update also names the rows it changes.
struct DeviceWriteShape {
    std::u16string_view columns;
    std::u16string_view where;  // empty for an insert
};

inline constexpr DeviceWriteShape kAddDevice{
    u"Type,State,Model,MAC,IP,Firmware,LocalName,IsShowView,RTSPUser,RTSPPassword,UnlockUser,"
    u"UnlockPassword,WebUser,WebPassword,RTSPUrl,SupportCall, RelayA, RelayB, RelayC, RelayD, "
    u"RelayNum, Extension",
    u""};
inline constexpr DeviceWriteShape kUpdateDevice{
    u"Type, Model,MAC,IP,Firmware,LocalName,IsShowView, RTSPUser,RTSPPassword,UnlockUser,"
    u"UnlockPassword,WebUser,WebPassword,RTSPUrl,SupportCall,RelayA,RelayB,RelayC,RelayD, RelayNum,"
    u"Extension",
    u"ID=?"};
inline constexpr DeviceWriteShape kUpdateDeviceByMac{
    u"Type, Model, IP, LocalName, Firmware,IsShowView,RTSPUser,RTSPPassword,UnlockUser,"
    u"UnlockPassword,WebUser,WebPassword,RTSPUrl,SupportCall",
    u"Mac=?"};
// What a scan answer tells of a device.
inline constexpr DeviceWriteShape kUpdateScannedDevice{u"Type, Model, IP,Firmware,Extension",
                                                       u"upper(Mac)=?"};

constexpr uint32_t AllDeviceColumnsBut(std::u16string_view list) {
    return static_cast<uint32_t>((uint64_t{1} << kDeviceColumnCount) - 1) & ~DeviceColumnBits(list);
}
static_assert(DeviceColumnBits(kAddDevice.columns) == AllDeviceColumnsBut(u"ID"));
static_assert(DeviceColumnBits(kUpdateDevice.columns) == AllDeviceColumnsBut(u"ID,State"));
static_assert(DeviceColumnBits(kUpdateDeviceByMac.columns) ==
              AllDeviceColumnsBut(u"ID,State,MAC,RelayA,RelayB,RelayC,RelayD,RelayNum,Extension"));
static_assert(DeviceColumnBits(kUpdateScannedDevice.columns) != 0);

// One write of a record: its text, its values in the same order, and its line for the log. The
// values view the record, which must outlive the write.
class DeviceWrite {
public:
    // An update's key is the value of its `where`.
    DeviceWrite(const DeviceWriteShape& shape, const DeviceRecord& record,
                std::optional<SqlValue> key = std::nullopt);
    DeviceWrite(const DeviceWrite&) = delete;
    DeviceWrite& operator=(const DeviceWrite&) = delete;

    const std::u16string& Sql() const { return m_sql; }
    SqlValues Values() const { return m_values; }
    // The text with each value in its place, the passwords as '***'.
    std::string LogLine() const;

private:
    std::u16string m_sql;
    std::vector<SqlValue> m_values;
    std::vector<bool> m_secret;
    std::array<std::u16string, kDeviceColumnCount> m_made;  // texts the values view
};

}  // namespace tovan
