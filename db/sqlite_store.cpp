/*
 * Implements the store over one SQLite connection and the device store built on it. Device calls
 * pass straight to CDatabaseControl, history and seen-address calls pass to free functions that
 * take the connection, and start and catch-up calls go to the program-wide StoreCatchUp.
 * SqliteFault turns SQLite result codes into StoreFault, both for a failed open and for the last
 * failed write. OpenAnother gives another thread a store that owns its own connection. The
 * program's and the windows' stores are made once and live until exit.
 */
#include "sqlite_store.h"

#include <fstream>
#include <iterator>

#include "cpp_sqlite3.h"
#include "data_paths.h"
#include "database_control.h"
#include "database_seed.h"
#include "device_changes.h"
#include "device_columns.h"
#include "device_keywords.h"
#include "history_store.h"
#include "log.h"
#include "schema_version.h"
#include "seen_addresses.h"
#include "store_catch_up.h"
#include "text.h"

namespace tovan {

namespace {

// Primary SQLite result codes, matched exactly by SqliteFault; any other code falls to kOther.
constexpr int kSqliteBusy = 5;
constexpr int kSqliteLocked = 6;
constexpr int kSqliteReadOnly = 8;
constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteNotADatabase = 26;

// A store with a connection of its own, for a thread of its own.
struct OwnedConnection {
    // Declared before devices so the connection exists when the device store is built on it.
    CppSQLite3DB db;
    CDatabaseControl devices{db};
};

// OwnedConnection is listed as the first base, so its members are built before SqliteStore binds
// references to them, and they are destroyed after it.
class OwnedSqliteStore : private OwnedConnection, public SqliteStore {
public:
    OwnedSqliteStore() : SqliteStore(OwnedConnection::db, OwnedConnection::devices) {}
    // Closes while the connection still exists; Close never throws, so this is fine in a
    // destructor.
    ~OwnedSqliteStore() override { Close(); }
};

}  // namespace

// 0 is SQLite's success code; busy and locked both mean the file is held by another connection.
StoreFault SqliteFault(int code) {
    switch (code) {
        case 0:
            return StoreFault::kNone;
        case kSqliteCorrupt:
        case kSqliteNotADatabase:
            return StoreFault::kDamaged;
        case kSqliteBusy:
        case kSqliteLocked:
            return StoreFault::kHeld;
        case kSqliteReadOnly:
            return StoreFault::kReadOnly;
        default:
            return StoreFault::kOther;
    }
}

// Every store frees the query methods' device lists through the device store's own free.
void Store::FreeDeviceList(DeviceRecord* first) {
    CDatabaseControl::FreeDeviceList(first);
}

// Any result of MacExists other than 1 (absent or failed) is passed back unchanged. When the MAC
// exists, the result is 1 only if the record was read into stored, and -1 if that read failed.
int Store::FindScannedDevice(const char16_t* mac, DeviceRecord* stored) {
    const int exists = MacExists(mac);
    if (exists != 1) {
        return exists;
    }
    return GetDeviceByMac(mac, stored) == 0 ? 1 : -1;
}

// An empty path gives empty bytes without touching the disk. A file that cannot be opened also
// gives empty bytes; otherwise the whole file is read as binary.
std::string ReadKeptPicture(const std::u16string& relative) {
    if (relative.empty()) {
        return {};
    }
    std::ifstream in(GetDataPathUtf8(relative), std::ios::binary);
    return in ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string();
}

// answer selects the answer picture instead of the call picture.
std::string SqliteStore::ReadCallPicture(const CallLogRow& row, bool answer) {
    return ReadKeptPicture(answer ? row.answerPicture : row.picture);
}

SqliteStore::SqliteStore(CppSQLite3DB& db, CDatabaseControl& devices)
    : m_db(db), m_devices(devices) {}

int SqliteStore::Create(const std::u16string& location, std::string* reason) {
    return CreateDatabaseFromSchema(ToUtf8(location), reason);
}

// waitMs applies only to the open itself. The busy timeout goes back to kBusyTimeoutMs on success
// and on failure, so later statements do not wait waitMs. failure may be null.
int SqliteStore::Open(const std::u16string& location, int waitMs, StoreOpenFailure* failure) {
    try {
        m_db.SetBusyTimeout(waitMs);
        m_db.Open(location);
        m_db.SetBusyTimeout(CppSQLite3DB::kBusyTimeoutMs);
        return 0;
    } catch (const CppSQLite3Exception& error) {
        m_db.SetBusyTimeout(CppSQLite3DB::kBusyTimeoutMs);
        if (failure != nullptr) {
            *failure = {SqliteFault(error.Code()), error.Message()};
        }
        return -1;
    }
}

// Exceptions are swallowed so the destructor of OwnedSqliteStore can call this.
void SqliteStore::Close() {
    try {
        m_db.Close();
    } catch (const CppSQLite3Exception&) {
        // Closed anyway.
    }
}

bool SqliteStore::IsOpen() const {
    return m_db.IsOpen();
}

std::u16string SqliteStore::Location() const {
    return m_db.Path();
}

// A fresh connection on the same file, not a share of this one. On failure it logs the message and
// returns null.
std::unique_ptr<Store> SqliteStore::OpenAnother(int waitMs) const {
    auto another = std::make_unique<OwnedSqliteStore>();
    StoreOpenFailure failure;
    if (another->Open(Location(), waitMs, &failure) != 0) {
        LogError("%s: %s", "SqliteStore::OpenAnother", ToUtf8(failure.message).c_str());
        return nullptr;
    }
    return another;
}

SchemaCheck SqliteStore::UpgradeLayout(int* found) {
    return UpgradeToCurrentSchema(m_db, found);
}

// A negative version (the read failed) counts as not behind; only a readable version below
// kSchemaVersion does.
bool SqliteStore::LayoutBehind() {
    const int version = ReadSchemaVersion(m_db);
    return version >= 0 && version < kSchemaVersion;
}

// Returns the version this build writes, not the version the file holds.
int SqliteStore::LayoutVersion() const {
    return kSchemaVersion;
}

void SqliteStore::MakeReadOnly() {
    m_db.MakeReadOnly();
}

bool SqliteStore::MadeReadOnly() const {
    return m_db.MadeReadOnly();
}

// The catch-up state belongs to the whole program, so every SqliteStore shares it whatever its
// connection.
bool SqliteStore::FinishStart(const std::function<void()>& upgrade) {
    return StoreCatchUp::Program().AtStart(m_db, upgrade);
}

bool SqliteStore::CatchUp(const std::function<void()>& upgrade) {
    return StoreCatchUp::Program().TryCatchUp(m_db, upgrade);
}

bool SqliteStore::StartUnreadable() const {
    return StoreCatchUp::Program().Unreadable();
}

uint64_t SqliteStore::CatchUpGeneration() const {
    return StoreCatchUp::Program().Generation();
}

// Both pointers must be non-null. stamp is set only on success, and failure only on an exception.
int SqliteStore::ReadDataStamp(std::optional<DataStamp>* stamp, std::u16string* failure) {
    try {
        *stamp = m_db.ReadDataStamp();
        return 0;
    } catch (const CppSQLite3Exception& error) {
        *failure = error.Message();
        return -1;
    }
}

// The device calls below return the device store's results unchanged.
int SqliteStore::AddDevice(const DeviceRecord* record, bool useDefaultRelays) {
    return m_devices.AddDevice(record, useDefaultRelays);
}

int SqliteStore::GetDeviceById(int32_t id, DeviceRecord* record) {
    return m_devices.GetDeviceById(id, record);
}

int SqliteStore::GetDeviceByIp(const char16_t* ip, DeviceRecord* record) {
    return m_devices.GetDeviceByIp(ip, record);
}

int SqliteStore::GetDeviceByMac(const char16_t* mac, DeviceRecord* record) {
    return m_devices.GetDeviceByMac(mac, record);
}

int SqliteStore::UpdateDevice(const DeviceRecord* record) {
    return m_devices.UpdateDevice(record);
}

int SqliteStore::UpdateDeviceColumns(const DeviceRecord& before, const DeviceRecord& after,
                                     uint32_t columns) {
    return m_devices.UpdateDeviceColumns(before, after, columns);
}

int SqliteStore::UpdateDeviceByMac(const DeviceRecord* record, int32_t mode) {
    return m_devices.UpdateDeviceByMac(record, mode);
}

int SqliteStore::MacExists(const char16_t* mac) {
    return m_devices.MacExists(mac);
}

int SqliteStore::SetDeviceState(const char16_t* mac, int32_t state) {
    return m_devices.SetDeviceState(mac, state);
}

int SqliteStore::ResetAllStates() {
    return m_devices.ResetAllStates();
}

int SqliteStore::DeleteDevice(int32_t id) {
    return m_devices.DeleteDevice(id);
}

DeviceRecord* SqliteStore::QueryDevicePage(const std::u16string& filter, int32_t state,
                                           int32_t offset, int32_t rowCount) {
    return m_devices.QueryDevicePage(filter, state, offset, rowCount);
}

int SqliteStore::CountQueriedDevices(const std::u16string& filter, int32_t state) {
    return m_devices.CountQueriedDevices(filter, state);
}

DeviceRecord* SqliteStore::QueryDevices(const std::u16string& filter, int* count, int32_t state) {
    return m_devices.QueryDevices(filter, count, state);
}

// Filters the full list down to shown devices, keeping their order. For example, with limit 2 and
// a list A shown, B hidden, C shown, D shown, the result is A then C, and B and D are deleted. A
// limit of 0 or less frees every node and returns null.
DeviceRecord* SqliteStore::QueryShownDevices(int limit) {
    int count = 0;
    DeviceRecord* all = m_devices.QueryDevices(u"", &count, 2);
    // Only the first `limit` shown devices are kept; the list is short at any site.
    DeviceRecord* first = nullptr;
    // end always points at the next pointer of the last kept node, so each append is constant
    // time.
    DeviceRecord** end = &first;
    int kept = 0;
    while (all != nullptr) {
        DeviceRecord* next = all->next;
        // Each node is detached before it is kept or deleted, so a deleted node never links to the
        // rest.
        all->next = nullptr;
        if (all->IsShowView != 0 && kept < limit) {
            *end = all;
            end = &all->next;
            ++kept;
        } else {
            delete all;
        }
        all = next;
    }
    return first;
}

// The vector is cleared first, so after a failure it holds the rows read before the exception.
// failure must be non-null.
int SqliteStore::ReadAllDevices(std::vector<DeviceRecord>* devices, std::u16string* failure) {
    devices->clear();
    try {
        CppSQLite3Query query = m_db.ExecuteQuery(u"select * from Devices order by ID");
        for (; !query.IsEof(); query.NextRow()) {
            DeviceRecord row{};
            ReadDeviceColumns(row, query, kDeviceColumnCount);
            // The vector holds copies, so the list link read from the columns is cleared.
            row.next = nullptr;
            devices->push_back(row);
        }
        return 0;
    } catch (const CppSQLite3Exception& error) {
        *failure = error.Message();
        return -1;
    }
}

// Both calls read the device store's class-level record of the last failure, not this instance's
// m_devices.
std::u16string SqliteStore::LastWriteFailure() const {
    return CDatabaseControl::LastWriteFailure();
}

StoreFault SqliteStore::LastWriteFault() const {
    return SqliteFault(CDatabaseControl::LastWriteFailureCode());
}

// A closed connection fails at once without running BEGIN.
int SqliteStore::BeginBatch() {
    if (!m_db.IsOpen()) {
        return -1;
    }
    try {
        return m_db.ExecuteStatement(u"BEGIN") == 0 ? 0 : -1;
    } catch (const CppSQLite3Exception& error) {
        LogWarn("%s: %s", "StoreBatch", ToUtf8(error.Message()).c_str());
        return -1;
    }
}

// COMMIT is tried three times, and each failure is logged. If all three fail, the batch is rolled
// back and failure gets the last message, for example a lock held on every attempt. failure may be
// null.
int SqliteStore::CommitBatch(std::u16string* failure) {
    // The batch's devices join the keyword index in one write; left out, they are still found,
    // and the next batch tries again.
    IndexPendingDeviceKeywords(m_db);
    std::u16string why;
    for (int attempt = 0; attempt < 3; ++attempt) {
        // A full disk or a lock held elsewhere is a result, not an exception.
        try {
            const int result = m_db.ExecuteStatement(u"COMMIT");
            if (result == 0) {
                return 0;
            }
            why = CppSQLite3Exception::ForCode(result).Message();
        } catch (const CppSQLite3Exception& error) {
            why = error.Message();
        }
        LogError("%s: %s", "StoreBatch", ToUtf8(why).c_str());
    }
    try {
        m_db.ExecuteStatement(u"ROLLBACK");
    } catch (const CppSQLite3Exception&) {
        // Already rolled back by SQLite itself.
    }
    if (failure != nullptr) {
        *failure = why;
    }
    return -1;
}

// Indexes pending devices outside a batch.
void SqliteStore::Settle() {
    IndexPendingDeviceKeywords(m_db);
}

void SqliteStore::Trim() {
    // The journal of device changes keeps its newest rows only; a scan adds two a device.
    PruneDeviceChanges(m_db);
}

// The tovan:: qualifier is needed because the member of the same name would otherwise hide the
// free function.
int SqliteStore::AddCallLog(const CallLogRow& row, std::u16string* failure) {
    return tovan::AddCallLog(m_db, row, failure);
}

int SqliteStore::AddDoorLog(const DoorLogRow& row, std::u16string* failure) {
    return tovan::AddDoorLog(m_db, row, failure);
}

int SqliteStore::RecountCallLog(const CallLogRow& row, std::u16string* failure) {
    return tovan::RecountCallLog(m_db, row, failure);
}

std::vector<CallLogRow> SqliteStore::QueryCallLog(const HistoryFilter& filter, int offset,
                                                  int limit) {
    return tovan::QueryCallLog(m_db, filter, offset, limit);
}

std::vector<DoorLogRow> SqliteStore::QueryDoorLog(const HistoryFilter& filter, int offset,
                                                  int limit) {
    return tovan::QueryDoorLog(m_db, filter, offset, limit);
}

int SqliteStore::CountCallLog(const HistoryFilter& filter) {
    return tovan::CountCallLog(m_db, filter);
}

int SqliteStore::CountDoorLog(const HistoryFilter& filter) {
    return tovan::CountDoorLog(m_db, filter);
}

std::vector<HistoryDevice> SqliteStore::ListHistoryDevices() {
    return tovan::ListHistoryDevices(m_db);
}

int SqliteStore::CountUnseenMissedCalls() {
    return tovan::CountUnseenMissedCalls(m_db);
}

int SqliteStore::MarkCallsSeen() {
    return tovan::MarkCallsSeen(m_db);
}

int SqliteStore::PruneHistory(int64_t now, int maxAgeDays, int64_t maxBytes,
                              const std::function<void(const std::u16string&)>& removePicture) {
    return tovan::PruneHistory(m_db, now, maxAgeDays, maxBytes, removePicture);
}

std::u16string SqliteStore::SeenAddress(const std::u16string& mac) {
    return tovan::SeenAddress(m_db, mac);
}

int SqliteStore::SetSeenAddress(const std::u16string& mac, const std::u16string& ip) {
    return tovan::SetSeenAddress(m_db, mac, ip);
}

// Made on first call under thread-safe static initialization and never deleted, so no destructor
// runs at exit.
Store& ProgramSqliteStore() {
    static SqliteStore* const store =
        new SqliteStore(ProgramDatabase(), *CDatabaseControl::GetInstance());
    return *store;
}

// The store itself is bound once, to the windows' database and device store as they were at the
// first call.
Store& WindowSqliteStore() {
    // Asked each time: the windows' connection follows the program's when it is reopened.
    static SqliteStore* const store =
        new SqliteStore(WindowDatabase(), *CDatabaseControl::ForWindow());
    CDatabaseControl::ForWindow();
    return *store;
}

}  // namespace tovan
