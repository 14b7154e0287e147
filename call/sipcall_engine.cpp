/*
 * Runs the SIP calls over the Endpoints' stacks and reports them to the console through Emit.
 * OnEvent receives each nua callback, gives registration events to the accounts first, then finds
 * the Call bound as handle magic and passes the event to a handler that moves the call through its
 * phases. MakeCall, Answer, HangUp, Transfer, Register and Unregister start these steps from the
 * console side. Probe, given the current time, checks ring and ACK limits, sends OPTIONS on
 * established calls and returns memory after bursts. Finish is where a call gives up its console
 * id and FINISH is emitted.
 */
#include "sipcall_engine.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <random>

#include <sofia-sip/msg_addr.h>
#include <sofia-sip/nua_tag.h>
#include <sofia-sip/sip_protos.h>
#include <sofia-sip/sip_status.h>
#include <sofia-sip/sip_tag.h>
#include <sofia-sip/su_alloc.h>
#include <sofia-sip/su_tag.h>

#include "local_addresses.h"
#include "sipcall_endpoints.h"
#include "sipcall_message.h"
#include "sipcall_ports.h"
#include "sipcall_registry.h"

namespace tovan::sipcall {

namespace {

constexpr const char* kNoMedia = "No media";
constexpr const char* kNotAnswered = "Not answered";
// nua gives a caller this long to acknowledge our answer; a little more, and the call goes.
constexpr std::chrono::seconds kAckLimit{40};

// Turns a null phrase into an empty string, so it can be printed with %s.
const char* Text(const char* text) {
    return text != nullptr ? text : "";
}

// The dotted address a request came from, as the network delivered it; empty when unknown.
std::string RequestSource(nua_t* nua) {
    // The current request is only the INVITE while its callback runs, so this must be called from
    // inside OnIncomingInvite.
    msg_t* request = nua_current_request(nua);
    const su_addrinfo_t* info = request != nullptr ? msg_addrinfo(request) : nullptr;
    if (info == nullptr || info->ai_addr == nullptr || info->ai_addr->sa_family != AF_INET) {
        return {};
    }
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(info->ai_addr)->sin_addr, text,
              sizeof text);
    return text;
}

constexpr char kAnyAddress[] = "0.0.0.0";

// Turns away an INVITE no call of ours takes up: answered, and its handle let go.
void Refuse(nua_handle_t* handle, int status, const char* phrase) {
    nua_respond(handle, status, phrase, TAG_END());
    nua_handle_destroy(handle);
}

}  // namespace

std::string TargetHost(const std::string& uri) {
    su_home_t* home = su_home_create();
    if (home == nullptr) {
        return {};
    }
    const sip_to_t* to = sip_to_make(home, uri.c_str());
    std::string host = to != nullptr && to->a_url->url_host != nullptr ? to->a_url->url_host : "";
    su_home_unref(home);
    return host;
}

std::optional<std::string> TargetUri(const std::string& target) {
    if (target.empty()) {
        return std::nullopt;
    }
    for (const char c : target) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            return std::nullopt;
        }
    }
    if (target.rfind("sip:", 0) == 0) {
        su_home_t* home = su_home_create();
        if (home == nullptr) {
            return std::nullopt;
        }
        const sip_to_t* to = sip_to_make(home, target.c_str());
        const bool ok = to != nullptr && to->a_url->url_type == url_sip &&
                        to->a_url->url_host != nullptr && *to->a_url->url_host != '\0';
        su_home_unref(home);
        return ok ? std::optional<std::string>(target) : std::nullopt;
    }
    in_addr addr{};
    if (target.size() > 15 || inet_pton(AF_INET, target.c_str(), &addr) != 1) {
        return std::nullopt;
    }
    return "sip:" + target;
}

CallEngine::CallEngine(Endpoints& endpoints, std::string own_address)
    : m_endpoints(endpoints),
      m_ownAddress(std::move(own_address)),
      m_accounts(endpoints, m_ownAddress) {}

// A pinned address always wins. With kAnyAddress, the address routed toward the host is used, or
// PrimaryAddress when RouteSourceTo returns empty.
std::string CallEngine::LocalAddressFor(const std::string& host) const {
    if (m_ownAddress != kAnyAddress) {
        return m_ownAddress;  // pinned by the installer
    }
    std::string routed = RouteSourceTo(host);
    return routed.empty() ? PrimaryAddress() : routed;
}

