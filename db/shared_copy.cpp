/*
 * Keeps a desk's own SQLite copy of the server's device list, plus the history rows written while
 * the server is away. Parts bundles one connection with the device control and the SqliteStore
 * built on it, so all three share that connection. Open makes, opens, upgrades and prepares the
 * file, and tries once more after moving a damaged file aside. ReplaceDevices rewrites the whole
 * list and the SharedCopyMade marker in one transaction. KeptCalls and KeptDoors, with ForgetCall
 * and ForgetDoor, let the caller drain the kept rows once they are sent.
 */
#include "shared_copy.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "cpp_sqlite3.h"
#include "database_control.h"
#include "device_columns.h"
#include "log.h"
#include "sqlite_store.h"
#include "text.h"

namespace tovan {

namespace {

// Every column, the ID and state with them: the copy is the server's list as it stands.
constexpr DeviceWriteShape kCopiedDevice{
    u"ID,Type,State,Model,IP,MAC,LocalName,Firmware,IsShowView,RTSPUser,RTSPPassword,UnlockUser,"
    u"UnlockPassword,WebUser,WebPassword,RTSPUrl,SupportCall,RelayA,RelayB,RelayC,RelayD,RelayNum,"
    u"Extension",
    u""};
// Fails the build if a device column is missing from this list, so the copy keeps every column.
static_assert(DeviceColumnBits(kCopiedDevice.columns) == AllDeviceColumnsBut(u""));

// One marker row naming the server the list came from and when it was copied. IF NOT EXISTS lets
// every open run it.
constexpr char16_t kMadeTable[] =
    u"CREATE TABLE IF NOT EXISTS SharedCopyMade (Server TEXT NOT NULL, CopiedUtc TEXT NOT NULL);";

// Used as the query limit, so KeptCalls and KeptDoors read every row.
constexpr int kAll = std::numeric_limits<int>::max();

// A statement whose failure is raised, however SQLite reports it.
void Run(CppSQLite3DB& db, std::u16string_view sql, SqlValues values = {}) {
    // Some failures come back as result codes rather than exceptions. Raising them here lets
    // callers cover both with one try.
    if (const int result = db.ExecuteStatement(sql, values); result != 0) {
        throw CppSQLite3Exception::ForCode(result);
    }
}

}  // namespace

struct SharedCopy::Parts {
    CppSQLite3DB db;
    // Members are built in declaration order, so db exists before devices and store are given it.
    CDatabaseControl devices{db};
    SqliteStore store{db, devices};
};

SharedCopy::SharedCopy() : m_parts(std::make_unique<Parts>()) {}

SharedCopy::~SharedCopy() {
    Close();
}

int SharedCopy::Open(const std::u16string& path, std::u16string* why) {
    if (OpenOnce(path, why) == 0) {
        return 0;
    }
    // The store is closed before Damaged opens its own probe and before any file is renamed.
    m_parts->store.Close();
    // A copy is only the server's list again: a damaged one is set aside, not worked around.
    if (!Damaged(path)) {
        return -1;
    }
    const std::string file = ToUtf8(path);
    const std::string aside = file + ".damaged";
    // The -wal and -shm files move together with the main file. Each earlier .damaged file is
    // removed first, so the rename has a free name.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::remove((aside + suffix).c_str());
        std::rename((file + suffix).c_str(), (aside + suffix).c_str());
    }
    LogError(
        "%s: the desk's copy %s is damaged (%s): set aside as %s, and made again from the "
        "server.",
        "SharedCopy", file.c_str(), ToUtf8(*why).c_str(), aside.c_str());
    // Only one retry. A second failure is returned with its own *why.
    return OpenOnce(path, why);
}

int SharedCopy::OpenOnce(const std::u16string& path, std::u16string* why) {
    std::string reason;
    if (m_parts->store.Create(path, &reason) != 0) {
        *why = FromUtf8(reason);
        return -1;
    }
    StoreOpenFailure failure;
    if (m_parts->store.Open(path, kStoreStartWaitMs, &failure) != 0) {
        *why = failure.message;
        return -1;
    }
    int found = 0;
    // kCurrent and kUpgraded are both accepted. A failed upgrade or a newer layout is refused,
    // reporting the version found.
    if (const SchemaCheck check = m_parts->store.UpgradeLayout(&found);
        check == SchemaCheck::kFailed || check == SchemaCheck::kNewer) {
        *why = u"its layout " + FromUtf8(std::to_string(found)) + u" cannot be used";
        return -1;
    }
    try {
        Run(m_parts->db, kMadeTable);
    } catch (const CppSQLite3Exception& error) {
        *why = error.Message();
        return -1;
    }
    return 0;
}

