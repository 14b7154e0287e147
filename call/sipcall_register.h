// The desk's registrations at the site's SIP server, one per account: the desk's own user, and
// its group while it is on duty. nua keeps each one fresh before it expires; a challenge is
// answered with the account's digest credentials once, and a second one means the password is
// wrong. Each change is told to the console as SIPCALL_EVENT_REGISTER (aid, status, reason).
// Threads: the agent's thread only; nothing guards it.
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
    // own_address: the address registrations go from, or 0.0.0.0 for the one that reaches the
    // server.
    Registrations(Endpoints& endpoints, std::string own_address)
        : m_endpoints(endpoints), m_ownAddress(std::move(own_address)) {}
    Registrations(const Registrations&) = delete;
    Registrations& operator=(const Registrations&) = delete;

    // Registers the account as aid (replacing what aid had): 0 when the REGISTER went out.
    int Register(int aid, const Account& account);
    // Ends aid's registration at the server: 0 when the un-REGISTER went out.
    int Unregister(int aid);
    // nua's events about registrations (the handles this class made); false for any other.
    bool OnEvent(nua_event_t event, int status, const char* phrase, nua_handle_t* handle,
                 const sip_t* sip);
    // Registrations that failed for want of an answer are tried again when due.
    void Tick(std::chrono::steady_clock::time_point now);
    // Every registration ends, before nua shuts down.
    void Close();

    // How long after a registration went unanswered it is tried again.
    static constexpr std::chrono::seconds kRetryAfter{10};

private:
    struct Entry {
        int aid = 0;
        Account account;
        nua_handle_t* handle = nullptr;
        bool answered = false;  // the challenge was answered once
        bool ending = false;
        std::optional<std::chrono::steady_clock::time_point> retryAt;
    };
    Entry* ByHandle(nua_handle_t* handle);
    void Drop(int aid);

    Endpoints& m_endpoints;
    std::string m_ownAddress;
    std::map<int, Entry> m_accounts;
};

}  // namespace tovan::sipcall