LocalAudio CallEngine::NewLocalAudio(const std::string& address, int port) {
    static std::mt19937_64 random{std::random_device{}()};
    LocalAudio local;
    local.address = address;
    local.port = port;
    // Shifting right by one keeps the session id within 63 bits, so it also fits a signed 64-bit
    // value.
    local.session_id = random() >> 1;
    local.version = 1;
    return local;
}

namespace {

// A CANCEL that says the call was answered at another desk (Reason: SIP;cause=200, RFC 3326).
bool AnsweredElsewhere(const sip_t* sip) {
    // Every Reason header is checked, and any one with protocol SIP and cause 200 counts.
    for (const sip_reason_t* reason = sip != nullptr ? sip->sip_reason : nullptr; reason != nullptr;
         reason = reason->re_next) {
        if (reason->re_protocol != nullptr && strcasecmp(reason->re_protocol, "SIP") == 0 &&
            reason->re_cause != nullptr && std::string(reason->re_cause) == "200") {
            return true;
        }
    }
    return false;
}

// A Call-ID of our own for an INVITE: 128 random bits and the address it is sent from, unique
// across desks and restarts (RFC 3261 8.1.1.4).
std::string NewCallId(const std::string& address) {
    static std::mt19937_64 random{std::random_device{}()};
    // 32 hex digits and '@' leave 30 characters for the address; a longer one is cut off by
    // snprintf, while an IPv4 address of at most 15 characters fits.
    char text[64];
    std::snprintf(text, sizeof text, "%016llx%016llx@%s", static_cast<unsigned long long>(random()),
                  static_cast<unsigned long long>(random()), address.c_str());
    return text;
}

}  // namespace

// Each failure before Add leaves nothing to undo, and a failed handle removes the call it added. A
// return of 0 means the INVITE went out; its answers arrive in OnInviteResponse.
int CallEngine::MakeCall(int cid, const std::string& uri) {
    if (m_calls.ByCid(cid) != nullptr) {
        Log("sip: call %d already exists", cid);
        return -1;
    }
    const std::string address = LocalAddressFor(TargetHost(uri));
    nua_t* nua = m_endpoints.For(address);
    if (nua == nullptr) {
        Log("sip: call %d: no SIP endpoint on %s", cid, address.c_str());
        return -1;
    }
    const int port = PickMediaPort();
    if (port < 0) {
        Log("sip: call %d: no free media port", cid);
        return -1;
    }
    Call* call = m_calls.Add(cid, false);
    call->nua = nua;
    call->local = NewLocalAudio(address, port);
    call->call_id = NewCallId(address);
    // The Call is the handle's magic, which OnEvent casts back to find the call.
    call->handle = nua_handle(nua, call, SIPTAG_TO_STR(uri.c_str()),
                              SIPTAG_CALL_ID_STR(call->call_id.c_str()), TAG_END());
    if (call->handle == nullptr) {
        Log("sip: call %d: no handle for %s", cid, uri.c_str());
        m_calls.Remove(call);
        return -1;
    }
    // These are names from the To header we sent; a 2xx replaces them with the peer's To.
    PeerNames(nua_handle_remote(call->handle), &call->remote_user, &call->remote_display);
    const std::string offer = MakeOffer(call->local);
    nua_invite(call->handle, SIPTAG_CONTENT_TYPE_STR("application/sdp"),
               SIPTAG_PAYLOAD_STR(offer.c_str()), TAG_END());
    Log("sip: call %d: INVITE %s from %s, audio port %d", cid, uri.c_str(), address.c_str(), port);
    return 0;
}

const std::string* CallEngine::CallId(int cid) const {
    const Call* call = m_calls.ByCid(cid);
    // While FINISH is being emitted the call's cid is already -1, so m_finishing lets the handler
    // still read its Call-ID.
    if (call == nullptr && m_finishing != nullptr && m_finishing->id == cid) {
        call = m_finishing;
    }
    return call != nullptr && !call->call_id.empty() ? &call->call_id : nullptr;
}

