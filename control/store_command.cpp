/*
 * Finds the desk's settings file, reads its [DATABASE] Url, and prints a command's failure on
 * stderr, returning status 2.
 */
#include "store_command.h"

#include <cstdio>

#include "data_paths.h"
#include "ini_file.h"
#include "text.h"

namespace tovan {

std::string StoreCommandSettings() {
    return GetDataPathUtf8(u"config/System/system.ini");
}

std::string SettingsStoreUrl(const std::string& settings) {
    return ReadIniValue(settings, "DATABASE", "Url").value_or("");
}

int FailStoreCommand(std::string_view utf8) {
    // %.*s prints exactly the view's bytes, so the view needs no terminating null.
    std::fprintf(stderr, "tovan: %.*s\n", static_cast<int>(utf8.size()), utf8.data());
    return 2;
}

int FailStoreCommand(const std::u16string& text) {
    return FailStoreCommand(ToUtf8(text));
}

}  // namespace tovan
