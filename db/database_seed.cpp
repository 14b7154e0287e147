#include "database_seed.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>

#include "schema_sql.h"

namespace tovan {

int CreateDatabaseFromSchema(const std::string& path, std::string* reason) {
    struct stat info {};
    if (stat(path.c_str(), &info) == 0) {
        return 0;
    }
    // Made beside under another name and renamed, so a start cut short leaves no half database
    // that a later start would take for the user's.
    const std::string partial = path + ".partial";
    std::remove(partial.c_str());
    sqlite3* db = nullptr;
    int rc =
        sqlite3_open_v2(partial.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_exec(db, kDeviceSchemaSql, nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
        *reason = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    }
    if (sqlite3_close(db) != SQLITE_OK && rc == SQLITE_OK) {
        rc = SQLITE_ERROR;
        *reason = "closing failed";
    }
    if (rc == SQLITE_OK && std::rename(partial.c_str(), path.c_str()) != 0) {
        rc = SQLITE_CANTOPEN;
        *reason = "renaming failed";
    }
    if (rc != SQLITE_OK) {
        std::remove(partial.c_str());
        return -1;
    }
    return 0;
}

}  // namespace tovan
