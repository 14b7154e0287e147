/*
 * Keeps one nua stack per local address, all on one shared port, and opens each stack only when it
 * is first needed. Refresh walks the PC's addresses and For either returns an open stack or
 * creates one through Open. A failed open is recorded in m_refused, so that address is never tried
 * or logged again. Shutdown takes several steps: ShutdownAll asks each unfinished stack to stop,
 * Done marks a stack whose shutdown was reported, AllDone tells when every one has, and DestroyAll
 * frees the finished stacks and forgets all entries.
 */
#include "sipcall_endpoints.h"

#include <algorithm>

#include <sofia-sip/msg_addr.h>
#include <sofia-sip/nta_tag.h>
#include <sofia-sip/nua_tag.h>
#include <sofia-sip/sip_tag.h>
#include <sofia-sip/tport_tag.h>

#include "local_addresses.h"
#include "sipcall_ports.h"
#include "sipcall_registry.h"

namespace tovan::sipcall {

namespace {

// A TCP peer gets this long to finish a message it began, and a connection without traffic this
// long is closed; peers that need it open a new one.
constexpr unsigned kIncompleteMessageMs = 5000;
constexpr unsigned kIdleConnectionMs = 60000;

}  // namespace

Endpoints::Endpoints(su_root_t* root, int port, nua_callback_f callback, nua_magic_t* magic)
    : m_root(root), m_port(port), m_callback(callback), m_magic(magic) {}

// The count includes stacks opened by earlier calls. Addresses refused before are skipped quietly
// by For.
size_t Endpoints::Refresh() {
    for (const std::string& address : LocalAddresses()) {
        For(address);
    }
    return m_open.size();
}

nua_t* Endpoints::For(const std::string& address) {
    for (const Endpoint& endpoint : m_open) {
        if (endpoint.address == address) {
            return endpoint.nua;
        }
    }
    if (address.empty() ||
        std::find(m_refused.begin(), m_refused.end(), address) != m_refused.end()) {
        return nullptr;
    }
    return Open(address);
}

nua_t* Endpoints::Open(const std::string& address) {
    nua_t* nua = nullptr;
    // When CanListen says no, nua_create is not tried, and the refusal path below runs instead.
    if (CanListen(address, m_port)) {
        const std::string url = "sip:" + address + ":" + std::to_string(m_port);
        const std::string from = "<sip:" + address + ">";
        // Autoalert and autoanswer are off, so 180 and 200 are sent only by the engine's own
        // nua_respond calls. Autoack lets nua send the ACK for our INVITEs, and with media
        // disabled the engine builds SDP itself.
        nua = nua_create(m_root, m_callback, m_magic, NUTAG_URL(url.c_str()), NUTAG_MEDIA_ENABLE(0),
                         NUTAG_AUTOALERT(0), NUTAG_AUTOANSWER(0), NUTAG_AUTOACK(1),
                         NUTAG_USER_AGENT("MerlixTovan"), SIPTAG_FROM_STR(from.c_str()),
                         TPTAG_TIMEOUT(kIncompleteMessageMs), TPTAG_IDLE(kIdleConnectionMs),
                         // A call the site's server forks to this desk again reaches the calls
                         // part, which joins it to the ringing one instead of a 482.
                         NTATAG_MERGE_482(0), TAG_END());
    }
    if (nua == nullptr) {
        Log("sip: cannot listen on %s port %d (UDP and TCP): taken by another program, or not "
            "an address of this PC",
            address.c_str(), m_port);
        // The refusal lasts as long as this object: the address is not retried even if the port is
        // freed later.
        m_refused.push_back(address);
        return nullptr;
    }
    // shut_down starts false, so ShutdownAll will ask this stack.
    m_open.push_back(Endpoint{address, nua, false});
    Log("sip: listening on %s port %d", address.c_str(), m_port);
    return nua;
}

bool ResponseFromNetwork(nua_t* nua) {
    nua_saved_event_t saved[1];
    // When the current event cannot be saved, the response counts as from the network.
    if (nua_save_event(nua, saved) == 0) {
        return true;
    }
    const nua_event_data_t* data = nua_event_data(saved);
    const su_addrinfo_t* info =
        data != nullptr && data->e_msg != nullptr ? msg_addrinfo(data->e_msg) : nullptr;
    // Only a received message carries a nonzero protocol and a sender address of a real family.
    const bool network = info != nullptr && info->ai_protocol != 0 && info->ai_addr != nullptr &&
                         info->ai_addr->sa_family != AF_UNSPEC;
    nua_destroy_event(saved);
    return network;
}

std::string Endpoints::AddressOf(const nua_t* nua) const {
    for (const Endpoint& endpoint : m_open) {
        if (endpoint.nua == nua) {
            return endpoint.address;
        }
    }
    return {};
}

// Stacks that Done has already marked are not asked a second time.
void Endpoints::ShutdownAll() {
    for (const Endpoint& endpoint : m_open) {
        if (!endpoint.shut_down) {
            nua_shutdown(endpoint.nua);
        }
    }
}

void Endpoints::Done(const nua_t* nua) {
    for (Endpoint& endpoint : m_open) {
        if (endpoint.nua == nua) {
            endpoint.shut_down = true;
        }
    }
}

// With no stacks open this is true, since all_of over an empty range holds.
bool Endpoints::AllDone() const {
    return std::all_of(m_open.begin(), m_open.end(),
                       [](const Endpoint& endpoint) { return endpoint.shut_down; });
}

void Endpoints::DestroyAll() {
    for (const Endpoint& endpoint : m_open) {
        if (endpoint.shut_down) {
            nua_destroy(endpoint.nua);
        } else {
            Log("sip: the stack on %s did not finish its shutdown; left in place",
                endpoint.address.c_str());
        }
    }
    // Entries are dropped either way, so For would open a new stack for an address seen before;
    // m_refused is kept.
    m_open.clear();
}

}  // namespace tovan::sipcall
