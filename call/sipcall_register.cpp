#include "sipcall_register.h"

#include <algorithm>
#include <vector>

#include <sofia-sip/nua_tag.h>
#include <sofia-sip/sip_status.h>
#include <sofia-sip/sip_tag.h>

#include "local_addresses.h"
#include "sipcall.h"
#include "sipcall_endpoints.h"
#include "sipcall_registry.h"

namespace tovan::sipcall {

namespace {

std::string HostOf(const std::string& server) {
    return server.substr(0, server.find(':'));
}

void Report(int aid, int status, const std::string& why) {
    std::string text = why;
    Log("sip: account %d: %s", aid, why.c_str());
    Emit(SIPCALL_EVENT_REGISTER, aid, status, text.data());
}

// The realm of a 401's or 407's challenge, as NUTAG_AUTH names it; empty when there is none.
std::string ChallengeRealm(const sip_t* sip) {
    const msg_auth_t* challenge = nullptr;
    if (sip != nullptr) {
        challenge = sip->sip_www_authenticate != nullptr ? sip->sip_www_authenticate
                                                         : sip->sip_proxy_authenticate;
    }
    if (challenge == nullptr || challenge->au_params == nullptr) {
        return {};
    }
    for (const msg_param_t* param = challenge->au_params; *param != nullptr; ++param) {
        const std::string value = *param;
        if (value.rfind("realm=", 0) == 0) {
            return value.substr(6);  // quoted, as NUTAG_AUTH wants it
        }
    }
    return {};
}

bool Usable(const std::string& text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            return false;
        }
    }
    return !text.empty();
}

// Why an attempt failed, as the operator reads it after "last try: ". fromNetwork: the server
// said so; else sofia did, for want of an answer or of a way there.
std::string Cause(int status, const std::string& words, bool fromNetwork,
                  const std::string& server) {
    if (fromNetwork || (status != 408 && status != 503)) {
        return words;
    }
    return (status == 408 ? "no answer from " : "no SIP server answers at ") + server;
}

}  // namespace

int Registrations::Register(int aid, const Account& account) {
    if (!Usable(account.server) || !Usable(account.user) ||
        account.server.find_first_of("@;<> ") != std::string::npos ||
        account.user.find_first_of("@:;<> ") != std::string::npos ||
        account.authUser.find_first_of(":\"") != std::string::npos ||
        account.password.find('"') != std::string::npos) {
        Log("sip: account %d: the server or user cannot be used", aid);
        return -1;
    }
    Drop(aid);
    Entry& entry = m_accounts[aid];
    entry.aid = aid;
    entry.account = account;
    Attempt(entry);
    return 0;
}

void Registrations::Attempt(Entry& entry) {
    DropHandle(entry);
    entry.retryAt.reset();
    entry.challenged = false;
    entry.taken = false;
    const Account& account = entry.account;
    std::string from = m_ownAddress;
    if (from == "0.0.0.0") {
        from = RouteSourceTo(HostOf(account.server));
    }
    nua_t* nua = m_endpoints.For(from.empty() ? PrimaryAddress() : from);
    if (nua == nullptr) {
        Failed(entry, "no address of this PC reaches " + account.server);
        return;
    }
    const std::string aor = "sip:" + account.user + "@" + account.server;
    const std::string registrar = "sip:" + account.server;
    entry.handle = nua_handle(nua, nullptr, SIPTAG_TO_STR(aor.c_str()),
                              SIPTAG_FROM_STR(aor.c_str()), TAG_END());
    if (entry.handle == nullptr) {
        Failed(entry, "no SIP handle for " + aor);
        return;
    }
    nua_register(entry.handle, NUTAG_REGISTRAR(registrar.c_str()),
                 NUTAG_M_USERNAME(account.user.c_str()),
                 SIPTAG_EXPIRES_STR(std::to_string(account.expires).c_str()), TAG_END());
    Report(entry.aid, SIPCALL_REG_TRYING, "registering " + account.user + " at " + account.server);
}

void Registrations::Failed(Entry& entry, const std::string& cause) {
    DropHandle(entry);
    entry.pause = entry.pause.count() == 0 ? kFirstRetry : std::min(entry.pause * 2, kLastRetry);
    entry.retryAt = Clock::now() + entry.pause;
    Log("sip: account %d: no registration at %s (%s); tried again in %lld s", entry.aid,
        entry.account.server.c_str(), cause.c_str(), static_cast<long long>(entry.pause.count()));
    std::string text = cause;
    Emit(SIPCALL_EVENT_REGISTER, entry.aid, SIPCALL_REG_FAILED, text.data());
}

void Registrations::Refused(Entry& entry, const std::string& why) {
    // Not tried again: the password or the user needs the operator's hand.
    DropHandle(entry);
    entry.retryAt.reset();
    Report(entry.aid, SIPCALL_REG_REFUSED, why);
}

