/*
 * Lets one login per connection setting run at a time and remembers how the last one ended. Enter
 * works out the setting's key and waits while a login with the same key is under way. It then
 * either turns the caller away with the earlier failure or marks the key busy. The caller connects
 * and passes the connection to Leave, which records the outcome, frees the key and wakes every
 * waiter. LoginRefused and ConnectFailureText read libpq's state to tell a refused login from an
 * unreachable server.
 */
#include "pg_login_gate.h"

#include <libpq-fe.h>

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

#include "log.h"

namespace tovan {

namespace {

// libpq's messages end in a newline; trailing newlines and spaces are cut, and a null message
// gives an empty string.
std::string Trimmed(const char* text) {
    std::string value = text != nullptr ? text : "";
    while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) {
        value.pop_back();
    }
    return value;
}

// The same setting with another password file is another login: a password mended in the file
// is tried at once.
std::string LoginKey(const std::string& conninfo) {
    // PGPASSFILE wins over HOME/.pgpass, the same order libpq uses to find the password file.
    std::string file;
    if (const char* named = std::getenv("PGPASSFILE"); named != nullptr) {
        file = named;
    } else if (const char* home = std::getenv("HOME"); home != nullptr) {
        file = std::string(home) + "/.pgpass";
    }
    // The file's modification time, to the nanosecond, and its size join the key. Saving the file
    // therefore makes a new key whose entry has no refusal pause; a missing file adds nothing.
    struct stat status {};
    const bool there = !file.empty() && stat(file.c_str(), &status) == 0;
    return conninfo + '\n' + file + '\n' +
           (there
                ? std::to_string(status.st_mtim.tv_sec) + "." +
                      std::to_string(status.st_mtim.tv_nsec) + "." + std::to_string(status.st_size)
                : std::string());
}

}  // namespace

// No connection, or one that is OK, was not refused. libpq's flag for a needed password counts as
// refused, and so do the server's authentication and pg_hba.conf messages.
bool LoginRefused(const pg_conn* conn) {
    auto* connection = const_cast<pg_conn*>(conn);
    if (connection == nullptr || PQstatus(connection) == CONNECTION_OK) {
        return false;
    }
    const std::string text = Trimmed(PQerrorMessage(connection));
    return PQconnectionNeedsPassword(connection) != 0 ||
           text.find("authentication failed") != std::string::npos ||
           text.find("pg_hba.conf") != std::string::npos;
}

std::string ConnectFailureText(const pg_conn* conn) {
    if (conn == nullptr) {
        return "out of memory";
    }
    std::string text = Trimmed(PQerrorMessage(const_cast<pg_conn*>(conn)));
    // A certificate is valid from one date to another: a PC whose clock is wrong refuses a
    // good one.
    if (text.find("certificate") != std::string::npos) {
        char now[32] = {};
        const std::time_t moment = std::time(nullptr);
        std::tm parts{};
        gmtime_r(&moment, &parts);
        std::strftime(now, sizeof now, "%Y-%m-%d %H:%M UTC", &parts);
        text += " (this PC's clock may be the cause: it reads " + std::string(now) +
                "; a certificate is refused outside its dates)";
    }
    return text;
}

LoginGate& LoginGate::Program() {
    static LoginGate* const gate = new LoginGate();  // connections may outlive main's objects
    return *gate;
}

// The key goes to *ticket before anything else, and Leave must get that same ticket to free the
// key.
bool LoginGate::Enter(const std::string& conninfo, std::string* ticket, std::string* why) {
    *ticket = LoginKey(conninfo);
    std::unique_lock lock(m_lock);
    Server& server = m_servers[*ticket];
    // tries and busy are noted before waiting. With A connecting and B waiting, A's failure moves
    // tries from 0 to 1 and sets lastFailed, so B returns A's text instead of trying again.
    const uint64_t tries = server.tries;
    const bool waited = server.busy;
    m_done.wait(lock, [&] { return !server.busy; });
    // A refusal turns away every caller, waiter or not, until kRefusedPause has passed since
    // refusedAt.
    if (server.refused && std::chrono::steady_clock::now() - server.refusedAt < kRefusedPause) {
        *why = server.lastFailure;
        return false;
    }
    if (waited && server.tries != tries && server.lastFailed) {
        *why = server.lastFailure;
        return false;
    }
    server.busy = true;
    return true;
}

void LoginGate::Leave(const std::string& ticket, const pg_conn* conn) {
    const bool ok = conn != nullptr && PQstatus(const_cast<pg_conn*>(conn)) == CONNECTION_OK;
    const bool refused = LoginRefused(conn);
    {
        std::lock_guard guard(m_lock);
        Server& server = m_servers[ticket];
        server.busy = false;
        ++server.tries;
        server.lastFailed = !ok;
        server.lastFailure = ok ? std::string() : ConnectFailureText(conn);
        server.refused = refused;
        if (refused) {
            server.refusedAt = std::chrono::steady_clock::now();
        }
    }
    if (refused) {
        LogWarn("%s: the server refused the login; it is not tried again for %d s.", "LoginGate",
                static_cast<int>(kRefusedPause.count()));
    }
    m_done.notify_all();
}

}  // namespace tovan