int CallEngine::Answer(int cid) {
    Call* call = m_calls.ByCid(cid);
    if (call == nullptr || !call->incoming || call->phase != Phase::kRinging || !call->remote ||
        call->handle == nullptr) {
        Log("sip: answer %d: no such call waiting", cid);
        return -1;
    }
    const int port = PickMediaPort();
    if (port < 0) {
        Log("sip: answer %d: no free media port", cid);
        return -1;
    }
    // The address stays the one the INVITE came to; only the port and the session id are new.
    call->local = NewLocalAudio(call->local.address, port);
    const std::string answer = MakeAnswer(call->local, *call->remote);
    nua_respond(call->handle, SIP_200_OK, SIPTAG_CONTENT_TYPE_STR("application/sdp"),
                SIPTAG_PAYLOAD_STR(answer.c_str()), TAG_END());
    call->phase = Phase::kAnswering;
    // This starts the ACK clock that EndIfKeptWaiting compares with kAckLimit.
    call->phase_since = std::chrono::steady_clock::now();
    Log("sip: call %d: 200 OK, %s, audio port %d", cid, CodecName(call->remote->payload), port);
    return 0;
}

int CallEngine::HangUp(int cid) {
    Call* call = m_calls.ByCid(cid);
    if (call == nullptr) {
        Log("sip: hang up %d: no such call", cid);
        return -1;
    }
    // With cid at -1, Finish returns early for this call, so the console gets no FINISH for a call
    // it hung up itself.
    call->cid = -1;
    if (call->handle == nullptr) {  // cancelled, waiting for a new branch: nothing to answer
        m_calls.Remove(call);
        return 0;
    }
    // A ringing incoming call gets 486, an unanswered outgoing one is cancelled, and an answered
    // one gets BYE. A call already ending only stays marked.
    switch (call->phase) {
        case Phase::kRinging:
            nua_respond(call->handle, SIP_486_BUSY_HERE, TAG_END());
            Log("sip: call %d: refused with 486", cid);
            break;
        case Phase::kCalling:
            if (call->remote) {  // answered, the ACK is on its way
                nua_bye(call->handle, TAG_END());
                Log("sip: call %d: BYE", cid);
            } else {
                nua_cancel(call->handle, TAG_END());
                Log("sip: call %d: CANCEL", cid);
            }
            break;
        case Phase::kAnswering:
        case Phase::kEstablished:
            nua_bye(call->handle, TAG_END());
            Log("sip: call %d: BYE", cid);
            break;
        case Phase::kEnding:
            break;
    }
    call->phase = Phase::kEnding;
    return 0;
}

int CallEngine::Transfer(int cid, const std::string& target, const std::string& referredBy) {
    Call* call = m_calls.ByCid(cid);
    if (call == nullptr || call->phase != Phase::kEstablished || call->handle == nullptr) {
        Log("sip: transfer %d: no such call established", cid);
        return -1;
    }
    const std::optional<std::string> to = TargetUri(target);
    // An empty referredBy becomes an empty value, so the Referred-By header is left out; a
    // non-empty one must be valid.
    const std::optional<std::string> by =
        referredBy.empty() ? std::optional<std::string>("") : TargetUri(referredBy);
    if (!to || to->rfind("sip:", 0) != 0 || !by) {
        Log("sip: transfer %d: '%s' is no SIP address", cid, Printable(target).c_str());
        return -1;
    }
    if (call->transferring) {
        Log("sip: transfer %d: one is under way already", cid);
        return -1;
    }
    call->transferring = true;
    // Reset for each transfer, so RINGING is emitted at most once per transfer.
    call->transfer_rang = false;
    const std::string referTo = "<" + *to + ">";
    const std::string referredByHeader = "<" + *by + ">";
    nua_refer(call->handle, SIPTAG_REFER_TO_STR(referTo.c_str()),
              TAG_IF(!by->empty(), SIPTAG_REFERRED_BY_STR(referredByHeader.c_str())), TAG_END());
    Log("sip: call %d: REFER to %s", cid, to->c_str());
    return 0;
}

int CallEngine::Register(int aid, const Account& account) {
    const int result = m_accounts.Register(aid, account);
    if (result == 0) {
        // Registering a user again lifts its leave, so INVITEs to that user are accepted again.
        m_left.erase(account.user);
    }
    return result;
}

