/*
 * Lets the start go on past a database another program locks, and finishes the upgrade later.
 * StoreIsFree probes with a throwaway write transaction. AtStart probes once with the start's
 * wait. TryCatchUp, called again and again, probes without waiting until the probe succeeds, then
 * moves the generation that windows watch.
 */
#include "store_catch_up.h"

#include <sqlite3.h>

#include "cpp_sqlite3.h"
#include "log.h"
#include "text.h"

namespace tovan {

bool StoreIsFree(const std::u16string& path, int waitMs) {
    // SQLite itself, not a CppSQLite3DB: opening one reads and sets up more, each a wait.
    sqlite3* db = nullptr;
    bool free =
        sqlite3_open_v2(ToUtf8(path).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
    if (free) {
        sqlite3_busy_timeout(db, waitMs);
        // BEGIN IMMEDIATE takes the write lock at once, waiting up to waitMs through the busy
        // timeout, so success means no other connection holds it.
        free = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
        if (free) {
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }
    sqlite3_close(db);
    return free;
}

StoreCatchUp& StoreCatchUp::Program() {
    static StoreCatchUp* const catchUp = new StoreCatchUp();
    return *catchUp;
}

bool StoreCatchUp::AtStart(CppSQLite3DB& db, const std::function<void()>& upgrade) {
    if (!db.HeldAtOpen() && StoreIsFree(db.Path(), kStartWaitMs)) {
        upgrade();
        return true;
    }
    m_pending = true;
    m_unreadable = db.HeldAtOpen();
    LogWarn(
        "%s: another program holds the database %s; the console starts with what it can "
        "read and finishes its start when the database is free.",
        "StoreCatchUp", ToUtf8(db.Path()).c_str());
    return false;
}

bool StoreCatchUp::TryCatchUp(CppSQLite3DB& db, const std::function<void()>& upgrade) {
    // A zero wait keeps the caller from blocking; a held database is simply tried again on the
    // next call.
    if (!m_pending || !db.IsOpen() || !StoreIsFree(db.Path(), 0)) {
        return false;
    }
    db.UseWriteAhead();
    upgrade();
    m_pending = false;
    m_unreadable = false;
    ++m_generation;
    LogInfo("%s: the database is free again; the start is finished.", "StoreCatchUp");
    return true;
}

}  // namespace tovan
