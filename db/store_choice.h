// Which store the console works on: the desk's own SQLite file, unless [DATABASE] Url in
// system.ini names a PostgreSQL server the site's desks share. Chosen once at start, before the
// store is opened.
// Threads: the start chooses; every thread then only reads the choice.
#pragma once

#include <string>

#include "store.h"

namespace tovan {

// The shared store on the server the URL names, for this desk: 0, or -1 with *why when the
// setting cannot be used (a misspelt key, a malformed URI). Nothing is connected yet. With a
// copyPath the desk keeps a copy of the list there and works from it while the server is away.
int UseSharedStore(const std::string& url, const std::string& desk, const std::u16string& copyPath,
                   std::u16string* why);
bool SharedStoreInUse();
// The main window's notice while the server is away ("shared device list unreachable since
// 14:02; working from the copy"); empty while it answers.
std::u16string SharedStoreNotice();
// The program is ending: the shared store's listener stops.
void StopStoreListener();
// The setting as the log and messages show it: without a password.
std::string RedactedStoreUrl(const std::string& url);
// The desk's own SQLite store, whichever the program works on (a desk moving to the shared one).
Store& LocalStore();
// The desk's name in a shared store: [SIP] Desk when set, else the PC's host name.
std::string DeskName(const std::string& settingsPath);

}  // namespace tovan