int CallEngine::Unregister(int aid) {
    const std::string user = m_accounts.UserOf(aid);
    // The server hears first, so a branch it makes after the refusal finds the desk gone.
    if (m_accounts.Unregister(aid) != 0) {
        return -1;
    }
    Leave(user);
    return 0;
}

void CallEngine::Leave(const std::string& user) {
    if (user.empty()) {
        return;
    }
    // From now on, new INVITEs to this user get 480 in OnIncomingInvite; the loop below ends the
    // ones already ringing.
    m_left.insert(user);
    for (Call* call : m_calls.All()) {
        // A FINISH's handler may have ended another call meanwhile.
        if (!m_calls.Contains(call) || !call->incoming || call->cid < 0 ||
            call->phase != Phase::kRinging || call->to_user != user) {
            continue;
        }
        Log("sip: call %d: this desk left %s; refused with 480, the group rings on", call->id,
            user.c_str());
        EndRinging(call, SIPCALL_LEFT_GROUP);
    }
}

void CallEngine::EndRinging(Call* call, const char* reason) {
    // A call waiting for a new branch has no handle, so there is nothing to respond to.
    if (call->handle != nullptr) {
        nua_respond(call->handle, SIP_480_TEMPORARILY_UNAVAILABLE, TAG_END());
    }
    Finish(call, reason);
    // A call with a handle stays until nua reports it terminated in OnState; one without a handle
    // gets no more events and is removed here.
    if (call->handle == nullptr) {  // waiting for a new branch: nothing left to answer
        m_calls.Remove(call);
    }
}

void CallEngine::Close() {
    // m_closing makes OnIncomingInvite answer new calls with 503. Only calls that still have a
    // console id are hung up.
    m_closing = true;
    m_accounts.Close();
    for (Call* call : m_calls.All()) {
        if (call->cid >= 0) {
            HangUp(call->cid);
        }
    }
}

void CallEngine::OnEvent(nua_t* nua, nua_event_t event, int status, const char* phrase,
                         nua_handle_t* handle, nua_hmagic_t* magic, const sip_t* sip,
                         tagi_t tags[]) {
    // True means the accounts used the event, and no call sees it.
    if (m_accounts.OnEvent(nua, event, status, phrase, handle, sip)) {
        return;
    }
    Call* call = static_cast<Call*>(magic);
    if (call != nullptr && !m_calls.Contains(call)) {
        call = nullptr;  // a handle from before; nothing of ours is tied to it any more
    }
    if (call == nullptr) {
        if (event == nua_i_invite && handle != nullptr) {
            OnIncomingInvite(nua, handle, sip);
        } else if (handle != nullptr && magic == nullptr && handle != nua_default(nua) &&
                   nua_event_is_incoming_request(event)) {
            // A request outside any call; nua has answered it, its handle is not needed.
            nua_handle_destroy(handle);
        }
        return;
    }
    switch (event) {
        case nua_i_invite:
            OnReInvite(call);
            break;
        case nua_r_invite:
            OnInviteResponse(call, status, phrase, sip);
            break;
        case nua_i_state:
            OnState(call, status, phrase, tags);
            break;
        case nua_i_bye:
            Log("sip: call %d: BYE from the peer", call->id);
            Finish(call, nullptr);
            break;
        case nua_i_cancel:
            if (AnsweredElsewhere(sip)) {
                Log("sip: call %d: answered elsewhere", call->id);
                Finish(call, SIPCALL_ANSWERED_ELSEWHERE);
                break;
            }
            Log("sip: call %d: cancelled by the caller", call->id);
            if (call->phase == Phase::kRinging && call->cid >= 0) {
                AwaitNewBranch(call);
            } else {
                Finish(call, sip_487_Request_terminated);
            }
            break;
        case nua_r_options:
            OnProbeResponse(call, status, phrase);
            break;
        case nua_r_refer:
            OnReferResponse(call, status, phrase);
            break;
        case nua_i_notify:
            OnTransferNotify(call, sip);
            break;
        case nua_r_bye:
        case nua_r_cancel:
            Log("sip: call %d: %s answered %d %s", call->id, event == nua_r_bye ? "BYE" : "CANCEL",
                status, Text(phrase));
            break;
        default:
            break;
    }
}

