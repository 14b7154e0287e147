// The calls the SIP agent knows, each tied to its nua handle, and the numbers the agent gives
// incoming calls. Threads: the agent's thread only; nothing guards it.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sipcall_sdp.h"

struct nua_handle_s;
struct nua_s;

namespace tovan::sipcall {

enum class Phase {
    kCalling,      // our INVITE is out, no final answer yet
    kRinging,      // an INVITE came in, 180 sent, waiting for the console to answer
    kAnswering,    // our 200 is out, waiting for the ACK
    kEstablished,  // ESTABLISH was emitted
    kEnding,       // hung up or finished; the handle lives until nua calls it terminated
};

struct Call {
    nua_s* nua = nullptr;  // the endpoint the call runs on
    nua_handle_s* handle = nullptr;
    int cid = -1;  // -1 once the console no longer knows the call
    int id = -1;   // the number it had, for the log
    bool incoming = false;
    Phase phase = Phase::kCalling;
    LocalAudio local;
    std::optional<RemoteAudio> remote;  // the offer (incoming) or the answer (outgoing)
    std::string call_id;  // the SIP Call-ID: the caller's, or the one made for our INVITE
    std::string remote_user;
    std::string remote_display;
    std::string to_user;  // whom an incoming call asked for: this desk's user, its group, none
    bool ringback_sent = false;
    bool transferring = false;  // a REFER of ours is out or under way
    bool transfer_rang = false;
    // Cancelled by the caller without a word while ringing: the handle is gone, and until then a
    // new branch of the same call (a server ringing this desk again) takes its place.
    std::optional<std::chrono::steady_clock::time_point> rejoin_until;
    bool probe_pending = false;
    std::chrono::steady_clock::time_point phase_since = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point next_probe;
};

class CallTable {
public:
    static constexpr int kFirstIncomingCid = 2000;
    static constexpr int kLastIncomingCid = 9999;

    Call* Add(int cid, bool incoming);
    // The call the console knows by that number, or nullptr.
    Call* ByCid(int cid) const;
    bool Contains(const Call* call) const;
    void Remove(const Call* call);
    // Every call, also those being ended; the pointers stay valid until Remove.
    std::vector<Call*> All() const;
    // The next free number for an incoming call, 2000..9999 in turn; -1 when all are in use.
    int NextIncomingCid();
    bool Empty() const { return m_calls.empty(); }
    // True once when a burst of calls (a flood of INVITEs: at least kBurstCalls begun with no
    // quiet second between them) is over: at most one call left and none begun for kQuiet. The
    // moment to give its memory back. Counted by calls begun, not calls at a time: a refused
    // call may be gone before the next one comes.
    static constexpr size_t kBurstCalls = 32;
    static constexpr std::chrono::seconds kQuiet{2};
    bool TakeBurstEnd(std::chrono::steady_clock::time_point now);

private:
    std::vector<std::unique_ptr<Call>> m_calls;
    size_t m_begun = 0;  // calls begun since the last quiet moment
    std::chrono::steady_clock::time_point m_lastBegun;
    int m_nextIncoming = kFirstIncomingCid;
};

}  // namespace tovan::sipcall
