// Logins to the site's server, one at a time for each connection setting: desks' threads that
// connect together (the store, the windows, the listener) make one login, and a login the
// server refused (a wrong password, no pg_hba.conf line) is not tried again for a while, so a
// start with a wrong password leaves one failed login in the server's log, not one per
// connection and retry.
// Threads: any; m_lock guards the logins under way and their outcomes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

struct pg_conn;

namespace tovan {

class LoginGate {
public:
    // Before a login: false with *why when it is not to be made now (refused a moment ago, or
    // a login of the same setting failed while this one waited for it). When true, Leave
    // follows with *ticket.
    bool Enter(const std::string& conninfo, std::string* ticket, std::string* why);
    // After it: what the connection came to.
    void Leave(const std::string& ticket, const pg_conn* conn);

    static LoginGate& Program();

    // How long a refused login is not tried again.
    static constexpr std::chrono::seconds kRefusedPause{60};

private:
    struct Server {
        bool busy = false;
        uint64_t tries = 0;  // moves at each login's end
        bool lastFailed = false;
        std::string lastFailure;
        std::chrono::steady_clock::time_point refusedAt{};
        bool refused = false;
    };
    std::mutex m_lock;
    std::condition_variable m_done;
    std::map<std::string, Server> m_servers;
};

// Whether the server refused the login itself (as against not answering).
bool LoginRefused(const pg_conn* conn);
// libpq's words for a failed connection, with what the operator may do where the cause may be
// this PC's clock (a certificate refused).
std::string ConnectFailureText(const pg_conn* conn);

}  // namespace tovan