// The checks run in order: closing gives 503, a desk that left gives 480, unusable SDP gives 488,
// then a rejoin is tried, and a missing call number gives 486. The rejoin comes before the number,
// so a new branch keeps its old call number.
void CallEngine::OnIncomingInvite(nua_t* nua, nua_handle_t* handle, const sip_t* sip) {
    if (m_closing) {
        Refuse(handle, SIP_503_SERVICE_UNAVAILABLE);
        return;
    }
    const url_t* to = sip != nullptr && sip->sip_to != nullptr ? sip->sip_to->a_url : nullptr;
    const std::string toUser = to != nullptr && to->url_user != nullptr ? to->url_user : "";
    if (!toUser.empty() && m_left.count(toUser) != 0) {
        Log("sip: incoming call to %s refused with 480: this desk left it",
            Printable(toUser).c_str());
        Refuse(handle, SIP_480_TEMPORARILY_UNAVAILABLE);
        return;
    }
    std::string why;
    std::optional<RemoteAudio> offer = ReadRemoteAudio(SdpBody(sip), &why);
    if (!offer) {
        Log("sip: incoming call refused with 488: %s", Printable(why).c_str());
        Refuse(handle, SIP_488_NOT_ACCEPTABLE);
        return;
    }
    // A call with the same Call-ID whose rejoin time has not passed keeps its console id, so the
    // console sees no second INCOMING.
    if (Call* call = Rejoinable(sip); call != nullptr) {
        call->handle = handle;
        call->nua = nua;
        call->remote = std::move(offer);
        // Cleared so that EndCancelled does not end the call it now belongs to.
        call->rejoin_until.reset();
        nua_handle_bind(handle, call);
        nua_respond(handle, SIP_180_RINGING, TAG_END());
        Log("sip: call %d: rung again on a new branch; it rings on", call->id);
        return;
    }
    const int cid = m_calls.NextIncomingCid();
    if (cid < 0) {
        Log("sip: incoming call refused with 486: no call number free");
        Refuse(handle, SIP_486_BUSY_HERE);
        return;
    }
    // The answer carries the address the call came to, which the caller evidently reaches.
    const std::string source = RequestSource(nua);
    Call* call = m_calls.Add(cid, true);
    call->nua = nua;
    call->handle = handle;
    call->remote = std::move(offer);
    call->local.address = m_endpoints.AddressOf(nua);
    call->to_user = toUser;
    nua_handle_bind(handle, call);
    PeerNames(sip != nullptr ? sip->sip_from : nullptr, &call->remote_user, &call->remote_display);
    if (sip != nullptr && sip->sip_call_id != nullptr && sip->sip_call_id->i_id != nullptr) {
        call->call_id = sip->sip_call_id->i_id;
    }
    nua_respond(handle, SIP_180_RINGING, TAG_END());
    Log("sip: call %d: INVITE from %s (%s) at %s to %s, %s from %s:%d", cid,
        call->remote_user.c_str(), call->remote_display.c_str(), source.c_str(),
        call->local.address.c_str(), CodecName(call->remote->payload),
        call->remote->address.c_str(), call->remote->port);

    IncomingCallInfo info;
    // Zeroed, so that any field not set below is zero.
    std::memset(&info, 0, sizeof info);
    info.aid = 0;
    info.cid = cid;
    info.video_mode = 0;
    CopyText(info.remote_username, sizeof info.remote_username, call->remote_user);
    CopyText(info.remote_displayname, sizeof info.remote_displayname, call->remote_display);
    CopyText(info.source_addr, sizeof info.source_addr, source);
    Emit(SIPCALL_EVENT_INCOMING, cid, 0, &info);
}

Call* CallEngine::Rejoinable(const sip_t* sip) const {
    if (sip == nullptr || sip->sip_call_id == nullptr || sip->sip_call_id->i_id == nullptr) {
        return nullptr;
    }
    for (Call* call : m_calls.All()) {
        // Only a call still waiting to rejoin and still known to the console qualifies.
        if (call->rejoin_until && call->cid >= 0 && call->call_id == sip->sip_call_id->i_id) {
            return call;
        }
    }
    return nullptr;
}

