// The desk's registrations at the site's SIP server, one per account: the desk's own user, and
// its group while it is on duty. nua keeps each one fresh before it expires. Any failure (no
// answer, a 5xx, a server that forgot the desk or cannot be reached) is tried again by itself,
// with a new REGISTER after a pause that grows from kFirstRetry to kLastRetry. A challenge is
// answered once per attempt; a second one in a row calls the password wrong, unless the server
// took it earlier in that attempt (a refresh meeting a restarted server): then a new attempt
// answers afresh. Each change is told to the console as SIPCALL_EVENT_REGISTER (aid, status,
// reason). Threads: the agent's thread only; nothing guards it.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include <sofia-sip/nua.h>

namespace tovan::sipcall {

class Endpoints;

struct Account {
    std::string server;    // "host" or "host:port"
    std::string user;      // the user registered: the desk's, or its group
    std::string authUser;  // whose credentials answer a challenge: the desk's
    std::string password;  // kept in memory only, never logged
    int expires = 300;     // seconds asked for
};

class Registrations {
public:
    using Clock = std::chrono::steady_clock;

    // own_address: the address registrations go from, or 0.0.0.0 for the one that reaches the
    // server.
    Registrations(Endpoints& endpoints, std::string own_address)
        : m_endpoints(endpoints), m_ownAddress(std::move(own_address)) {}
    Registrations(const Registrations&) = delete;
    Registrations& operator=(const Registrations&) = delete;

    // Takes the account as aid (replacing what aid had) and registers it, now or, when no
    // address of this PC reaches the server yet, once one does: 0, or -1 for an account that
    // cannot be used.
    int Register(int aid, const Account& account);
    // Ends aid's registration at the server (or its next attempt): 0, or -1 when aid has none.
    int Unregister(int aid);
    // The user aid registers; empty when aid has none.
    std::string UserOf(int aid) const;
    // nua's events about registrations (the handles this class made); false for any other.
    bool OnEvent(nua_t* nua, nua_event_t event, int status, const char* phrase,
                 nua_handle_t* handle, const sip_t* sip);
    // Tries again the registrations whose pause is over.
    void Tick(Clock::time_point now);
    // Every registration ends, before nua shuts down.
    void Close();

    // The pause after a first failure, doubled after each further one up to the last.
    static constexpr std::chrono::seconds kFirstRetry{1};
    static constexpr std::chrono::seconds kLastRetry{30};

private:
    struct Entry {
        int aid = 0;
        Account account;
        nua_handle_t* handle = nullptr;  // nullptr while waiting for the next attempt
        bool challenged = false;         // this attempt's challenge was answered
        std::string challenge;           // its words ("401 Unauthorized")
        bool taken = false;              // the server took this attempt once (refreshes follow)
        bool ending = false;
        std::chrono::seconds pause{0};  // before the next attempt; 0 after a success
        std::optional<Clock::time_point> retryAt;
    };
    // A new handle and REGISTER for the entry's account.
    void Attempt(Entry& entry);
    // The attempt failed for cause: its handle goes, and the next one is due after a pause.
    void Failed(Entry& entry, const std::string& cause);
    void Refused(Entry& entry, const std::string& why);
    void Answer(Entry& entry, const sip_t* sip, const std::string& words);
    Entry* ByHandle(nua_handle_t* handle);
    void DropHandle(Entry& entry);
    void Drop(int aid);

    Endpoints& m_endpoints;
    std::string m_ownAddress;
    std::map<int, Entry> m_accounts;
};

}  // namespace tovan::sipcall
