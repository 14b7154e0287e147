// The version of the database's layout, kept in the file itself (SQLite's user_version), and the
// steps that bring an older file up to it. Step 1 is the upgrade every start used to make: the
// columns, tables and indexes added where missing; step 2 keeps each call's SIP Call-ID, step 3
// keys door rows, step 4 keeps the devices' SIP extensions and the
// desks a call was passed on between. A file a newer console wrote is not
// touched.
// Threads: the start, or the controller's worker when the start had to leave it.
#pragma once

#include "store.h"

namespace tovan {

class CppSQLite3DB;

// The layout this console writes.
inline constexpr int kSchemaVersion = 4;

// The version the file carries (0: none yet, as a file no console has opened), or -1 when it
// cannot be read.
int ReadSchemaVersion(CppSQLite3DB& db);

// Runs the steps from the file's version to kSchemaVersion; each step's version is written
// only once every part of the step is there. *found is the version the file had.
SchemaCheck UpgradeToCurrentSchema(CppSQLite3DB& db, int* found = nullptr);

}  // namespace tovan
