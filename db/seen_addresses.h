// The address at which the operator last saw each device, by MAC: where it was when it was found,
// saved in the editor or unlocked with the operator's say-so. A door's unlock password goes only
// to that address; at another one the operator is asked first, since a device's reported address
// is only as good as the network's word.
// Threads: any; the connection's lock serialises them.
#pragma once

#include <string>

namespace tovan {

class CppSQLite3DB;

// Adds the table where missing: safe at every start.
void UpgradeSeenAddresses(CppSQLite3DB& db);

// The address the operator last saw the device at; empty when none is kept (a device stored by
// an older version: its stored address then counts as seen) or when it cannot be read.
std::u16string SeenAddress(CppSQLite3DB& db, const std::u16string& mac);

// 0, or -1 (logged) when it could not be written.
int SetSeenAddress(CppSQLite3DB& db, const std::u16string& mac, const std::u16string& ip);

}  // namespace tovan
