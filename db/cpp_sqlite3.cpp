/*
 * Wraps SQLite connections, each behind a recursive lock. Every Execute method goes through
 * Prepare, which takes the statement for its SQL text from the StatementCache, or prepares and
 * keeps one, and binds the values by position. Statements without rows are stepped and given back
 * at once. ExecuteQuery hands both the stepped statement and the lock to a CppSQLite3Query, which
 * keeps the connection until the query ends. Failures become CppSQLite3Exception, and
 * WindowDatabase reopens its reading connection whenever ProgramDatabase's connection has closed
 * or reopened.
 */
#include "cpp_sqlite3.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "log.h"
#include "store_fault_guard.h"
#include "text.h"

namespace tovan {

namespace {

// The connection's last error in UTF-16; empty when there is no connection or no message.
std::u16string SqliteMessage(sqlite3* db) {
    const void* message = db != nullptr ? sqlite3_errmsg16(db) : nullptr;
    return message != nullptr ? std::u16string(static_cast<const char16_t*>(message)) : u"";
}

// Marked noreturn, so callers need nothing after a Raise.
[[noreturn]] void Raise(int code, std::u16string_view detail) {
    throw CppSQLite3Exception(code, detail);
}

constexpr char16_t kNotOpen[] = u"Database not open";
constexpr char16_t kNullStatement[] = u"Null Virtual Machine pointer";
constexpr char16_t kBadField[] = u"Invalid field index requested";

}  // namespace

// ---- CppSQLite3Exception

CppSQLite3Exception::CppSQLite3Exception(int code, std::u16string_view detail) : m_code(code) {
    // Builds "<name>[<code>]: <detail>"; e.g. code 5 gives "SQLITE_BUSY[5]: " followed by the
    // detail.
    char number[16];
    std::snprintf(number, sizeof(number), "%d", code);
    m_message = CodeName(code);
    m_message += u"[";
    m_message += FromUtf8(number);
    m_message += u"]: ";
    m_message += detail;
}

// sqlite3_errstr needs no connection, so this works where none is open.
CppSQLite3Exception CppSQLite3Exception::ForCode(int code) {
    return CppSQLite3Exception(code, FromUtf8(sqlite3_errstr(code)));
}

const char16_t* CppSQLite3Exception::CodeName(int code) {
    static constexpr const char16_t* kNames[] = {
        u"SQLITE_OK",       u"SQLITE_ERROR",     u"SQLITE_INTERNAL", u"SQLITE_PERM",
        u"SQLITE_ABORT",    u"SQLITE_BUSY",      u"SQLITE_LOCKED",   u"SQLITE_NOMEM",
        u"SQLITE_READONLY", u"SQLITE_INTERRUPT", u"SQLITE_IOERR",    u"SQLITE_CORRUPT",
        u"SQLITE_NOTFOUND", u"SQLITE_FULL",      u"SQLITE_CANTOPEN", u"SQLITE_PROTOCOL",
        u"SQLITE_EMPTY",    u"SQLITE_SCHEMA",    u"SQLITE_TOOBIG",   u"SQLITE_CONSTRAINT",
        u"SQLITE_MISMATCH", u"SQLITE_MISUSE",    u"SQLITE_NOLFS",    u"SQLITE_AUTH",
        u"SQLITE_FORMAT",   u"SQLITE_RANGE"};
    // Primary codes 0 to 25 are indexes into the table. Negative codes, and extended codes (whose
    // higher bits make them larger), fall through to the switch and, unless listed there, read as
    // UNKNOWN_ERROR.
    if (code >= 0 && code < static_cast<int>(std::size(kNames))) {
        return kNames[code];
    }
    switch (code) {
        case 100:
            return u"SQLITE_ROW";
        case 101:
            return u"SQLITE_DONE";
        case CPPSQLITE_ERROR:
            return u"CPPSQLITE_ERROR";
        default:
            return u"UNKNOWN_ERROR";
    }
}

// ---- CppSQLite3Query

CppSQLite3Query::CppSQLite3Query(std::unique_lock<std::recursive_mutex> hold, sqlite3* db,
                                 sqlite3_stmt* statement, bool atEnd, StatementCache* cache)
    : m_db(db),
      m_statement(statement),
      m_atEnd(atEnd),
      m_fieldCount(statement != nullptr ? sqlite3_column_count(statement) : 0),
      m_ownsStatement(statement != nullptr),
      m_cache(cache),
      m_hold(std::move(hold)) {}

// The lock moves with the statement. Clearing other's statement and ownership keeps its destructor
// from ending a statement that is now this query's.
CppSQLite3Query::CppSQLite3Query(CppSQLite3Query&& other) noexcept
    : m_db(other.m_db),
      m_statement(other.m_statement),
      m_atEnd(other.m_atEnd),
      m_fieldCount(other.m_fieldCount),
      m_ownsStatement(other.m_ownsStatement),
      m_cache(other.m_cache),
      m_hold(std::move(other.m_hold)) {
    other.m_statement = nullptr;
    other.m_ownsStatement = false;
}

CppSQLite3Query& CppSQLite3Query::operator=(CppSQLite3Query&& other) noexcept {
    if (this != &other) {
        // This query's own statement is ended and its hold released before it takes the other's,
        // so it never holds two.
        FinalizeQuietly();
        m_db = other.m_db;
        m_statement = other.m_statement;
        m_atEnd = other.m_atEnd;
        m_fieldCount = other.m_fieldCount;
        m_ownsStatement = other.m_ownsStatement;
        m_cache = other.m_cache;
        m_hold = std::move(other.m_hold);
        other.m_statement = nullptr;
        other.m_ownsStatement = false;
    }
    return *this;
}

CppSQLite3Query::~CppSQLite3Query() {
    FinalizeQuietly();
}

// Ignores the result of ending; the destructor and move assignment use it, and it always releases
// the hold, even when no statement is owned.
void CppSQLite3Query::FinalizeQuietly() noexcept {
    if (m_statement != nullptr && m_ownsStatement) {
        EndStatement();
    }
    m_statement = nullptr;
    Release();
}

int CppSQLite3Query::EndStatement() noexcept {
    // Without a cache, the statement is finalized; with one, it goes back for reuse.
    return m_cache != nullptr ? m_cache->Give(m_statement) : sqlite3_finalize(m_statement);
}

void CppSQLite3Query::Release() noexcept {
    // A moved-from or already released hold owns nothing, so releasing twice is a no-op.
    if (m_hold.owns_lock()) {
        m_hold.unlock();
    }
}

void CppSQLite3Query::CheckStatement() const {
    // Raised for a default-made or moved-from query, and for one whose statement ended through
    // NextRow or Finalize.
    if (m_statement == nullptr) {
        Raise(CPPSQLITE_ERROR, kNullStatement);
    }
}

bool CppSQLite3Query::IsEof() const {
    CheckStatement();
    return m_atEnd;
}

int CppSQLite3Query::FieldCount() const {
    CheckStatement();
    return m_fieldCount;
}

const char16_t* CppSQLite3Query::FieldText(int field) const {
    CheckStatement();
    // A bad index raises here, whereas FieldInt64 returns 0 for the same index.
    if (field < 0 || field >= m_fieldCount) {
        Raise(CPPSQLITE_ERROR, kBadField);
    }
    // At the end this gives null, exactly as an SQL NULL in a current row does.
    if (m_atEnd) {
        return nullptr;  // no current row
    }
    return static_cast<const char16_t*>(sqlite3_column_text16(m_statement, field));
}

int64_t CppSQLite3Query::FieldInt64(int field) const {
    CheckStatement();
    // A bad index or the end of the rows reads as 0 instead of raising.
    if (field >= 0 && field < m_fieldCount && !m_atEnd) {
        return sqlite3_column_int64(m_statement, field);
    }
    return 0;
}

int CppSQLite3Query::FieldInt(int field) const {
    CheckStatement();
    // The fast path is taken only for integer storage. Other columns fall through to FieldText,
    // which raises on a bad index, so FieldInt on a bad index raises.
    if (field >= 0 && field < m_fieldCount && !m_atEnd &&
        sqlite3_column_type(m_statement, field) == SQLITE_INTEGER) {
        // What reading its decimal text would give, without making the text.
        const sqlite3_int64 value = sqlite3_column_int64(m_statement, field);
        // Out-of-range integers saturate: 5000000000 gives 2147483647.
        return static_cast<int>(std::clamp<sqlite3_int64>(value, INT32_MIN, INT32_MAX));
    }
    const char16_t* text = FieldText(field);
    if (text == nullptr) {
        return 0;
    }
    // Skips leading whitespace (space and tab to carriage return), so "  -42abc" reads as -42.
    // Parsing stops at the first non-digit, so "3.7" reads as 3.
    while (*text == u' ' || (*text >= u'\t' && *text <= u'\r')) {
        ++text;
    }
    bool negative = false;
    if (*text == u'+' || *text == u'-') {
        negative = *text == u'-';
        ++text;
    }
    // Accumulate in 64 bits and keep to the 32-bit range, as a stored text may hold anything.
    long long value = 0;
    for (; *text >= u'0' && *text <= u'9'; ++text) {
        value = value * 10 + (*text - u'0');
        // The magnitude is capped at 2^31, keeping long digit strings from overflowing:
        // "-99999999999" gives exactly -2147483648.
        if (value > 2147483648LL) {
            value = 2147483648LL;
        }
    }
    value = negative ? -value : value;
    // The positive side allows one less, so "2147483648" gives 2147483647.
    if (value > 2147483647LL) {
        value = 2147483647LL;
    }
    return static_cast<int>(value);
}

void CppSQLite3Query::NextRow() {
    CheckStatement();
    const int result = sqlite3_step(m_statement);
    if (result == SQLITE_DONE) {
        // SQLITE_DONE moves to the end, and any field read then gives null or 0.
        m_atEnd = true;
    } else if (result == SQLITE_ROW) {
        m_atEnd = false;
    } else {
        // The failed statement is ended at once, so every later call on this query raises
        // kNullStatement.
        const int finalized = EndStatement();
        m_statement = nullptr;
        // The message is read while the connection is still held; once released, another thread's
        // statement could replace the connection's last error.
        const std::u16string message = SqliteMessage(m_db);
        Release();
        Raise(finalized, message);
    }
}

void CppSQLite3Query::Finalize() {
    // Unlike the destructor, this reports a failure reported by ending the statement, after it has
    // released the connection.
    if (m_statement != nullptr && m_ownsStatement) {
        const int result = EndStatement();
        m_statement = nullptr;
        const std::u16string message = SqliteMessage(m_db);
        Release();
        if (result != SQLITE_OK) {
            Raise(result, message);
        }
    }
}

// ---- CppSQLite3DB

CppSQLite3DB::~CppSQLite3DB() {
    // A destructor must not throw: a failed close is dropped here.
    try {
        Close();
    } catch (const CppSQLite3Exception&) {
        // Ending anyway: nothing left to tell.
    }
}

void CppSQLite3DB::Open(const std::u16string& path) {
    std::lock_guard guard(m_lock);
    // Takes m_lock first; callers such as OpenForReading may already hold it, which the recursive
    // lock allows.
    InstallStoreFaultGuard();
    sqlite3* db = nullptr;
    // Every use of the connection holds m_lock, so SQLite's own per-call mutex is left out.
    const int result =
        sqlite3_open_v2(ToUtf8(path).c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    // sqlite3_open_v2 may hand back a connection even when it fails. Its message is read first,
    // then the connection is closed before raising.
    if (result != SQLITE_OK) {
        const std::u16string message = SqliteMessage(db);
        sqlite3_close(db);
        Raise(result, message);
    }
    // Set before the schema read, so that read waits this long (60 s by default, 250 ms for the
    // windows) before the file counts as held.
    sqlite3_busy_timeout(db, m_busyTimeoutMs);
    // Opening reads nothing: read the schema now, so that a file that is no database (damaged,
    // or something else entirely) is reported at start and not as an empty device list.
    const int read =
        sqlite3_exec(db, "select count(*) from sqlite_master", nullptr, nullptr, nullptr);
    // Busy or locked means another program holds the file, not a damaged one. The connection is
    // kept, and no exception is raised.
    const bool held = read == SQLITE_BUSY || read == SQLITE_LOCKED;
    if (held) {
        // Another program holds the file: the connection is kept, and reads as soon as it can.
        LogWarn("%s: %s is held by another program: %s", "CppSQLite3DB::Open", ToUtf8(path).c_str(),
                sqlite3_errmsg(db));
    } else if (read != SQLITE_OK) {
        const std::u16string message = SqliteMessage(db);
        sqlite3_close(db);
        Raise(read, message);
    }
    // Each setting would wait out the holder again: they are made once it is free.
    if (!held) {
        SetJournal(db);
    }
    // m_db is set only after every check passes, so a failed Open leaves it as it was.
    m_db = db;
    // A fresh connection starts writable whatever an earlier one turned into.
    m_readOnlyAfterFault = false;
    // The lock order is m_lock, then m_stateLock, here and in every writer of the state. The
    // getters take m_stateLock alone, so they never wait on a statement.
    std::lock_guard state(m_stateLock);
    m_open = true;
    m_heldAtOpen = held;
    m_madeReadOnly = false;
    m_path = path;
    // The count tells a reopened file from the old one, for WindowDatabase and for the data stamp.
    ++m_openings;
}

void CppSQLite3DB::SetJournal(sqlite3* db) {
    // The device list reads the whole table every two seconds: keep it in memory between reads.
    sqlite3_exec(db, "PRAGMA cache_size = -32768", nullptr, nullptr, nullptr);
    // A scan answered by a whole site writes three statements per device within a second or
    // two. With a write-ahead journal and no flush to disk at each commit, that keeps up; a
    // power cut may lose the last few commits (online marks, newly found devices), never the
    // file's consistency. A file another program holds keeps its journal until UseWriteAhead.
    sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
}

void CppSQLite3DB::UseWriteAhead() {
    std::lock_guard guard(m_lock);
    if (m_db != nullptr) {
        // Applies the settings Open skipped for a held file, then clears the held flag.
        SetJournal(m_db);
        std::lock_guard state(m_stateLock);
        m_heldAtOpen = false;
    }
}

void CppSQLite3DB::MakeReadOnly() {
    std::lock_guard guard(m_lock);
    if (m_db != nullptr) {
        // query_only makes every later write through this connection fail, while reads go on.
        sqlite3_exec(m_db, "PRAGMA query_only = 1", nullptr, nullptr, nullptr);
        std::lock_guard state(m_stateLock);
        m_madeReadOnly = true;
    }
}

bool CppSQLite3DB::MadeReadOnly() const {
    std::lock_guard state(m_stateLock);
    return m_madeReadOnly;
}

bool CppSQLite3DB::HeldAtOpen() const {
    std::lock_guard state(m_stateLock);
    return m_heldAtOpen;
}

void CppSQLite3DB::OpenForReading(const std::u16string& path, int busyTimeoutMs) {
    std::lock_guard guard(m_lock);
    // Stored before Open, so Open's schema read already waits only this long. If Open raises, the
    // timeout stays changed and the query_only line is not reached.
    m_busyTimeoutMs = busyTimeoutMs;
    Open(path);
    sqlite3_exec(m_db, "PRAGMA query_only = 1", nullptr, nullptr, nullptr);
}

std::u16string CppSQLite3DB::Path() const {
    std::lock_guard state(m_stateLock);
    return m_path;
}

int64_t CppSQLite3DB::Openings() const {
    std::lock_guard state(m_stateLock);
    return m_openings;
}

void CppSQLite3DB::Close() {
    std::lock_guard guard(m_lock);
    if (m_db != nullptr) {
        // sqlite3_close refuses while statements remain unfinalized, so the cached ones are
        // finalized first.
        m_statements.Clear();
        const int result = sqlite3_close(m_db);
        // On failure, m_db and m_open stay as they were, and the connection still counts as open.
        if (result != SQLITE_OK) {
            Raise(result, SqliteMessage(m_db));
        }
        m_db = nullptr;
        std::lock_guard state(m_stateLock);
        m_open = false;
    }
}

void CppSQLite3DB::SetBusyTimeout(int milliseconds) {
    std::lock_guard guard(m_lock);
    // Kept as well for the next Open of this object.
    m_busyTimeoutMs = milliseconds;
    if (m_db != nullptr) {
        sqlite3_busy_timeout(m_db, milliseconds);
    }
}

bool CppSQLite3DB::IsOpen() const {
    std::lock_guard state(m_stateLock);
    return m_open;
}

void CppSQLite3DB::TurnReadOnlyAfterFault() {
    if (m_db == nullptr || m_readOnlyAfterFault || !StoreFaulted()) {
        return;
    }
    m_readOnlyAfterFault = true;
    // Its shared index now differs from the file's: writing on could damage the database for
    // the next program that opens it.
    sqlite3_exec(m_db, "PRAGMA query_only = 1", nullptr, nullptr, nullptr);
    // Static, so the error is logged once per process however many connections turn read-only.
    static std::atomic<bool> told{false};
    if (!told.exchange(true)) {
        LogError(
            "%s: the database's shared index can no longer be used (its folder or files were "
            "made read-only, or another program cut its \"-shm\" file short); the database is "
            "read-only until the console restarts.",
            "CppSQLite3DB");
    }
}

sqlite3_stmt* CppSQLite3DB::Prepare(std::u16string_view sql, SqlValues values) {
    TurnReadOnlyAfterFault();
    // Statements are found by their SQL text, so the same text with different values reuses one
    // prepared statement.
    sqlite3_stmt* statement = m_statements.Take(sql);
    if (statement == nullptr) {
        // The length is given in bytes: two per UTF-16 unit.
        const int result = sqlite3_prepare16_v2(m_db, sql.data(), static_cast<int>(sql.size() * 2),
                                                &statement, nullptr);
        if (result != SQLITE_OK) {
            Raise(result, SqliteMessage(m_db));
        }
        // Blank SQL, or SQL that is only comments, prepares without error but yields no statement.
        if (statement == nullptr) {
            Raise(SQLITE_MISUSE, u"not a statement");  // only blanks or comments
        }
        m_statements.Keep(sql, statement);
    }
    // SQLite numbers parameters from 1, in the order the values are given.
    int index = 1;
    for (const SqlValue& value : values) {
        int bound = SQLITE_OK;
        if (const int* number = std::get_if<int>(&value)) {
            bound = sqlite3_bind_int(statement, index, *number);
        } else if (const int64_t* wide = std::get_if<int64_t>(&value)) {
            bound = sqlite3_bind_int64(statement, index, *wide);
        } else {
            const std::u16string_view text = std::get<std::u16string_view>(value);
            // SQLITE_TRANSIENT makes SQLite copy the text, so the viewed string need not outlive
            // the call.
            bound = sqlite3_bind_text16(statement, index, text.data(),
                                        static_cast<int>(text.size() * 2), SQLITE_TRANSIENT);
        }
        if (bound != SQLITE_OK) {
            const std::u16string message = SqliteMessage(m_db);
            // A failed bind gives the statement back before raising, so the cache still ends it.
            m_statements.Give(statement);
            Raise(bound, message);
        }
        ++index;
    }
    return statement;
}

std::optional<DataStamp> CppSQLite3DB::ReadDataStamp() {
    std::lock_guard guard(m_lock);
    if (m_db == nullptr) {
        Raise(CPPSQLITE_ERROR, kNotOpen);
    }
    // Zero means a transaction is open on this connection; its uncommitted changes would make a
    // stamp mean nothing.
    if (sqlite3_get_autocommit(m_db) == 0) {
        return std::nullopt;
    }
    // A statement of its own, so the pager looks at the file and sees other processes' commits.
    sqlite3_stmt* statement =
        Prepare(u"select * from pragma_data_version, pragma_schema_version", {});
    DataStamp stamp;
    if (sqlite3_step(statement) == SQLITE_ROW) {
        // data_version moves only for other connections' commits, which is why this connection's
        // own changes are added below from sqlite3_total_changes64.
        stamp.otherCommits = sqlite3_column_int64(statement, 0);
        stamp.schema = sqlite3_column_int64(statement, 1);
    }
    const int finalized = m_statements.Give(statement);
    if (finalized != SQLITE_OK) {
        Raise(finalized, SqliteMessage(m_db));
    }
    stamp.opening = m_openings;
    stamp.ownChanges = sqlite3_total_changes64(m_db);
    return stamp;
}

int CppSQLite3DB::ExecuteStatement(std::u16string_view sql, SqlValues values) {
    std::lock_guard guard(m_lock);
    if (m_db == nullptr) {
        Raise(CPPSQLITE_ERROR, kNotOpen);
    }
    // The whole prepare and step is repeated while ending reports SQLITE_SCHEMA. A failed step
    // other than SQLITE_ERROR, such as busy or constraint, is not raised: it comes back as the
    // result of ending the statement.
    for (;;) {
        sqlite3_stmt* statement = Prepare(sql, values);
        const int stepped = sqlite3_step(statement);
        if (stepped == SQLITE_ERROR) {
            const std::u16string message = SqliteMessage(m_db);
            m_statements.Give(statement);
            Raise(SQLITE_ERROR, message);
        }
        const int finalized = m_statements.Give(statement);
        if (finalized != SQLITE_SCHEMA) {
            return finalized;
        }
    }
}

int CppSQLite3DB::ExecuteInsert(std::u16string_view sql, SqlValues values, int64_t* rowId) {
    std::lock_guard guard(m_lock);
    // The recursive lock is taken here too, so reading the row ID stays under the same hold as the
    // insert.
    const int result = ExecuteStatement(sql, values);
    if (result == SQLITE_OK && rowId != nullptr) {
        // An insert that made no row (a conflict it was told to ignore) made no ID either.
        *rowId = sqlite3_changes(m_db) > 0 ? sqlite3_last_insert_rowid(m_db) : 0;
    }
    return result;
}

int CppSQLite3DB::ExecuteUpdate(std::u16string_view sql, SqlValues values, int* rows) {
    std::lock_guard guard(m_lock);
    const int result = ExecuteStatement(sql, values);
    if (result == SQLITE_OK && rows != nullptr) {
        *rows = sqlite3_changes(m_db);
    }
    return result;
}

CppSQLite3Query CppSQLite3DB::ExecuteQuery(std::u16string_view sql, SqlValues values) {
    // A unique_lock, so the hold can be moved into the query and outlive this call.
    std::unique_lock guard(m_lock);
    if (m_db == nullptr) {
        Raise(CPPSQLITE_ERROR, kNotOpen);
    }
    for (;;) {
        sqlite3_stmt* statement = Prepare(sql, values);
        const int stepped = sqlite3_step(statement);
        if (stepped == SQLITE_DONE || stepped == SQLITE_ROW) {
            // From here the connection stays locked until the query ends, and every other thread's
            // statement waits for it. SQLITE_DONE on the first step leaves the cursor at the end.
            return CppSQLite3Query(std::move(guard), m_db, statement, stepped == SQLITE_DONE,
                                   &m_statements);
        }
        const int finalized = m_statements.Give(statement);
        if (finalized != SQLITE_SCHEMA) {
            // The failure from ending the statement is raised. When ending reports success, the
            // step's own code is raised instead.
            Raise(finalized != SQLITE_OK ? finalized : stepped, SqliteMessage(m_db));
        }
    }
}

CppSQLite3DB& ProgramDatabase() {
    // Kept for the life of the process; the orderly end closes it once its users have stopped.
    static CppSQLite3DB* const database = new CppSQLite3DB();
    return *database;
}

CppSQLite3DB& WindowDatabase() {
    static CppSQLite3DB* const database = new CppSQLite3DB();
    // Static, so the window connection records across calls which opening of the program's
    // connection it was made from.
    static int64_t followed = 0;  // the program connection's opening this one follows
    CppSQLite3DB& program = ProgramDatabase();
    const bool programOpen = program.IsOpen();
    const int64_t opening = program.Openings();
    // For example, the program's connection is opened (openings 1) and this one opens with
    // followed at 1. When the program reopens (openings 2), 2 differs from 1, so this connection
    // closes here and reopens below on the current path, with followed at 2.
    if (!programOpen || opening != followed) {
        try {
            database->Close();
        } catch (const CppSQLite3Exception&) {
            // A connection that cannot close cleanly is dropped by SQLite at exit.
        }
        followed = 0;
    }
    if (programOpen && !database->IsOpen()) {
        try {
            database->OpenForReading(program.Path(), kWindowBusyTimeoutMs);
            // When opening fails, followed stays 0, so the next call closes (which does nothing)
            // and tries again.
            followed = opening;
        } catch (const CppSQLite3Exception&) {
            // Reads then fail as on a closed connection; the next use tries again.
        }
    }
    return *database;
}

}  // namespace tovan
