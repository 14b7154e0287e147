// Settings files in INI form: "[SECTION]" headers and "Key=Value" lines, names compared without
// regard to ASCII case. Writing keeps every other line and replaces the file in one rename, so a
// crash never leaves half a file.
#pragma once

#include <optional>
#include <string>

namespace tovan {

// The value with surrounding blanks removed, or nothing when the file, section or key is missing.
std::optional<std::string> ReadIniValue(const std::string& path, const std::string& section,
                                        const std::string& key);

// A whole number from least to most; fallback when the key is missing or empty. A value that is
// no whole number ("5abc") or out of range is logged, with the value used instead.
int ReadIniNumber(const std::string& path, const std::string& section, const std::string& key,
                  int fallback, int least, int most);

// 0, or -1 when the file could not be written (its folder must exist).
int WriteIniValue(const std::string& path, const std::string& section, const std::string& key,
                  const std::string& value);

}  // namespace tovan
