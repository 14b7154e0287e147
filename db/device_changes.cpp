/*
 * Keeps a journal in DeviceChanges that triggers on Devices fill with the ID of each device
 * inserted, deleted or updated in a listed column. UpgradeDeviceChanges makes the table and its
 * triggers. A reader takes the kept range from ReadChangeRange, then asks ChangedDevices for the
 * IDs between the Seq it last read at and the newest. PruneDeviceChanges trims the oldest rows, so
 * a reader's Seq can fall below the range's first. ReadChangeRange and the pruning check for the
 * table first, while ChangedDevices runs its query regardless.
 */
#include "device_changes.h"

#include <iterator>
#include <string>

#include "cpp_sqlite3.h"
#include "log.h"
#include "schema.h"
#include "text.h"

namespace tovan {

namespace {

// The names UpgradeSchemaPart looks for; when any is missing, the journal is made again.
constexpr const char16_t* kTriggers[] = {u"DeviceChangesAdd", u"DeviceChangesRemove",
                                         u"DeviceChangesChange"};

// Enough for minutes of a busy site's state changes between two refreshes of a list.
constexpr int64_t kKeptChanges = 20000;

// Seq is the rowid: one more than the newest. The newest row is never pruned, so Seq never goes
// back, whatever is removed.
constexpr const char16_t* kMakingStatements[] = {
    u"DROP TRIGGER IF EXISTS DeviceChangesAdd;",
    u"DROP TRIGGER IF EXISTS DeviceChangesRemove;",
    u"DROP TRIGGER IF EXISTS DeviceChangesChange;",
    u"DROP TABLE IF EXISTS DeviceChanges;",
    u"CREATE TABLE DeviceChanges(Seq INTEGER PRIMARY KEY, ID INTEGER);",
    u"CREATE TRIGGER DeviceChangesAdd AFTER INSERT ON Devices BEGIN "
    u"INSERT INTO DeviceChanges(ID) VALUES (new.ID); END;",
    u"CREATE TRIGGER DeviceChangesRemove AFTER DELETE ON Devices BEGIN "
    u"INSERT INTO DeviceChanges(ID) VALUES (old.ID); END;",
    u"CREATE TRIGGER DeviceChangesChange AFTER UPDATE OF ID, State, MAC, IP, Firmware, LocalName "
    u"ON Devices WHEN old.ID IS NOT new.ID OR old.State IS NOT new.State OR old.MAC IS NOT "
    u"new.MAC OR old.IP IS NOT new.IP OR old.Firmware IS NOT new.Firmware OR old.LocalName IS NOT "
    u"new.LocalName BEGIN INSERT INTO DeviceChanges(ID) VALUES (old.ID); "
    u"INSERT INTO DeviceChanges(ID) SELECT new.ID WHERE new.ID IS NOT old.ID; END;",
};

}  // namespace

void UpgradeDeviceChanges(CppSQLite3DB& db) {
    UpgradeSchemaPart(db, {"UpgradeDeviceChanges",
                           {u"DeviceChanges"},
                           {std::begin(kTriggers), std::end(kTriggers)},
                           {std::begin(kMakingStatements), std::end(kMakingStatements)},
                           "no journal of changes; the device list reads every match again."});
}

std::optional<ChangeRange> ReadChangeRange(CppSQLite3DB& db) {
    if (CountSchemaNames(db, u"table", u"DeviceChanges") == 0) {
        return std::nullopt;
    }
    // Both ends of the rowid, without counting the rows between.
    CppSQLite3Query query = db.ExecuteQuery(
        u"select (select min(Seq) from DeviceChanges), (select max(Seq) from DeviceChanges)", {});
    // On an empty journal the subqueries still give one row, of NULLs; a NULL max means no change
    // is kept.
    if (query.IsEof() || query.FieldText(1) == nullptr) {
        return std::nullopt;
    }
    return ChangeRange{query.FieldInt64(0), query.FieldInt64(1)};
}

std::optional<std::vector<int32_t>> ChangedDevices(CppSQLite3DB& db, int64_t after, int64_t upTo,
                                                   size_t most) {
    // One more than `most` is asked for, so a surplus shows: with most 100 the limit is 101, and
    // 101 IDs mean too many.
    const SqlValue values[] = {after, upTo, static_cast<int64_t>(most) + 1};
    std::vector<int32_t> ids;
    for (CppSQLite3Query query = db.ExecuteQuery(
             u"select distinct ID from DeviceChanges where Seq>? and Seq<=? limit ?", values);
         !query.IsEof(); query.NextRow()) {
        ids.push_back(query.FieldInt(0));
    }
    if (ids.size() > most) {
        return std::nullopt;
    }
    return ids;
}

int PruneDeviceChanges(CppSQLite3DB& db) {
    try {
        if (CountSchemaNames(db, u"table", u"DeviceChanges") == 0) {
            return 0;
        }
        // Keeps each Seq above the newest minus kKeptChanges: with a max of 50000, rows up to
        // 30000 go, and the newest always stays.
        const SqlValue values[] = {kKeptChanges};
        return db.ExecuteStatement(
                   u"delete from DeviceChanges where Seq <= (select max(Seq) from "
                   u"DeviceChanges) - ?",
                   values) == 0
                   ? 0
                   : -1;
    } catch (const CppSQLite3Exception&) {
        // A throw from the table check or from the delete counts as a refusal too.
        return -1;
    }
}

}  // namespace tovan
