// One connection to a PostgreSQL server through libpq, and the results it gives. Values are
// always sent as parameters, never written into the statement. A connection that broke is
// opened again by the next statement.
// Threads: any; m_lock serialises the statements of one connection.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct pg_conn;
struct pg_result;

namespace tovan {

// A statement's value: text, or NULL.
using PgValue = std::optional<std::string>;

class PgResult {
public:
    PgResult() = default;
    explicit PgResult(pg_result* result);
    // True for a statement that ran (with or without rows).
    bool Ok() const;
    // The server's words when it did not; empty when it did.
    std::string Error() const;
    // The SQLSTATE of the failure ("23505" unique violation), empty when none.
    std::string State() const;
    int Rows() const;
    bool IsNull(int row, int column) const;
    std::string Text(int row, int column) const;
    int64_t Int(int row, int column) const;
    // A bytea value as its bytes.
    std::string Bytes(int row, int column) const;

private:
    std::shared_ptr<pg_result> m_result;
    std::string m_connectionError;  // when there was no result at all
    friend class PgConnection;
};

class PgConnection {
public:
    PgConnection() = default;
    ~PgConnection();
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    // Statements run on every connection made, the first and each one after a break (a
    // statement time-out, say). Set before Open.
    void SetSessionSql(std::string sql) { m_sessionSql = std::move(sql); }
    // Connects with a libpq connection URI or key=value string: 0, or -1 with *failure (the
    // server's words; never the password). Without a connect_timeout of its own, a server that
    // does not answer is given up after kConnectTimeoutSeconds.
    static constexpr int kConnectTimeoutSeconds = 5;
    int Open(const std::string& conninfo, std::string* failure);
    void Close();
    bool IsOpen() const;
    // The server was lost: never connected, or the connection broke and could not be made again.
    bool Lost() const;
    // Runs a statement with its values ($1, $2, ...).
    PgResult Exec(std::string_view sql, const std::vector<PgValue>& values = {});

private:
    // Opens the connection again when it broke. Under m_lock.
    bool EnsureLocked();
    void RunSessionSqlLocked();

    mutable std::mutex m_lock;
    pg_conn* m_conn = nullptr;
    std::string m_conninfo;
    std::string m_sessionSql;
};

// A new connection as the store makes it (its default connect time-out included); the caller
// finishes it. Null with *failure when it could not be had (the server's words, never the
// password), or when the login is not to be tried now (pg_login_gate.h).
pg_conn* PgConnect(const std::string& conninfo, std::string* failure);

// Bytes as a bytea value's text ("\\x0c11…"), to send as a parameter.
std::string ByteaText(std::string_view bytes);

// What the setting names, fit for the log and messages: the password left out.
std::string RedactedConnectionUrl(const std::string& url);
// Whether a failure to connect says the server could not be reached (rather than refused the
// login, or has no such database): the desk then starts from its copy.
bool ServerUnreachable(const std::string& failure);
// Whether libpq takes the setting: 0, or -1 with *why (a misspelt key, a bad URI).
int CheckConnectionUrl(const std::string& url, std::string* why);

}  // namespace tovan
