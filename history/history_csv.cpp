#include "history_csv.h"

#include "text.h"

namespace tovan {

namespace {

// Where a spreadsheet may start a cell: the field's start, and after any separator a reader may
// use (comma, semicolon, tab) or a line break.
bool MayStartCell(const std::string& text, size_t at) {
    return at == 0 || std::string_view(",;\t\r\n").find(text[at - 1]) != std::string::npos;
}

}  // namespace

std::string CsvField(std::u16string_view text) {
    const std::string value = ToUtf8(text);
    if (value.empty()) {
        return value;
    }
    std::string quoted = "\"";
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        // At the field's start a tab or CR would also lead into a formula.
        const std::string_view leads = i == 0 ? "=+-@\t\r" : "=+-@";
        if (MayStartCell(value, i) && leads.find(c) != std::string_view::npos) {
            quoted += '\'';  // kept as text, not run as a formula
        }
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + '"';
}

std::string CsvRecord(const std::vector<std::u16string>& fields) {
    std::string record;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) {
            record += ',';
        }
        record += CsvField(fields[i]);
    }
    return record + "\r\n";
}

}  // namespace tovan
