#include "sipcall_endpoints.h"

#include <algorithm>

#include <sofia-sip/nua_tag.h>
#include <sofia-sip/sip_tag.h>

#include "local_addresses.h"
#include "sipcall_ports.h"
#include "sipcall_registry.h"

namespace tovan::sipcall {

Endpoints::Endpoints(su_root_t* root, int port, nua_callback_f callback, nua_magic_t* magic)
    : root_(root), port_(port), callback_(callback), magic_(magic) {}

size_t Endpoints::Refresh() {
    for (const std::string& address : LocalAddresses()) {
        For(address);
    }
    return open_.size();
}

nua_t* Endpoints::For(const std::string& address) {
    for (const Endpoint& endpoint : open_) {
        if (endpoint.address == address) {
            return endpoint.nua;
        }
    }
    if (address.empty() || std::find(refused_.begin(), refused_.end(), address) != refused_.end()) {
        return nullptr;
    }
    return Open(address);
}

nua_t* Endpoints::Open(const std::string& address) {
    nua_t* nua = nullptr;
    if (CanListen(address, port_)) {
        const std::string url = "sip:" + address + ":" + std::to_string(port_);
        const std::string from = "<sip:" + address + ">";
        nua = nua_create(root_, callback_, magic_, NUTAG_URL(url.c_str()), NUTAG_MEDIA_ENABLE(0),
                         NUTAG_AUTOALERT(0), NUTAG_AUTOANSWER(0), NUTAG_AUTOACK(1),
                         NUTAG_USER_AGENT("MerlixTovan"), SIPTAG_FROM_STR(from.c_str()), TAG_END());
    }
    if (nua == nullptr) {
        Log("sip: cannot listen on %s port %d (UDP and TCP): taken by another program, or not "
            "an address of this PC",
            address.c_str(), port_);
        refused_.push_back(address);
        return nullptr;
    }
    open_.push_back(Endpoint{address, nua, false});
    Log("sip: listening on %s port %d", address.c_str(), port_);
    return nua;
}

std::string Endpoints::AddressOf(const nua_t* nua) const {
    for (const Endpoint& endpoint : open_) {
        if (endpoint.nua == nua) {
            return endpoint.address;
        }
    }
    return {};
}

void Endpoints::ShutdownAll() {
    for (const Endpoint& endpoint : open_) {
        if (!endpoint.shut_down) {
            nua_shutdown(endpoint.nua);
        }
    }
}

void Endpoints::Done(const nua_t* nua) {
    for (Endpoint& endpoint : open_) {
        if (endpoint.nua == nua) {
            endpoint.shut_down = true;
        }
    }
}

bool Endpoints::AllDone() const {
    return std::all_of(open_.begin(), open_.end(),
                       [](const Endpoint& endpoint) { return endpoint.shut_down; });
}

void Endpoints::DestroyAll() {
    for (const Endpoint& endpoint : open_) {
        if (endpoint.shut_down) {
            nua_destroy(endpoint.nua);
        } else {
            Log("sip: the stack on %s did not finish its shutdown; left in place",
                endpoint.address.c_str());
        }
    }
    open_.clear();
}

}  // namespace tovan::sipcall
