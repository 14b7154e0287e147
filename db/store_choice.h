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
// 14:02; working from the copy"), or while this PC's clock is off ("this PC's clock is 30 min
// ahead of the site server"); empty otherwise.
std::u16string SharedStoreNotice();
// The program is ending: the shared store's listener stops.
void StopStoreListener();
// The setting as the log and messages show it: without a password.
std::string RedactedStoreUrl(const std::string& url);
// The desk's own SQLite store, whichever the program works on (a desk moving to the shared one).
Store& LocalStore();
// The desk's name in a shared store: [SIP] Desk when set, else the PC's host name.
std::string DeskName(const std::string& settingsPath);
// The start's word on this desk's place at the site, once the layout was taken (layout, found:
// what UpgradeLayout said): a layout only the site's owner may bring up, a login that is not
// this desk's or may not read the tables (logged). Empty when there is nothing to say or no
// shared store.
std::u16string JoinSharedSite(SchemaCheck layout, int found);
// The site's owner brings the shared store at url up to this console's layout and grants the
// desks' group what desks may do: 0 with what was done, or -1 with why not (a desk's login may
// not), *said in the administrator's words.
int UpgradeSharedLayout(const std::string& url, std::string* said);

}  // namespace tovan
