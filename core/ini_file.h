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

// 0, or -1 when the file could not be written (its folder must exist).
int WriteIniValue(const std::string& path, const std::string& section, const std::string& key,
                  const std::string& value);

}  // namespace tovan
