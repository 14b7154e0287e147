// The calls' part of the SIP agent: the console's requests turned into nua operations, and nua's
// events about calls turned into the console's events. Threads: the agent's thread only (nua
// events, requests handed over by the agent, its timer); nothing guards it.
#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <string>

#include <sofia-sip/nua.h>

#include "sipcall_calls.h"
#include "sipcall_register.h"

namespace tovan::sipcall {

// The request URI for a call target: "a.b.c.d" becomes "sip:a.b.c.d", a "sip:" URI stays as it
// is. nullopt for anything else, and for text with control characters.
std::optional<std::string> TargetUri(const std::string& target);

class Endpoints;

// The host part of a call target URI ("sip:101@10.77.0.3:5060" gives "10.77.0.3"); empty when
// it has none.
std::string TargetHost(const std::string& uri);

class CallEngine {
public:
    // While a call is established it is asked for a sign of life this often.
    static constexpr std::chrono::seconds kProbeInterval{10};
    // How long a refused call's transaction may outlive it: Timer H of an unacknowledged answer.
    static constexpr std::chrono::seconds kTransactionsOutlive{40};
    // A plain CANCEL ends the ringing this much later: a server that rings a first desk alone
    // cancels it and rings it again with every desk, and that desk rings on, once.
    static constexpr std::chrono::milliseconds kRejoinGrace{250};

    // own_address: the address every call carries, or 0.0.0.0 for the one that reaches each
    // device (outgoing) or that the call came to (incoming).
    CallEngine(Endpoints& endpoints, std::string own_address);

    // Each returns 0 when the request was handed to nua, -1 otherwise.
    int MakeCall(int cid, const std::string& uri);
    int Answer(int cid);
    // Refuses (486), cancels or ends the call; the console hears no FINISH for it.
    int HangUp(int cid);
    // Asks the far end of the established call to call target instead (REFER).
    int Transfer(int cid, const std::string& target, const std::string& referredBy);
    // The Call-ID of the call the console knows by cid, or of the call whose FINISH is being
    // emitted; nullptr for none.
    const std::string* CallId(int cid) const;

    void OnEvent(nua_t* nua, nua_event_t event, int status, const char* phrase,
                 nua_handle_t* handle, nua_hmagic_t* magic, const sip_t* sip, tagi_t tags[]);
    // Sends the in-dialog OPTIONS that are due.
    void Probe(std::chrono::steady_clock::time_point now);
    // Ends the cancelled calls no new branch came for in time.
    void EndCancelled(std::chrono::steady_clock::time_point now);
    // Ends every call before nua shuts down, and refuses new ones (503); nothing is emitted.
    void Close();
    bool Idle() const { return m_calls.Empty(); }
    // Registers account aid at the site's SIP server; calls to its user ring here again.
    int Register(int aid, const Account& account);
    // Ends aid's registration. The desk leaves its user: a call to it that rings here is
    // refused with 480 (a server's other branches ring on) and ends with SIPCALL_LEFT_GROUP, and
    // later ones are refused until it registers again.
    int Unregister(int aid);

private:
    void OnIncomingInvite(nua_t* nua, nua_handle_t* handle, const sip_t* sip);
    // Refuses the ringing calls to a user this desk left.
    void Leave(const std::string& user);
    // The cancelled call this INVITE is a new branch of, or nullptr.
    Call* Rejoinable(const sip_t* sip) const;
    // Lets the call's handle go after a plain CANCEL; the call waits kRejoinGrace for a new branch.
    void AwaitNewBranch(Call* call);
    // The local address an outgoing call to the host goes from.
    std::string LocalAddressFor(const std::string& host) const;
    void OnReInvite(Call* call);
    void OnInviteResponse(Call* call, int status, const char* phrase, const sip_t* sip);
    void OnState(Call* call, int status, const char* phrase, tagi_t tags[]);
    void EndIfKeptWaiting(Call* call, std::chrono::steady_clock::time_point now);
    // Ends a call that rings here with 480, so a server's other branches ring on, and tells the
    // console why; a call waiting for a new branch has nothing to answer and goes at once.
    void EndRinging(Call* call, const char* reason);
    void OnProbeResponse(Call* call, int status, const char* phrase);
    void OnReferResponse(Call* call, int status, const char* phrase);
    // A NOTIFY of the transfer's progress: the other desk rings, answered, or did not.
    void OnTransferNotify(Call* call, const sip_t* sip);
    void TransferFailed(Call* call, const std::string& why);
    void Establish(Call* call);
    // Tells the console the call ended, once; reason may be nullptr.
    void Finish(Call* call, const char* reason);
    // Gives a flood's memory back once it is over.
    void TrimAfterBurst(std::chrono::steady_clock::time_point now);
    static LocalAudio NewLocalAudio(const std::string& address, int port);

    Endpoints& m_endpoints;
    std::string m_ownAddress;
    CallTable m_calls;
    Registrations m_accounts;
    std::set<std::string> m_left;  // users this desk unregistered: their calls do not ring here
    const Call* m_finishing = nullptr;  // while its FINISH is emitted
    bool m_closing = false;
    // After a flood of calls, their transactions outlive them by up to 32 s: the memory they
    // free then is returned at this time.
    std::optional<std::chrono::steady_clock::time_point> m_laterTrim;
};

}  // namespace tovan::sipcall
