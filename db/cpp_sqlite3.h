// The program's one SQLite connection, its result cursors and its error, over SQLite's UTF-16
// interface. Every value reaches SQLite as a bound parameter; SQL text never carries a value.
// Threads: the window thread, the controller's worker and call threads share the connection; one
// recursive lock serialises open, close, prepare-step-finalize, and a query from its first step
// to its end (the query holds it), so SQLite's own per-call locking is not needed. Whether it is
// open, and on which file, is kept under a lock of its own that no statement holds.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "data_stamp.h"
#include "statement_cache.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tovan {

inline constexpr int CPPSQLITE_ERROR = 1000;

class CppSQLite3Exception {
public:
    CppSQLite3Exception(int code, std::u16string_view detail);
    virtual ~CppSQLite3Exception() = default;

    int Code() const { return m_code; }
    // "<code name>[<code>]: <detail>"
    const std::u16string& Message() const { return m_message; }

    static const char16_t* CodeName(int code);
    // The failure a result code alone describes, with SQLite's own words for it.
    static CppSQLite3Exception ForCode(int code);

private:
    int m_code;
    std::u16string m_message;
};

// One value of a statement: an integer or a text.
using SqlValue = std::variant<int, int64_t, std::u16string_view>;
using SqlValues = std::span<const SqlValue>;

class CppSQLite3Query {
public:
    CppSQLite3Query() = default;
    // A statement of the cache is given back to it at the end, any other finalized.
    CppSQLite3Query(std::unique_lock<std::recursive_mutex> hold, sqlite3* db,
                    sqlite3_stmt* statement, bool atEnd, StatementCache* cache = nullptr);
    CppSQLite3Query(CppSQLite3Query&& other) noexcept;
    CppSQLite3Query& operator=(CppSQLite3Query&& other) noexcept;
    CppSQLite3Query(const CppSQLite3Query&) = delete;
    CppSQLite3Query& operator=(const CppSQLite3Query&) = delete;
    virtual ~CppSQLite3Query();

    bool IsEof() const;
    int FieldCount() const;
    // The column's text of the current row, or null for SQL NULL; valid until the next step.
    const char16_t* FieldText(int field) const;
    // The column's text read as a decimal integer; NULL and non-numbers read as 0.
    int FieldInt(int field) const;
    int64_t FieldInt64(int field) const;
    void NextRow();
    void Finalize();

private:
    void CheckStatement() const;
    void FinalizeQuietly() noexcept;
    // Finalizes the statement, or gives it back to its cache; the result finalizing gives.
    int EndStatement() noexcept;
    void Release() noexcept;

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_statement = nullptr;
    bool m_atEnd = true;
    int m_fieldCount = 0;
    bool m_ownsStatement = false;
    StatementCache* m_cache = nullptr;
    std::unique_lock<std::recursive_mutex> m_hold;  // the connection, while the statement lives
};

class CppSQLite3DB {
public:
    static constexpr int kBusyTimeoutMs = 60000;

    CppSQLite3DB() = default;
    virtual ~CppSQLite3DB();
    CppSQLite3DB(const CppSQLite3DB&) = delete;
    CppSQLite3DB& operator=(const CppSQLite3DB&) = delete;

    // Raises when the file cannot be opened or is no database. A file another program holds
    // (locked past the busy time-out) is opened all the same: its reads wait or fail until it is
    // free.
    void Open(const std::u16string& path);
    // For a connection that only reads: writes through it fail, and it waits for a lock no
    // longer than the given time.
    void OpenForReading(const std::u16string& path, int busyTimeoutMs);
    void Close();
    // The file last opened, and how many openings there were (a reopened file is a new one).
    std::u16string Path() const;
    int64_t Openings() const;
    bool IsOpen() const;
    // How long a statement waits for another process's lock before it fails (default 60 s).
    void SetBusyTimeout(int milliseconds);

    // Runs a statement that yields no rows: 0, or the failure SQLite reported at finalize.
    // Failures to prepare, and SQLITE_ERROR from the step, are raised.
    int ExecuteStatement(std::u16string_view sql, SqlValues values = {});
    // An insert, as ExecuteStatement; on success *rowId is the row it made (0 when it made none),
    // read under the same hold of the connection so no other insert can come between.
    int ExecuteInsert(std::u16string_view sql, SqlValues values, int64_t* rowId);
    // An update, as ExecuteStatement; on success *rows is how many rows it changed.
    int ExecuteUpdate(std::u16string_view sql, SqlValues values, int* rows);
    // Runs a statement that may yield rows; the cursor stands on the first row or at the end.
    CppSQLite3Query ExecuteQuery(std::u16string_view sql, SqlValues values = {});
    // The stamp of the data as it is now; none while a transaction is open, whose changes may
    // still be rolled back without moving any counter. Failures are raised.
    std::optional<DataStamp> ReadDataStamp();

    // The cache, journal and flushing the program works with, once more: for a file another
    // program held when it was opened.
    void UseWriteAhead();
    // Another program held the file when it was opened, and UseWriteAhead has not run since.
    bool HeldAtOpen() const;
    // From now on the connection only reads (a file of a newer layout).
    void MakeReadOnly();
    bool MadeReadOnly() const;

private:
    static void SetJournal(sqlite3* db);
    sqlite3_stmt* Prepare(std::u16string_view sql, SqlValues values);
    // After a store fault anywhere in the process, this connection only reads.
    void TurnReadOnlyAfterFault();

    sqlite3* m_db = nullptr;
    StatementCache m_statements;
    int m_busyTimeoutMs = kBusyTimeoutMs;
    bool m_readOnlyAfterFault = false;
    mutable std::recursive_mutex m_lock;
    // What another thread may ask while a statement waits on a lock under m_lock: kept apart,
    // so the question never waits for the store. Written under both, read under m_stateLock.
    bool m_open = false;
    int64_t m_openings = 0;
    bool m_heldAtOpen = false;  // another program held the file at Open; cleared by UseWriteAhead
    bool m_madeReadOnly = false;
    std::u16string m_path;
    mutable std::mutex m_stateLock;
};

// The program's connection, opened at start on DB/Tovan.db.
CppSQLite3DB& ProgramDatabase();

// The windows' own connection to the program's file, for reading only. With the write-ahead
// journal a reader never waits for a writer, so no window waits on another process's lock or on
// the program's own long writes; it waits at most kWindowBusyTimeoutMs otherwise, and a window
// then keeps what it shows and asks again later. Opened on first use after the program's
// connection, and again after that one was reopened; closed while it is closed.
// Threads: the window thread only.
inline constexpr int kWindowBusyTimeoutMs = 250;
CppSQLite3DB& WindowDatabase();

}  // namespace tovan
