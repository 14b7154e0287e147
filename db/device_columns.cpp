/*
 * Turns kDeviceColumns entries into values and fields. DeviceWrite builds an insert or update
 * statement from a shape's column list and collects the matching values from a record. The field
 * functions read, compare and copy records column by column through the same table, by stored
 * position.
 */
#include "device_columns.h"

#include "text.h"

namespace tovan {

// An integer is sent as it is; a text is a view into the record or, for the relay mask, into
// `made`.
SqlValue DeviceColumn::Value(const DeviceRecord& record, std::u16string& made) const {
    if (kind == ColumnKind::kInteger) {
        return record.*integer;
    }
    return text(record, made);
}

void DeviceColumn::Read(DeviceRecord& record, const CppSQLite3Query& row, int field) const {
    if (kind == ColumnKind::kInteger) {
        record.*integer = row.FieldInt(field);
    } else {
        setText(record, row.FieldText(field));
    }
}

void ReadDeviceColumns(DeviceRecord& record, const CppSQLite3Query& row, int count) {
    for (int i = 0; i < count; ++i) {
        kDeviceColumns[i].Read(record, row, i);
    }
}

DeviceWrite::DeviceWrite(const DeviceWriteShape& shape, const DeviceRecord& record,
                         std::optional<SqlValue> key) {
    ForEachDeviceColumn(shape.columns, [&](int index) {
        // Each value's text is kept in m_made at the column's own slot, so the view stays valid
        // for the write's life.
        m_values.push_back(kDeviceColumns[index].Value(record, m_made[index]));
        m_secret.push_back(kDeviceColumns[index].secret);
    });
    if (shape.where.empty()) {
        // For columns "Type,State" this gives "insert into Devices(Type,State) values(?,?)".
        m_sql = u"insert into Devices(" + std::u16string(shape.columns) + u") values(";
        for (size_t i = 0; i < m_values.size(); ++i) {
            m_sql += i == 0 ? u"?" : u",?";
        }
        m_sql += u")";
        return;
    }
    // Each name of the list becomes its assignment; the separators stay as they were.
    m_sql = u"update Devices set ";
    for (char16_t c : shape.columns) {
        // Columns "Type, Model" become "Type=?, Model" here, and "Type=?, Model=? where ID=?" once
        // the tail is added.
        m_sql += c == u',' ? std::u16string_view(u"=?,") : std::u16string_view(&c, 1);
    }
    m_sql += u"=? where ";
    m_sql += shape.where;
    if (key) {
        // The key's mark comes after every set mark, so its value goes last.
        m_values.push_back(*key);
        m_secret.push_back(false);
    }
}

std::string DeviceWrite::LogLine() const {
    const std::u16string_view sql = m_sql;
    std::string line;
    size_t start = 0;
    for (size_t i = 0; i < m_values.size(); ++i) {
        // Each value fills the next ? in order; a text with fewer marks ends the substitution.
        const size_t mark = sql.find(u'?', start);
        if (mark == std::u16string_view::npos) {
            break;
        }
        line += ToUtf8(sql.substr(start, mark - start));
        if (m_secret[i]) {
            line += "'***'";
        } else if (const int* number = std::get_if<int>(&m_values[i])) {
            line += std::to_string(*number);
        } else if (const int64_t* wide = std::get_if<int64_t>(&m_values[i])) {
            line += std::to_string(*wide);
        } else {
            line += "'" + ToUtf8(std::get<std::u16string_view>(m_values[i])) + "'";
        }
        start = mark + 1;
    }
    return line + ToUtf8(sql.substr(start));
}

uint32_t ChangedDeviceColumns(const DeviceRecord& a, const DeviceRecord& b, uint32_t among) {
    uint32_t changed = 0;
    ForEachDeviceColumnIn(among, [&](int i) {
        // Values are compared as shown: integers by their decimal text, the relay mask by its
        // hexadecimal text.
        if (DeviceFieldText(a, i) != DeviceFieldText(b, i)) {
            changed |= uint32_t{1} << i;
        }
    });
    return changed;
}

void CopyDeviceColumns(const DeviceRecord& from, DeviceRecord* to, uint32_t columns) {
    ForEachDeviceColumnIn(columns, [&](int i) {
        const DeviceColumn& column = kDeviceColumns[i];
        if (column.kind == ColumnKind::kInteger) {
            to->*column.integer = from.*column.integer;
        } else {
            // The text goes through DeviceFieldText, so the relay mask is encoded and then decoded
            // again.
            column.setText(*to, DeviceFieldText(from, i).c_str());
        }
    });
}

int DeviceFieldCount() {
    return kDeviceColumnCount;
}

std::u16string DeviceFieldKey(int field) {
    return std::u16string(kDeviceColumns[field].name);
}

bool DeviceFieldSecret(int field) {
    return kDeviceColumns[field].secret;
}

std::u16string DeviceFieldText(const DeviceRecord& record, int field) {
    const DeviceColumn& column = kDeviceColumns[field];
    if (column.kind == ColumnKind::kInteger) {
        return FromUtf8(std::to_string(record.*column.integer));
    }
    // Holds a relay mask's text while the view is copied out.
    std::u16string made;
    return std::u16string(column.text(record, made));
}

uint32_t EditableDeviceColumns() {
    return AllDeviceColumnsBut(u"ID,State,Extension");
}

}  // namespace tovan
