// The history as CSV for spreadsheets: RFC 4180 records in UTF-8. No Qt.
// Stateless and safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tovan {

// Put first in a file so spreadsheet programs read it as UTF-8.
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// One field in UTF-8, quoted with its quotes doubled; an empty one stays empty. Names come from
// devices and callers, not from the operator, and a spreadsheet may split a line at a semicolon
// or a tab rather than a comma: wherever a cell could start (the field's start, after a comma,
// semicolon, tab or line break) a formula's first character (=, +, -, @, tab or CR) gets an
// apostrophe in front, so it is read as text.
std::string CsvField(std::u16string_view text);

// The fields separated by commas and ended with CR LF.
std::string CsvRecord(const std::vector<std::u16string>& fields);

}  // namespace tovan
