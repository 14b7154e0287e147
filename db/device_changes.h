// The journal of device changes: DeviceChanges, one row (an increasing Seq and the device's ID)
// for every device added, removed, or changed in what the device list filters on (state, MAC, IP,
// firmware, location name), written by triggers on Devices for this program's writes and any
// other's. A list that read its keyword's matches before reads only the devices changed since,
// instead of every match again. The newest rows are kept; a reader further behind reads all.
// Threads: the upgrade runs on the window thread during start-up, the pruning on the controller's
// worker; both go through the connection's own lock, and the rest is plain functions.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tovan {

class CppSQLite3DB;

// Makes the journal and its triggers, in one transaction, where any is missing.
void UpgradeDeviceChanges(CppSQLite3DB& db);

// The Seq of the oldest and the newest change kept.
struct ChangeRange {
    int64_t first = 0;
    int64_t last = 0;
};

// Empty without a journal or without any change in it; failures of the query are raised.
std::optional<ChangeRange> ReadChangeRange(CppSQLite3DB& db);

// The devices changed after Seq `after` up to `upTo`, each once; empty when there are more than
// `most` (the reader does better to read all again). Failures of the query are raised.
std::optional<std::vector<int32_t>> ChangedDevices(CppSQLite3DB& db, int64_t after, int64_t upTo,
                                                   size_t most);

// Drops all but the newest changes kept; 0, or -1 when the store refused (not logged: the
// journal only grows until the next try).
int PruneDeviceChanges(CppSQLite3DB& db);

}  // namespace tovan