void CallEngine::AwaitNewBranch(Call* call) {
    // nua has answered the CANCEL and the INVITE (487); the handle is of no more use, and while
    // it lives nua would take a new branch for the same dialog and refuse it.
    nua_handle_bind(call->handle, nullptr);
    nua_handle_destroy(call->handle);
    call->handle = nullptr;
    // EndCancelled finishes the call if no new branch arrives before this time.
    call->rejoin_until = std::chrono::steady_clock::now() + kRejoinGrace;
}

// An expired call is finished with 487 and removed here, since it has no handle left for nua to
// report on.
void CallEngine::EndCancelled(std::chrono::steady_clock::time_point now) {
    for (Call* call : m_calls.All()) {
        if (call->rejoin_until && now >= *call->rejoin_until) {
            call->rejoin_until.reset();
            Finish(call, sip_487_Request_terminated);
            m_calls.Remove(call);
        }
    }
}

void CallEngine::OnReInvite(Call* call) {
    // The session stays as agreed; the same description, one version on, answers any change.
    if (call->phase != Phase::kEstablished) {
        // Any re-INVITE before the call is established gets 491.
        nua_respond(call->handle, SIP_491_REQUEST_PENDING, TAG_END());
        return;
    }
    // The session stays as it is, with the version bumped; for example, version 1 is answered as
    // 2, then 3 for the next re-INVITE.
    ++call->local.version;
    const std::string body = MakeAnswer(call->local, *call->remote);
    nua_respond(call->handle, SIP_200_OK, SIPTAG_CONTENT_TYPE_STR("application/sdp"),
                SIPTAG_PAYLOAD_STR(body.c_str()), TAG_END());
    Log("sip: call %d: re-INVITE answered", call->id);
}

void CallEngine::OnInviteResponse(Call* call, int status, const char* phrase, const sip_t* sip) {
    Log("sip: call %d: INVITE answered %d %s", call->id, status, Text(phrase));
    // A negative cid means the console has hung up; a late 2xx still opened a dialog, so BYE
    // closes it.
    if (call->cid < 0) {
        if (status >= 200 && status < 300) {
            nua_bye(call->handle, TAG_END());  // answered after we gave up on it
        }
        return;
    }
    // Repeated 18x responses emit RINGBACK only once.
    if (status >= 180 && status < 200) {
        if (!call->ringback_sent) {
            call->ringback_sent = true;
            Emit(SIPCALL_EVENT_RINGBACK, call->cid, 0, nullptr);
        }
    } else if (status >= 200 && status < 300) {
        std::string why;
        std::optional<RemoteAudio> answer = ReadRemoteAudio(SdpBody(sip), &why);
        if (!answer) {
            Log("sip: call %d: unusable answer: %s", call->cid, Printable(why).c_str());
            nua_bye(call->handle, TAG_END());
            Finish(call, sip_488_Not_acceptable);
            return;
        }
        call->remote = std::move(answer);
        if (sip != nullptr) {
            PeerNames(sip->sip_to, &call->remote_user, &call->remote_display);
        }
    } else if (status >= 300) {
        // Any final failure ends the call, with the peer's phrase when there is one.
        Finish(call, phrase != nullptr && *phrase != '\0' ? phrase : "Call Failed");
    }
}

void CallEngine::OnState(Call* call, int status, const char* phrase, tagi_t tags[]) {
    int state = nua_callstate_init;
    tl_gets(tags, NUTAG_CALLSTATE_REF(state), TAG_END());
    if (state == nua_callstate_ready) {
        // The phase check makes this establish only once, and only after an SDP answer or offer is
        // known.
        if (call->cid >= 0 && call->phase != Phase::kEstablished && call->remote) {
            Establish(call);
        }
    } else if (state == nua_callstate_terminated) {
        // A reason is given only for a failing final status. Finish does nothing more for a call
        // whose cid is already -1; the handle and the Call go in either case.
        Finish(call, status >= 300 && phrase != nullptr ? phrase : nullptr);
        nua_handle_destroy(call->handle);
        m_calls.Remove(call);
        TrimAfterBurst(std::chrono::steady_clock::now());
    }
}

