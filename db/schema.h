// The Devices table's shape: the look-up of a column and the upgrade that adds the relay
// columns at start. Runs on the window thread during start-up.
#pragma once

#include <string>

namespace tovan {

class CppSQLite3DB;

// -1 for an empty name, otherwise how many definitions of the table mention the column
// (anywhere, in any letter case). Failures of the query are raised.
int ColumnExists(CppSQLite3DB& db, const std::u16string& table, const std::u16string& column);

// Runs one statement of the upgrade and logs it: 0, or -1 when it failed.
int ExecuteSql(CppSQLite3DB& db, const std::u16string& sql);

// Adds RelayA, RelayB, RelayC, RelayD and RelayNum, in that order, where missing, the indexes of
// MACs in upper case and of states, the keyword index (device_keywords.h) and the journal of device
// changes (device_changes.h).
void UpgradeSchema(CppSQLite3DB& db);

}  // namespace tovan
