// The history as CSV for spreadsheets: RFC 4180 records in UTF-8. No Qt.
// Stateless and safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tovan {

// Put first in a file so spreadsheet programs read it as UTF-8.
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// One field in UTF-8: quoted, with its quotes doubled, when it holds a comma, a quote, CR or LF.
// A field a spreadsheet would run as a formula (=, +, -, @, tab or CR first) gets an apostrophe
// in front: names come from devices and callers, not from the operator.
std::string CsvField(std::u16string_view text);

// The fields separated by commas and ended with CR LF.
std::string CsvRecord(const std::vector<std::u16string>& fields);

}  // namespace tovan
