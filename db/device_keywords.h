// The keyword index of the device list: DeviceKeywords, a trigram index over MAC, IP, Firmware
// and LocalName as lower() gives them (ASCII letters only, as LIKE compares them), so a keyword is
// found without reading every device. Triggers on Devices note every row written, from this
// program or any other, in DeviceKeywordsPending; the program indexes those rows in one statement
// per batch of writes, and the search reads them by LIKE until then. Threads: the upgrade runs on
// the window thread during start-up, the indexing on the controller's worker; both go through the
// connection's own lock, and the rest is plain functions.
#pragma once

#include <optional>
#include <string>

namespace tovan {

class CppSQLite3DB;

// Makes the index, fills it from the devices there are and adds its triggers, in one
// transaction, where any of them is missing. Without the Devices table, or with a SQLite that
// cannot (no FTS5), it leaves the file as it was and logs why: the keyword search then scans.
void UpgradeDeviceKeywords(CppSQLite3DB& db);

// 1 when the file has the index, 0 when not; failures of the query are raised.
int HasDeviceKeywords(CppSQLite3DB& db);

// Indexes the rows written since the last time, in one statement: inside the caller's transaction
// when one is open. 0 also when there were none or the file has no index; -1 (logged) when the
// store refused.
int IndexPendingDeviceKeywords(CppSQLite3DB& db);

// What the index is asked for a keyword (DeviceKeywords MATCH expression): every run of three or
// more characters between LIKE's wildcards % and _, as a phrase.
struct KeywordMatch {
    std::u16string expression;
    // True when the keyword holds no wildcard: the index's matches are then exactly LIKE's.
    // Otherwise they include LIKE's, and LIKE still has to narrow them.
    bool exact = true;
};

// Empty when the index cannot answer: no run of three characters, or a keyword that is no
// proper text (a NUL, half a surrogate pair).
std::optional<KeywordMatch> MatchKeyword(const std::u16string& keyword);

}  // namespace tovan