void CallEngine::TrimAfterBurst(std::chrono::steady_clock::time_point now) {
    if (m_calls.TakeBurstEnd(now)) {
        // The allocator keeps a flood's freed memory for itself unless asked to return it.
        malloc_trim(0);
        m_laterTrim = now + kTransactionsOutlive;
        Log("sip: a burst of calls is over; its memory is returned");
    }
}

void CallEngine::Establish(Call* call) {
    call->phase = Phase::kEstablished;
    call->probe_pending = false;
    // The first OPTIONS goes out one kProbeInterval after the call is established.
    call->next_probe = std::chrono::steady_clock::now() + kProbeInterval;
    const RemoteAudio& remote = *call->remote;
    const char* codec = CodecName(remote.payload);

    EstablishInfo info;
    std::memset(&info, 0, sizeof info);
    info.cid = call->cid;
    info.local_audio_port = call->local.port;
    info.remote_audio_port = remote.port;
    info.local_video_port = -1;
    info.remote_video_port = -1;
    info.enc_payload = remote.payload;
    info.dec_payload = remote.payload;
    info.dtmf_payload = remote.dtmf_payload;
    info.video_enc_payload = -1;
    info.video_dec_payload = -1;
    info.send_recv = 1;
    CopyText(info.enc_name, sizeof info.enc_name, codec);
    CopyText(info.dec_name, sizeof info.dec_name, codec);
    CopyText(info.remote_addr, sizeof info.remote_addr, remote.address);
    CopyText(info.remote_username, sizeof info.remote_username, call->remote_user);
    CopyText(info.remote_displayname, sizeof info.remote_displayname, call->remote_display);
    Log("sip: call %d: established, %s, local %d, remote %s:%d, dtmf %d", call->cid, codec,
        call->local.port, remote.address.c_str(), remote.port, remote.dtmf_payload);
    Emit(SIPCALL_EVENT_ESTABLISH, call->cid, 0, &info);
}

void CallEngine::Finish(Call* call, const char* reason) {
    // The phase is set even for a call the console has already let go, so handlers and Probe treat
    // it as ending.
    call->phase = Phase::kEnding;
    if (call->cid < 0) {
        return;
    }
    const int cid = call->cid;
    call->cid = -1;
    std::string text = reason != nullptr ? reason : "";
    Log("sip: call %d: finished%s%s", cid, reason != nullptr ? ": " : "", text.c_str());
    m_finishing = call;
    // text keeps the reason alive during Emit, which takes a mutable pointer.
    Emit(SIPCALL_EVENT_FINISH, cid, 0, reason != nullptr ? text.data() : nullptr);
    m_finishing = nullptr;
}

void CallEngine::Probe(std::chrono::steady_clock::time_point now) {
    // Probe is the regular tick: it drives accounts, memory trims, the waiting limits and the
    // OPTIONS probes.
    m_accounts.Tick(now);
    TrimAfterBurst(now);  // a flood whose calls were gone before it went quiet
    if (m_laterTrim && now >= *m_laterTrim) {
        m_laterTrim.reset();
        malloc_trim(0);
    }
    for (Call* call : m_calls.All()) {
        EndIfKeptWaiting(call, now);
        // Only one OPTIONS is out per call at a time; OnProbeResponse clears probe_pending on the
        // final answer.
        if (call->cid >= 0 && call->phase == Phase::kEstablished && !call->probe_pending &&
            now >= call->next_probe) {
            call->probe_pending = true;
            nua_options(call->handle, TAG_END());
        }
    }
}

// A caller that never gives up ringing, or never acknowledges the answer, must not hold the
// console's one call: every other caller would be turned away meanwhile.
void CallEngine::EndIfKeptWaiting(Call* call, std::chrono::steady_clock::time_point now) {
    if (call->cid < 0) {
        return;
    }
    // The ring limit applies only while a handle exists; a call waiting for a new branch is ended
    // by EndCancelled instead.
    if (call->phase == Phase::kRinging && call->handle != nullptr &&
        now - call->phase_since >= std::chrono::seconds(RingLimit())) {
        Log("sip: call %d: rang %d s unanswered; ended with 480", call->id, RingLimit());
        EndRinging(call, kNotAnswered);
    } else if (call->phase == Phase::kAnswering && now - call->phase_since >= kAckLimit) {
        nua_bye(call->handle, TAG_END());
        Log("sip: call %d: the caller never acknowledged the answer; BYE", call->id);
        Finish(call, kNoMedia);
    }
}

