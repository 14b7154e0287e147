#include "view_settings.h"

#include <cstdlib>
#include <string>

#include "data_paths.h"
#include "helpers.h"
#include "ini_file.h"

namespace tovan {

namespace {
std::string SettingsPath() {
    return GetDataPathUtf8(u"config/System/system.ini");
}
}  // namespace

int ReadViewCount() {
    const auto text = ReadIniValue(SettingsPath(), "GENERAL", "ViewCount");
    if (!text || text->empty()) {
        return 0;
    }
    // Like reading a number from the start of the text: digits after an optional sign, then stop.
    const long value = std::strtol(text->c_str(), nullptr, 10);
    if (value > 1000000 || value < -1000000) {
        return value > 0 ? 1000000 : -1000000;
    }
    return static_cast<int>(value);
}

int WriteViewCount(int count) {
    return WriteIniValue(SettingsPath(), "GENERAL", "ViewCount", std::to_string(count));
}

}  // namespace tovan
