// The agent's SIP endpoints: one nua stack on UDP and TCP of each IPv4 address the PC has, so a
// call's Contact, Via and From carry the address its device reaches, and a PC with two network
// cards answers on both. New addresses get an endpoint when Refresh sees them; an address that
// goes away keeps its endpoint, whose sockets work again when it comes back.
// Threads: the agent's thread only; nothing guards it.
#pragma once

#include <string>
#include <vector>

#include <sofia-sip/nua.h>

namespace tovan::sipcall {

class Endpoints {
public:
    Endpoints(su_root_t* root, int port, nua_callback_f callback, nua_magic_t* magic);
    Endpoints(const Endpoints&) = delete;
    Endpoints& operator=(const Endpoints&) = delete;

    // Opens an endpoint for each address of the PC that has none; how many are open after.
    size_t Refresh();
    // The endpoint of the address, opened now when the address is the PC's; nullptr otherwise.
    nua_t* For(const std::string& address);
    // The address the endpoint listens on; empty for a stack that is not one of ours.
    std::string AddressOf(const nua_t* nua) const;
    bool Empty() const { return m_open.empty(); }
    int Port() const { return m_port; }

    // Asks every stack to shut down; true once each has said so (Done).
    void ShutdownAll();
    void Done(const nua_t* nua);
    bool AllDone() const;
    // Destroys the stacks that finished their shutdown; the others are left in place.
    void DestroyAll();

private:
    struct Endpoint {
        std::string address;
        nua_t* nua = nullptr;
        bool shut_down = false;
    };

    nua_t* Open(const std::string& address);

    su_root_t* m_root;
    int m_port;
    nua_callback_f m_callback;
    nua_magic_t* m_magic;
    std::vector<Endpoint> m_open;
    std::vector<std::string> m_refused;  // addresses whose port was taken, logged once
};

// Whether the response nua is reporting came from the network: a message received carries its
// transport and sender's address; a response sofia makes up itself (no answer, a host that
// refused the datagram) carries neither. Releases the event: the callback's phrase, sip and tags
// are gone afterwards.
bool ResponseFromNetwork(nua_t* nua);

}  // namespace tovan::sipcall