void CallEngine::OnReferResponse(Call* call, int status, const char* phrase) {
    // Provisional answers are ignored, as are calls already finished or with no transfer under
    // way.
    if (status < 200 || call->cid < 0 || !call->transferring) {
        return;
    }
    Log("sip: call %d: REFER answered %d %s", call->id, status, Text(phrase));
    if (status >= 300) {
        TransferFailed(call, std::to_string(status) + " " + Text(phrase));
        return;
    }
    // Acceptance only means the REFER was taken; the progress of the transfer comes in NOTIFYs.
    Emit(SIPCALL_EVENT_TRANSFER, call->cid, SIPCALL_TRANSFER_ASKED, nullptr);
}

void CallEngine::OnTransferNotify(Call* call, const sip_t* sip) {
    if (call->cid < 0 || !call->transferring) {
        return;
    }
    std::string line;
    // Reads the status line of the NOTIFY's sipfrag body, for example "SIP/2.0 180 Ringing" as
    // 180.
    const int status = SipfragStatus(sip, &line);
    const bool over = sip != nullptr && sip->sip_subscription_state != nullptr &&
                      sip->sip_subscription_state->ss_substate != nullptr &&
                      strcasecmp(sip->sip_subscription_state->ss_substate, "terminated") == 0;
    Log("sip: call %d: the transfer: %s%s", call->id, line.empty() ? "(no status)" : line.c_str(),
        over ? ", over" : "");
    // A 2xx ends the transfer and this leg, and 300 or more fails it. 180 to 199 emits RINGING
    // once, so a later 183 is ignored. A terminated subscription without a final status counts as
    // a failure.
    if (status >= 200 && status < 300) {
        // The far end talks to the other desk now; this leg ends.
        call->transferring = false;
        Emit(SIPCALL_EVENT_TRANSFER, call->cid, SIPCALL_TRANSFER_DONE, line.data());
        nua_bye(call->handle, TAG_END());
        Finish(call, SIPCALL_TRANSFERRED);
    } else if (status >= 300) {
        TransferFailed(call, line);
    } else if (status >= 180 && !call->transfer_rang) {
        call->transfer_rang = true;
        Emit(SIPCALL_EVENT_TRANSFER, call->cid, SIPCALL_TRANSFER_RINGING, line.data());
    } else if (over) {
        TransferFailed(call, line.empty() ? "no answer" : line);
    }
}

void CallEngine::TransferFailed(Call* call, const std::string& why) {
    call->transferring = false;
    // Copied, because Emit takes a mutable pointer.
    std::string text = why;
    Emit(SIPCALL_EVENT_TRANSFER, call->cid, SIPCALL_TRANSFER_FAILED, text.data());
}

void CallEngine::OnProbeResponse(Call* call, int status, const char* phrase) {
    // Provisional answers leave the probe pending.
    if (status < 200) {
        return;
    }
    call->probe_pending = false;
    call->next_probe = std::chrono::steady_clock::now() + kProbeInterval;
    // Any answer from the peer shows it is there. When none came, sofia makes one up (408 on
    // timeout, 503 when the message could not be sent); only those lack a sender's address.
    // A peer that answers 481 is there but has forgotten the call (a device restarted).
    const std::string said = Text(phrase);  // gone with the event ResponseFromNetwork releases
    const bool silent = !ResponseFromNetwork(call->nua);
    const bool forgotten = status == 481;
    Log("sip: call %d: OPTIONS answered %d %s%s", call->id, status, said.c_str(),
        silent ? " (by sofia, the peer is silent)" : "");
    // A silent peer alone ends nothing: its voice may still come (a device that ignores
    // OPTIONS), and a call whose voice stopped is ended by the console after 30 s.
    if (forgotten && call->cid >= 0) {
        nua_bye(call->handle, TAG_END());
        Finish(call, kNoMedia);
    }
}

}  // namespace tovan::sipcall