bool SharedCopy::Damaged(const std::u16string& path) {
    CppSQLite3DB probe;
    try {
        probe.Open(path);
        // quick_check returns the single row "ok" when it finds no damage. Anything else, or no
        // row at all, counts as damaged.
        CppSQLite3Query check = probe.ExecuteQuery(u"PRAGMA quick_check;");
        const char16_t* verdict = check.IsEof() ? nullptr : check.FieldText(0);
        return verdict == nullptr || std::u16string_view(verdict) != u"ok";
    } catch (const CppSQLite3Exception& error) {
        // An open or check that raises counts as damage only when its code maps to
        // StoreFault::kDamaged.
        return SqliteFault(error.Code()) == StoreFault::kDamaged;
    }
}

void SharedCopy::Close() {
    m_parts->store.Close();
}

Store& SharedCopy::Rows() {
    return m_parts->store;
}

bool SharedCopy::CopiedFrom(const std::string& server) {
    try {
        const std::u16string name = FromUtf8(server);
        const SqlValue values[] = {std::u16string_view(name)};
        CppSQLite3Query query =
            m_parts->db.ExecuteQuery(u"select 1 from SharedCopyMade where Server=?;", values);
        return !query.IsEof();
    } catch (const CppSQLite3Exception& error) {
        LogError("%s: %s", "SharedCopy::CopiedFrom", ToUtf8(error.Message()).c_str());
        return false;
    }
}

int SharedCopy::ReplaceDevices(const std::vector<DeviceRecord>& devices, const std::string& server,
                               std::u16string* why) {
    CppSQLite3DB& db = m_parts->db;
    try {
        // IMMEDIATE takes the write lock at once. The delete, the inserts and the marker then
        // commit or roll back together, so the file never keeps a half-written list.
        Run(db, u"BEGIN IMMEDIATE;");
        try {
            Run(db, u"DELETE FROM Devices;");
            for (const DeviceRecord& device : devices) {
                const DeviceWrite write(kCopiedDevice, device);
                Run(db, write.Sql(), write.Values());
            }
            const std::u16string name = FromUtf8(server);
            const std::u16string now = UtcNow();
            const SqlValue made[] = {std::u16string_view(name), std::u16string_view(now)};
            Run(db, u"DELETE FROM SharedCopyMade;");
            Run(db, u"INSERT INTO SharedCopyMade(Server, CopiedUtc) VALUES (?,?);", made);
            Run(db, u"COMMIT;");
        } catch (const CppSQLite3Exception&) {
            // The rollback's own result is ignored. The original failure is raised again to the
            // outer catch.
            db.ExecuteStatement(u"ROLLBACK;");
            throw;
        }
        // The list is written whole each time: its log is emptied, not left to grow.
        db.ExecuteStatement(u"PRAGMA wal_checkpoint(TRUNCATE);");
        return 0;
    } catch (const CppSQLite3Exception& error) {
        *why = error.Message();
        return -1;
    }
}

std::vector<CallLogRow> SharedCopy::KeptCalls() {
    std::vector<CallLogRow> rows = m_parts->store.QueryCallLog({}, 0, kAll);
    // Reversed to give oldest first, as declared. SharedStore sends the rows in this order and
    // stops at the first failure.
    std::reverse(rows.begin(), rows.end());
    return rows;
}

std::vector<DoorLogRow> SharedCopy::KeptDoors() {
    std::vector<DoorLogRow> rows = m_parts->store.QueryDoorLog({}, 0, kAll);
    std::reverse(rows.begin(), rows.end());
    return rows;
}

int SharedCopy::ForgetCall(int id) {
    return Forget(u"DELETE FROM CallLog WHERE ID=?;", id);
}

int SharedCopy::ForgetDoor(int id) {
    return Forget(u"DELETE FROM DoorLog WHERE ID=?;", id);
}

// Failures are logged and returned as -1 rather than raised, and the row stays in the copy.
int SharedCopy::Forget(std::u16string_view sql, int id) {
    const SqlValue values[] = {id};
    try {
        Run(m_parts->db, sql, values);
        return 0;
    } catch (const CppSQLite3Exception& error) {
        LogError("%s: %s", "SharedCopy", ToUtf8(error.Message()).c_str());
        return -1;
    }
}

}  // namespace tovan