int Registrations::Unregister(int aid) {
    const auto found = m_accounts.find(aid);
    if (found == m_accounts.end() || found->second.ending) {
        return -1;
    }
    Entry& entry = found->second;
    if (entry.handle == nullptr) {
        // Waiting for its next attempt, or refused: nothing stands at the server.
        m_accounts.erase(found);
        Report(aid, SIPCALL_REG_NONE, "unregistered");
        return 0;
    }
    entry.ending = true;
    entry.retryAt.reset();
    nua_unregister(entry.handle, TAG_END());
    return 0;
}

std::string Registrations::UserOf(int aid) const {
    const auto found = m_accounts.find(aid);
    return found != m_accounts.end() ? found->second.account.user : std::string();
}

void Registrations::Tick(Clock::time_point now) {
    std::vector<int> due;
    for (const auto& [aid, entry] : m_accounts) {
        if (entry.retryAt && now >= *entry.retryAt && !entry.ending) {
            due.push_back(aid);
        }
    }
    // By number: a report's handler may change the table in between.
    for (const int aid : due) {
        if (const auto found = m_accounts.find(aid); found != m_accounts.end()) {
            Attempt(found->second);
        }
    }
}

void Registrations::Close() {
    for (auto it = m_accounts.begin(); it != m_accounts.end();) {
        Entry& entry = it->second;
        if (entry.handle == nullptr) {
            it = m_accounts.erase(it);
            continue;
        }
        if (!entry.ending) {
            entry.ending = true;
            nua_unregister(entry.handle, TAG_END());
        }
        ++it;
    }
}

Registrations::Entry* Registrations::ByHandle(nua_handle_t* handle) {
    if (handle == nullptr) {
        return nullptr;
    }
    for (auto& [aid, entry] : m_accounts) {
        if (entry.handle == handle) {
            return &entry;
        }
    }
    return nullptr;
}

void Registrations::DropHandle(Entry& entry) {
    if (entry.handle != nullptr) {
        nua_handle_destroy(entry.handle);
        entry.handle = nullptr;
    }
}

void Registrations::Drop(int aid) {
    const auto found = m_accounts.find(aid);
    if (found != m_accounts.end()) {
        DropHandle(found->second);
        m_accounts.erase(found);
    }
}

void Registrations::Answer(Entry& entry, const sip_t* sip, const std::string& words) {
    const std::string realm = ChallengeRealm(sip);
    entry.challenged = true;
    entry.challenge = words;
    const std::string auth =
        "Digest:" + realm + ":" + entry.account.authUser + ":" + entry.account.password;
    nua_authenticate(entry.handle, NUTAG_AUTH(auth.c_str()), TAG_END());
}

bool Registrations::OnEvent(nua_t* nua, nua_event_t event, int status, const char* phrase,
                            nua_handle_t* handle, const sip_t* sip) {
    if (event != nua_r_register && event != nua_r_unregister) {
        return false;
    }
    Entry* entry = ByHandle(handle);
    if (entry == nullptr || status < 200) {
        return true;  // a handle dropped since, or a request nua restarts itself
    }
    const int aid = entry->aid;
    std::string words = std::to_string(status) + " " + (phrase != nullptr ? phrase : "");
    bool challenge = status == 401 || status == 407;
    if (challenge && !entry->challenged && !ChallengeRealm(sip).empty()) {
        Answer(*entry, sip, words);
        return true;
    }
    // nua's own 9xx to an answered challenge: it held these credentials already, so the server
    // challenged them again.
    if (status >= 900 && entry->challenged) {
        challenge = true;
        words = entry->challenge;
    }
    if (event == nua_r_unregister) {
        if (entry->ending) {
            Report(aid, SIPCALL_REG_NONE, "unregistered (" + words + ")");
            Drop(aid);
            return true;
        }
        // nua ends a registration whose refresh failed with an un-REGISTER of its own; that
        // failure dropped the handle already. Any other end nobody asked for is one more failure.
        Failed(*entry, Cause(status, words, ResponseFromNetwork(nua), entry->account.server));
        return true;
    }
    if (entry->ending) {
        return true;  // its un-REGISTER follows
    }
    if (status >= 200 && status < 300) {
        entry->challenged = false;  // a later refresh may be challenged again
        entry->taken = true;
        entry->pause = std::chrono::seconds(0);
        Report(aid, SIPCALL_REG_OK,
               "registered " + entry->account.user + " at " + entry->account.server);
        return true;
    }
    if (challenge && !entry->taken) {
        Refused(*entry,
                "the server refused " + entry->account.authUser + "'s password (" + words + ")");
    } else if (status == 403) {
        Refused(*entry,
                "the server refused to register " + entry->account.user + " (" + words + ")");
    } else {
        // A new attempt: a server that restarts, forgot the desk, or comes back is found by
        // itself, and a refresh challenged twice (a restarted server's new secret) answers afresh.
        Failed(*entry, challenge
                           ? words
                           : Cause(status, words, ResponseFromNetwork(nua), entry->account.server));
    }
    return true;
}

}  // namespace tovan::sipcall
