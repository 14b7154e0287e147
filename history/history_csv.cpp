#include "history_csv.h"

#include "text.h"

namespace tovan {

std::string CsvField(std::u16string_view text) {
    std::string field = ToUtf8(text);
    if (!field.empty() && std::string_view("=+-@\t\r").find(field.front()) != std::string::npos) {
        field.insert(field.begin(), '\'');
    }
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
        return field;
    }
    std::string quoted = "\"";
    for (const char c : field) {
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
