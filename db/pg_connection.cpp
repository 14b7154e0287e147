#include "pg_connection.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <regex>

#include "log.h"
#include "pg_login_gate.h"

namespace tovan {

namespace {

// The server's notices (an index already there, say) go to the debug log, not to stderr.
void LogNotice(void*, const char* message) {
    LogDebug("%s: %s", "PgConnection", message);
}

std::string Trimmed(const char* text) {
    std::string value = text != nullptr ? text : "";
    while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) {
        value.pop_back();
    }
    return value;
}

}  // namespace

pg_conn* PgConnect(const std::string& conninfo, std::string* failure) {
    LoginGate& gate = LoginGate::Program();
    std::string ticket;
    if (!gate.Enter(conninfo, &ticket, failure)) {
        return nullptr;
    }
    // The setting's own values come after the default, and so win.
    const std::string timeout = std::to_string(PgConnection::kConnectTimeoutSeconds);
    const char* keywords[] = {"connect_timeout", "dbname", nullptr};
    const char* values[] = {timeout.c_str(), conninfo.c_str(), nullptr};
    pg_conn* connection = PQconnectdbParams(keywords, values, 1);
    gate.Leave(ticket, connection);
    if (connection == nullptr || PQstatus(connection) != CONNECTION_OK) {
        *failure = ConnectFailureText(connection);
        PQfinish(connection);
        return nullptr;
    }
    PQsetNoticeProcessor(connection, LogNotice, nullptr);
    return connection;
}

PgResult::PgResult(pg_result* result) : m_result(result, PQclear) {}

bool PgResult::Ok() const {
    if (!m_result) {
        return false;
    }
    const ExecStatusType status = PQresultStatus(m_result.get());
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

std::string PgResult::Error() const {
    if (!m_result) {
        return m_connectionError.empty() ? "no answer from the server" : m_connectionError;
    }
    return Ok() ? std::string() : Trimmed(PQresultErrorMessage(m_result.get()));
}

std::string PgResult::State() const {
    if (!m_result) {
        return {};
    }
    const char* state = PQresultErrorField(m_result.get(), PG_DIAG_SQLSTATE);
    return state != nullptr ? state : "";
}

int PgResult::Rows() const {
    return Ok() ? PQntuples(m_result.get()) : 0;
}

bool PgResult::IsNull(int row, int column) const {
    return !Ok() || row >= Rows() || column >= PQnfields(m_result.get()) ||
           PQgetisnull(m_result.get(), row, column) != 0;
}

std::string PgResult::Text(int row, int column) const {
    return IsNull(row, column) ? std::string() : PQgetvalue(m_result.get(), row, column);
}

int64_t PgResult::Int(int row, int column) const {
    return IsNull(row, column) ? 0
                               : std::strtoll(PQgetvalue(m_result.get(), row, column), nullptr, 10);
}

std::string PgResult::Bytes(int row, int column) const {
    if (IsNull(row, column)) {
        return {};
    }
    size_t length = 0;
    unsigned char* bytes = PQunescapeBytea(
        reinterpret_cast<const unsigned char*>(PQgetvalue(m_result.get(), row, column)), &length);
    if (bytes == nullptr) {
        return {};
    }
    std::string value(reinterpret_cast<const char*>(bytes), length);
    PQfreemem(bytes);
    return value;
}

std::string ByteaText(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text = "\\x";
    text.reserve(2 + 2 * bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

PgConnection::~PgConnection() {
    Close();
}

int PgConnection::Open(const std::string& conninfo, std::string* failure) {
    std::lock_guard guard(m_lock);
    if (m_conn != nullptr) {
        PQfinish(m_conn);
    }
    m_conninfo = conninfo;
    std::string why;
    m_conn = PgConnect(conninfo, &why);
    if (m_conn == nullptr) {
        if (failure != nullptr) {
            *failure = why;
        }
        return -1;
    }
    RunSessionSqlLocked();
    return 0;
}

void PgConnection::Close() {
    std::lock_guard guard(m_lock);
    if (m_conn != nullptr) {
        PQfinish(m_conn);
        m_conn = nullptr;
    }
}

bool PgConnection::IsOpen() const {
    std::lock_guard guard(m_lock);
    return m_conn != nullptr;
}

bool PgConnection::Lost() const {
    std::lock_guard guard(m_lock);
    return m_conn == nullptr || PQstatus(m_conn) != CONNECTION_OK;
}

bool PgConnection::EnsureLocked() {
    if (m_conn == nullptr) {
        return false;
    }
    if (PQstatus(m_conn) != CONNECTION_OK) {
        LoginGate& gate = LoginGate::Program();
        std::string ticket;
        if (std::string why; !gate.Enter(m_conninfo, &ticket, &why)) {
            return false;
        }
        PQreset(m_conn);
        gate.Leave(ticket, m_conn);
        if (PQstatus(m_conn) == CONNECTION_OK) {
            RunSessionSqlLocked();
        }
    }
    return PQstatus(m_conn) == CONNECTION_OK;
}

void PgConnection::RunSessionSqlLocked() {
    if (!m_sessionSql.empty()) {
        PQclear(PQexec(m_conn, m_sessionSql.c_str()));
    }
}

PgResult PgConnection::Exec(std::string_view sql, const std::vector<PgValue>& values) {
    std::lock_guard guard(m_lock);
    PgResult result;
    if (!EnsureLocked()) {
        result.m_connectionError =
            m_conn != nullptr ? Trimmed(PQerrorMessage(m_conn)) : "not connected";
        return result;
    }
    std::vector<const char*> texts;
    texts.reserve(values.size());
    for (const PgValue& value : values) {
        texts.push_back(value ? value->c_str() : nullptr);
    }
    const std::string statement(sql);
    result = PgResult(PQexecParams(m_conn, statement.c_str(), static_cast<int>(texts.size()),
                                   nullptr, texts.data(), nullptr, nullptr, 0));
    if (!result.m_result) {
        result.m_connectionError = Trimmed(PQerrorMessage(m_conn));
    }
    return result;
}

std::string RedactedConnectionUrl(const std::string& url) {
    // postgresql://user:secret@host/... and password=secret, in a URI or key=value form.
    static const std::regex userinfo(R"(^(postgres(?:ql)?://[^:/@?]*):[^@/?]*@)");
    static const std::regex parameter(R"((^|[?&\s])password=[^&\s]*)");
    std::string text = std::regex_replace(url, userinfo, "$1:***@");
    return std::regex_replace(text, parameter, "$1password=***");
}

int CheckConnectionUrl(const std::string& url, std::string* why) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(url.c_str(), &error);
    if (options == nullptr) {
        if (why != nullptr) {
            *why = error != nullptr ? Trimmed(error) : "it cannot be read";
        }
        PQfreemem(error);
        return -1;
    }
    PQconninfoFree(options);
    return 0;
}

bool ServerUnreachable(const std::string& failure) {
    // The server's own refusals come as its FATAL messages; those of a server starting or
    // stopping say it is not there yet.
    return failure.find("FATAL") == std::string::npos ||
           failure.find("the database system is") != std::string::npos;
}

}  // namespace tovan
