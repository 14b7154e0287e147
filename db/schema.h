// The Devices table's shape: the look-up of a column and the upgrade that adds the relay
// columns at start. Runs on the window thread during start-up.
#pragma once

#include <string>
#include <vector>

namespace tovan {

class CppSQLite3DB;

// -1 for an empty name, otherwise how many definitions of the table mention the column
// (anywhere, in any letter case). Failures of the query are raised.
int ColumnExists(CppSQLite3DB& db, const std::u16string& table, const std::u16string& column);

// Runs one statement of the upgrade and logs it: 0, or -1 when it failed.
int ExecuteSql(CppSQLite3DB& db, const std::u16string& sql);

// How many tables, triggers or indexes (type) of this name the file has; failures are raised.
int CountSchemaNames(CppSQLite3DB& db, const char16_t* type, const char16_t* name);

// Part of the schema the Devices table carries: its tables and triggers by name, and the
// statements that make all of them (dropping what is there first).
struct SchemaPart {
    const char* name;                        // for the log
    std::vector<std::u16string> tables;      // names
    std::vector<std::u16string> triggers;    // names
    std::vector<std::u16string> statements;  // in order
    const char* without;                     // what the log says when it cannot be made
};

// Makes the part where any of it is missing, all or nothing in one transaction: a part missing
// some of its pieces would miss changes. Without the Devices table it does nothing.
void UpgradeSchemaPart(CppSQLite3DB& db, const SchemaPart& part);

// Adds RelayA, RelayB, RelayC, RelayD and RelayNum, in that order, where missing, the indexes of
// MACs in upper case and of states, the keyword index (device_keywords.h) and the journal of device
// changes (device_changes.h).
void UpgradeSchema(CppSQLite3DB& db);

// The devices' SIP extensions, the column after the relays; whether it is there. Failures to read
// are raised.
void AddDeviceExtensions(CppSQLite3DB& db);
bool HasDeviceExtensions(CppSQLite3DB& db);

}  // namespace tovan
