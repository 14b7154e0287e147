#include "sipcall_register.h"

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
    std::string from = m_ownAddress;
    if (from == "0.0.0.0") {
        from = RouteSourceTo(HostOf(account.server));
    }
    nua_t* nua = m_endpoints.For(from.empty() ? PrimaryAddress() : from);
    if (nua == nullptr) {
        Log("sip: account %d: no address of this PC to register from", aid);
        return -1;
    }
    const std::string aor = "sip:" + account.user + "@" + account.server;
    const std::string registrar = "sip:" + account.server;
    Entry& entry = m_accounts[aid];
    entry.aid = aid;
    entry.account = account;
    entry.handle = nua_handle(nua, nullptr, SIPTAG_TO_STR(aor.c_str()),
                              SIPTAG_FROM_STR(aor.c_str()), TAG_END());
    if (entry.handle == nullptr) {
        m_accounts.erase(aid);
        return -1;
    }
    nua_register(entry.handle, NUTAG_REGISTRAR(registrar.c_str()),
                 NUTAG_M_USERNAME(account.user.c_str()),
                 SIPTAG_EXPIRES_STR(std::to_string(account.expires).c_str()), TAG_END());
    Report(aid, SIPCALL_REG_TRYING, "registering " + account.user + " at " + account.server);
    return 0;
}

int Registrations::Unregister(int aid) {
    const auto found = m_accounts.find(aid);
    if (found == m_accounts.end() || found->second.ending) {
        return -1;
    }
    found->second.ending = true;
    nua_unregister(found->second.handle, TAG_END());
    return 0;
}

void Registrations::Tick(std::chrono::steady_clock::time_point now) {
    std::vector<int> due;
    for (const auto& [aid, entry] : m_accounts) {
        if (entry.retryAt && now >= *entry.retryAt && !entry.ending) {
            due.push_back(aid);
        }
    }
    for (const int aid : due) {
        const Account account = m_accounts.at(aid).account;
        Register(aid, account);
    }
}

void Registrations::Close() {
    for (auto& [aid, entry] : m_accounts) {
        if (!entry.ending) {
            entry.ending = true;
            nua_unregister(entry.handle, TAG_END());
        }
    }
}

Registrations::Entry* Registrations::ByHandle(nua_handle_t* handle) {
    for (auto& [aid, entry] : m_accounts) {
        if (entry.handle == handle) {
            return &entry;
        }
    }
    return nullptr;
}

void Registrations::Drop(int aid) {
    const auto found = m_accounts.find(aid);
    if (found != m_accounts.end()) {
        nua_handle_destroy(found->second.handle);
        m_accounts.erase(found);
    }
}

bool Registrations::OnEvent(nua_event_t event, int status, const char* phrase, nua_handle_t* handle,
                            const sip_t* sip) {
    if (event != nua_r_register && event != nua_r_unregister) {
        return false;
    }
    Entry* entry = ByHandle(handle);
    if (entry == nullptr) {
        return true;  // a handle dropped since
    }
    const int aid = entry->aid;
    const std::string words = std::to_string(status) + " " + (phrase != nullptr ? phrase : "");
    if (status < 200) {
        return true;
    }
    if (event == nua_r_unregister) {
        Report(aid, SIPCALL_REG_NONE, "unregistered (" + words + ")");
        Drop(aid);
        return true;
    }
    if ((status == 401 || status == 407) && !entry->answered) {
        const std::string realm = ChallengeRealm(sip);
        if (!realm.empty()) {
            entry->answered = true;
            const std::string auth =
                "Digest:" + realm + ":" + entry->account.authUser + ":" + entry->account.password;
            nua_authenticate(handle, NUTAG_AUTH(auth.c_str()), TAG_END());
            return true;
        }
    }
    if (status >= 200 && status < 300) {
        entry->answered = false;  // a later refresh may be challenged again
        Report(aid, SIPCALL_REG_OK,
               "registered " + entry->account.user + " at " + entry->account.server);
        return true;
    }
    entry->answered = false;
    if (status == 401 || status == 407) {
        Report(aid, SIPCALL_REG_REFUSED,
               "the server refused " + entry->account.authUser + "'s password (" + words + ")");
    } else if (status == 403) {
        Report(aid, SIPCALL_REG_REFUSED,
               "the server refused to register " + entry->account.user + " (" + words + ")");
    } else {
        // Asked again later: a server that restarts or comes back is found by itself.
        entry->retryAt = std::chrono::steady_clock::now() + kRetryAfter;
        Report(aid, SIPCALL_REG_FAILED,
               "no registration at " + entry->account.server + " (" + words + ")");
    }
    return true;
}

}  // namespace tovan::sipcall
