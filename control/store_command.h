// What the shared-store commands (--copy-to-shared-store, --upgrade-shared-store) share: the
// desk's settings file, the store its [DATABASE] Url names, and how a command says it failed.
// Threads: the main thread, before any other starts.
#pragma once

#include <string>
#include <string_view>

namespace tovan {

// The desk's settings file, as the console reads it.
std::string StoreCommandSettings();

// The settings' [DATABASE] Url; empty when there is none.
std::string SettingsStoreUrl(const std::string& settings);

// Prints "tovan: " and text on the error output; returns the commands' failure status, 2.
int FailStoreCommand(std::string_view utf8);
int FailStoreCommand(const std::u16string& text);

}  // namespace tovan
