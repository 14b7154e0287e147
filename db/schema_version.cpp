/*
 * Brings a database file's layout up to kSchemaVersion by running numbered steps in order and
 * recording each finished one in SQLite's user_version. Each Step pairs a run function, which does
 * the work, with a done check that reads the file to confirm every piece is there. user_version
 * moves only once done holds, so a step that stopped halfway is run again on the next call. A file
 * at the current version, or one written by a newer console, is left untouched.
 */
#include "schema_version.h"

#include <string>

#include "cpp_sqlite3.h"
#include "history_store.h"
#include "lasting_fault.h"
#include "log.h"
#include "schema.h"
#include "seen_addresses.h"
#include "text.h"

namespace tovan {

namespace {

// Whether the file has every part step 1 adds; failures to read are raised.
bool HasStepOne(CppSQLite3DB& db) {
    // Any of the four tables missing means step 1 is not done. CountSchemaNames raises on a failed
    // read, and the try around the call to done catches it.
    for (const char16_t* table : {u"Devices", u"CallLog", u"DoorLog", u"DeviceSeenAddress"}) {
        if (CountSchemaNames(db, u"table", table) == 0) {
            return false;
        }
    }
    // ColumnExists gives a count of definitions, so > 0 also rejects its -1 for an empty name.
    return ColumnExists(db, u"Devices", u"RelayNum") > 0 &&
           ColumnExists(db, u"CallLog", u"Attempts") > 0;
}

void RunStepOne(CppSQLite3DB& db) {
    UpgradeSchema(db);
    UpgradeHistorySchema(db);
    UpgradeSeenAddresses(db);
}

bool HasStepTwo(CppSQLite3DB& db) {
    return HasCallIds(db);
}

bool HasStepThree(CppSQLite3DB& db) {
    return HasDoorKeys(db);
}

// The devices' SIP extensions, and calls passed on between desks.
void RunStepFour(CppSQLite3DB& db) {
    AddDeviceExtensions(db);
    UpgradeHistorySchema(db);
}

bool HasStepFour(CppSQLite3DB& db) {
    return HasDeviceExtensions(db) && HasCallsPassedOn(db);
}

struct Step {
    int version;  // what the file is once the step is done
    void (*run)(CppSQLite3DB& db);
    bool (*done)(CppSQLite3DB& db);
};

// Kept in ascending order because the loop below runs each step above the file's version in turn.
// For example, a file at 2 gets step 3 and then step 4.
constexpr Step kSteps[] = {
    {1, RunStepOne, HasStepOne},
    {2, AddCallIds, HasStepTwo},
    {3, AddDoorKeys, HasStepThree},
    {4, RunStepFour, HasStepFour},
};
// Keeps the last step in line with kSchemaVersion: raising the version without adding a step fails
// the build.
static_assert(kSteps[std::size(kSteps) - 1].version == kSchemaVersion);

}  // namespace

int ReadSchemaVersion(CppSQLite3DB& db) {
    try {
        CppSQLite3Query query = db.ExecuteQuery(u"PRAGMA user_version");
        // Having no row is treated like a failed read and gives -1.
        return query.IsEof() ? -1 : query.FieldInt(0);
    } catch (const CppSQLite3Exception& error) {
        LogError("%s: %s", "ReadSchemaVersion", ToUtf8(error.Message()).c_str());
        return -1;
    }
}

SchemaCheck UpgradeToCurrentSchema(CppSQLite3DB& db, int* found) {
    const int version = ReadSchemaVersion(db);
    if (found != nullptr) {
        *found = version;
    }
    if (version < 0) {
        return SchemaCheck::kFailed;
    }
    if (version > kSchemaVersion) {
        LogError("%s: the database has layout %d, written by a newer console; this one knows %d.",
                 "UpgradeToCurrentSchema", version, kSchemaVersion);
        return SchemaCheck::kNewer;
    }
    if (version == kSchemaVersion) {
        return SchemaCheck::kCurrent;
    }
    // Tried again while history rows wait for a read-only folder: logged once while it lasts.
    static LastingFault* const fault = new LastingFault("UpgradeToCurrentSchema");
    for (const Step& step : kSteps) {
        if (step.version <= version) {
            continue;
        }
        // run is called before the try. Only exceptions from done or from the version write are
        // caught here.
        step.run(db);
        try {
            // The version is written step by step, so a stop midway leaves the file at the last
            // finished step. For example, from 1, step 2 writes 2 before step 3 runs.
            if (!step.done(db) ||
                db.ExecuteStatement(u"PRAGMA user_version = " +
                                    FromUtf8(std::to_string(step.version))) != 0) {
                fault->Failed("the step to layout " + std::to_string(step.version) +
                              " is not finished; tried again later");
                return SchemaCheck::kFailed;
            }
        } catch (const CppSQLite3Exception& error) {
            fault->Failed(ToUtf8(error.Message()));
            return SchemaCheck::kFailed;
        }
        // A finished step ends the lasting fault.
        fault->Worked();
        LogInfo("%s: the database has layout %d now.", "UpgradeToCurrentSchema", step.version);
    }
    return SchemaCheck::kUpgraded;
}

}  // namespace tovan
