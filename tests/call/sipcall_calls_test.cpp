// Calls through the SIP agent at 127.0.0.1:5060 with baresip and hand-built messages as the far
// end. Run inside a private network namespace (scripts/in-private-network.sh).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "baresip_peer.h"
#include "raw_sip_peer.h"
#include "sipcall.h"

namespace tovan {
namespace {

using namespace std::chrono_literals;
using test::Baresip;
using test::BodyOf;
using test::HeaderOf;
using test::RawSipPeer;

// Generous: only there to turn a hang into a failure.
constexpr auto kDeadline = 10s;

// One agent event as OnMessage captured it: its type, the call number it came with, and a copy of
// the payload that type carries. Only the member matching the type is filled; the others stay
// default. For FINISH, has_reason tells a missing reason (null data) apart from any text.
struct Event {
    int type = -1;
    int a = 0;
    bool has_reason = false;
    std::string reason;
    IncomingCallInfo incoming{};
    EstablishInfo establish{};
    std::string call_id;  // as the agent told it during the event
};

// The agent's events as the test sees them. Threads: the agent's thread adds, the test's thread
// waits; lock_ guards the list.
class Recorder {
public:
    // Events are never taken off the list, so notify_all makes every waiter rescan all of it. A
    // Wait that begins after an event arrived still finds it.
    void Add(const Event& event) {
        std::lock_guard lock(lock_);
        events_.push_back(event);
        changed_.notify_all();
    }
    // The nth event of the type (for the call, or any call when cid is -1), waited for.
    std::optional<Event> Wait(int type, int cid, int nth = 1,
                              std::chrono::seconds limit = kDeadline) {
        // Each wake rescans from the start, counting matches, so nth means the nth matching event
        // since the last Clear. On timeout, found stays empty and the caller gets nullopt.
        std::unique_lock lock(lock_);
        std::optional<Event> found;
        changed_.wait_for(lock, limit, [&] {
            int seen = 0;
            for (const Event& event : events_) {
                // Because of &&, seen only counts events whose type and call match. For example,
                // Wait(INCOMING, -1, 3) returns the third INCOMING of any call, however many other
                // events lie between.
                if (event.type == type && (cid < 0 || event.a == cid) && ++seen == nth) {
                    found = event;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    // A snapshot without waiting: a zero only shows that no such event has arrived yet.
    int Count(int type, int cid = -1) {
        std::lock_guard lock(lock_);
        int count = 0;
        for (const Event& event : events_) {
            count += event.type == type && (cid < 0 || event.a == cid) ? 1 : 0;
        }
        return count;
    }
    // Called from SetUp, so each test's nth and Count start from its own events.
    void Clear() {
        std::lock_guard lock(lock_);
        events_.clear();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

// A global, because the agent's handler is a plain function with no context pointer to reach a
// test's object.
Recorder g_events;
// Set by a test: the next incoming call is refused from inside the handler, as call control
// refuses a second caller; the request's result lands in g_refused.
std::atomic<bool> g_refuse_next{false};
// Starts at 1, which the hang-up never returns here, so a test can tell that the refusal ran and
// returned 0.
std::atomic<int> g_refused{1};
std::mutex g_log_lock;
std::string g_log;

// Runs on the agent's thread for every event. The Call-ID is asked for while the handler runs, so
// even a FINISH records the Call-ID the call had as it ended.
int OnMessage(int type, int a, int, void* data) {
    Event event;
    event.type = type;
    event.a = a;
    char call_id[128];
    // An unknown call number fails the lookup and leaves call_id empty.
    if (sipcall_call_id(a, call_id, sizeof call_id) == 0) {
        event.call_id = call_id;
    }
    if (type == SIPCALL_EVENT_INCOMING && data != nullptr) {
        // Copies a whole IncomingCallInfo from data, so data must point at one.
        std::memcpy(&event.incoming, data, sizeof event.incoming);
        // exchange makes the refusal one-shot: only the first INCOMING after a test sets the flag
        // is refused, even if two calls arrive together.
        if (g_refuse_next.exchange(false)) {
            // Hangs up from inside the handler, on the agent's own thread, as call control refuses
            // a second caller.
            g_refused = sipcall_send_msg(SIPCALL_MSG_HANGUP, event.incoming.cid, 0, nullptr, 0);
        }
    } else if (type == SIPCALL_EVENT_ESTABLISH && data != nullptr) {
        std::memcpy(&event.establish, data, sizeof event.establish);
    } else if (type == SIPCALL_EVENT_FINISH && data != nullptr) {
        // Data is the reason text. A FINISH with null data leaves has_reason false, which is how a
        // hang-up with no reason is told apart.
        event.has_reason = true;
        event.reason = static_cast<const char*>(data);
    }
    // Recorded after the refusal, so a test that finds this event already sees g_refused set.
    g_events.Add(event);
    return 0;
}

// Keeps the agent's whole log since SetUp, one line per call, for WaitForLog and for the dump in
// TearDown.
void OnLog(const char* text) {
    std::lock_guard lock(g_log_lock);
    g_log += text;
    g_log += "\n";
}

// Polls every 50 ms until the limit. It matches the text anywhere in the log since SetUp, so a
// line logged before the call also counts.
bool WaitForLog(const std::string& text, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        {
            std::lock_guard lock(g_log_lock);
            if (g_log.find(text) != std::string::npos) {
                return true;
            }
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// Places an outgoing call under a number the test chooses. The request is zero-filled and strncpy
// copies at most size−1 bytes, so the target always ends in a zero; a longer one is cut short.
int Call(int cid, const std::string& target) {
    MakeCallRequest request{};
    request.cid = cid;
    std::strncpy(request.target, target.c_str(), sizeof request.target - 1);
    // Passes the struct's exact size; RefusesMalformedRequestsAndRestarts shows that a null
    // pointer or a smaller size is refused.
    return sipcall_send_msg(SIPCALL_MSG_CALL, cid, 0, &request, sizeof request);
}

int Answer(int cid) {
    return sipcall_send_msg(SIPCALL_MSG_ANSWER, cid, 0, nullptr, 0);
}
int HangUp(int cid) {
    return sipcall_send_msg(SIPCALL_MSG_HANGUP, cid, 0, nullptr, 0);
}

class SipCallTest : public ::testing::Test {
protected:
    // Every test here is skipped without baresip, even those that only use the hand-built peer.
    void SetUp() override {
        if (!std::filesystem::exists("/usr/bin/baresip")) {
            GTEST_SKIP() << "baresip is not installed";
        }
        g_events.Clear();
        {
            std::lock_guard lock(g_log_lock);
            g_log.clear();
        }
        // Both handlers are registered before init, so nothing the agent logs or reports while
        // starting is lost.
        sipcall_reg_log_handle(OnLog);
        sipcall_reg_msg_handle(OnMessage);
        ASSERT_EQ(sipcall_set_ipaddr("127.0.0.1"), 0);
        ASSERT_EQ(sipcall_init(), 0);
    }
    // Stops the agent so the next test's init starts it afresh. The log is printed only on failure
    // or when SIPCALL_TEST_LOG is set.
    void TearDown() override {
        sipcall_exit();
        if (HasFailure() || std::getenv("SIPCALL_TEST_LOG") != nullptr) {
            std::lock_guard lock(g_log_lock);
            std::fprintf(stderr, "agent log:\n%s", g_log.c_str());
        }
    }
};

// An outgoing call that baresip answers: the ESTABLISH payload describes the negotiated media,
// then our hang-up closes the far end.
TEST_F(SipCallTest, CallsAnAnsweringDeviceAndHangsUp) {
    Baresip device("127.0.0.3", true);
    ASSERT_TRUE(device.ok()) << device.Transcript();
    ASSERT_EQ(Call(1001, "sip:device@127.0.0.3"), 0);

    const std::optional<Event> established = g_events.Wait(SIPCALL_EVENT_ESTABLISH, 1001);
    ASSERT_TRUE(established) << device.Transcript();
    const EstablishInfo& info = established->establish;
    EXPECT_EQ(info.cid, 1001);
    EXPECT_STREQ(info.remote_addr, "127.0.0.3");
    EXPECT_GT(info.remote_audio_port, 0);
    EXPECT_LT(info.remote_audio_port, 65536);
    // The local RTP port is even and at least 20000.
    EXPECT_EQ(info.local_audio_port % 2, 0);
    EXPECT_GE(info.local_audio_port, 20000);
    // Payload types 0, 8 and 9 are the static RTP numbers for PCMU, PCMA and G722, and the name
    // must match whichever one was chosen.
    EXPECT_TRUE(info.enc_payload == 0 || info.enc_payload == 8 || info.enc_payload == 9);
    EXPECT_EQ(info.dec_payload, info.enc_payload);
    EXPECT_STREQ(info.enc_name, info.enc_payload == 0   ? "PCMU"
                                : info.enc_payload == 8 ? "PCMA"
                                                        : "G722");
    EXPECT_EQ(info.dtmf_payload, 101);
    EXPECT_EQ(info.send_recv, 1);
    EXPECT_STREQ(info.remote_username, "device");
    EXPECT_FALSE(device.WaitEvent("CALL_ESTABLISHED").empty()) << device.Transcript();

    EXPECT_EQ(HangUp(1001), 0);
    EXPECT_FALSE(device.WaitEvent("CALL_CLOSED").empty()) << device.Transcript();
    // Once hung up, the call is gone: a second hang-up fails. A hang-up made from this side
    // produces no FINISH event.
    EXPECT_EQ(HangUp(1001), -1);
    EXPECT_EQ(g_events.Count(SIPCALL_EVENT_FINISH, 1001), 0);
}

// A call passed on: the far end takes the REFER and calls the other party, this leg ends once
// the other answered. Refused or unanswered, the call simply goes on here.
TEST_F(SipCallTest, PassesAnEstablishedCallOnToAnotherParty) {
    Baresip door("127.0.0.3", true);
    Baresip desk("127.0.0.4", true);
    ASSERT_TRUE(door.ok()) << door.Transcript();
    ASSERT_TRUE(desk.ok()) << desk.Transcript();
    // Transferring a call number the agent does not hold is refused.
    EXPECT_EQ(sipcall_transfer(1020, "sip:device@127.0.0.4", ""), -1);  // no such call
    ASSERT_EQ(Call(1020, "sip:device@127.0.0.3"), 0);
    ASSERT_TRUE(g_events.Wait(SIPCALL_EVENT_ESTABLISH, 1020)) << door.Transcript();

    // A target that is not a sip: URI, or that carries a line break, is refused before anything is
    // sent.
    EXPECT_EQ(sipcall_transfer(1020, "device@127.0.0.4\r\nX: y", ""), -1);
    ASSERT_EQ(sipcall_transfer(1020, "sip:device@127.0.0.4", "sip:console@127.0.0.1"), 0);
    // While one transfer is pending, another for the same call is refused.
    EXPECT_EQ(sipcall_transfer(1020, "sip:device@127.0.0.4", ""), -1);  // one at a time
    EXPECT_TRUE(g_events.Wait(SIPCALL_EVENT_TRANSFER, 1020)) << door.Transcript();
    EXPECT_FALSE(desk.WaitEvent("CALL_ESTABLISHED").empty()) << desk.Transcript();
    const std::optional<Event> finish = g_events.Wait(SIPCALL_EVENT_FINISH, 1020);
    ASSERT_TRUE(finish) << door.Transcript();
    // This leg ends with the SIPCALL_TRANSFERRED reason once the desk has answered the door's new
    // call.
    EXPECT_EQ(finish->reason, SIPCALL_TRANSFERRED);
    EXPECT_TRUE(WaitForLog("sip: call 1020: the transfer: 200 OK", 1s));
    EXPECT_FALSE(door.WaitEvent("CALL_CLOSED").empty()) << door.Transcript();  // our leg
    desk.Command("hangup");
}

// An established call survives OPTIONS checks that go unanswered; only an explicit hang-up ends
// it.
TEST_F(SipCallTest, AnUnansweredLivenessCheckAloneEndsNoCall) {
    Baresip device("127.0.0.3", true);
    ASSERT_TRUE(device.ok()) << device.Transcript();
    ASSERT_EQ(Call(1005, "sip:device@127.0.0.3"), 0);
    ASSERT_TRUE(g_events.Wait(SIPCALL_EVENT_ESTABLISH, 1005)) << device.Transcript();
    // The liveness check runs every 10 s; baresip answers the first one.
    EXPECT_TRUE(WaitForLog("OPTIONS answered 200", 20s));
    EXPECT_EQ(g_events.Count(SIPCALL_EVENT_FINISH, 1005), 0);

    // Gone quiet: the check goes unanswered, and the call stays, since a device that ignores
    // OPTIONS may still be talking. The console ends a call whose voice stopped after 30 s.
    device.Kill();
    EXPECT_TRUE(WaitForLog("(by sofia, the peer is silent)", 20s));
    // Waiting just 2 s: a FINISH within that time would mean the unanswered check had ended the
    // call.
    EXPECT_FALSE(g_events.Wait(SIPCALL_EVENT_FINISH, 1005, 1, 2s));
    EXPECT_EQ(HangUp(1005), 0);
}

// Incoming calls from baresip: one cancelled before the answer, one answered, and a second caller
// refused from inside the handler.
TEST_F(SipCallTest, TakesCallsAndRefusesASecondCaller) {
    Baresip door("127.0.0.3", false);
    Baresip other("127.0.0.4", false);
    ASSERT_TRUE(door.ok()) << door.Transcript();
    ASSERT_TRUE(other.ok()) << other.Transcript();

    // A caller that gives up before the answer.
    door.Command("dial", "sip:console@127.0.0.1");
    const std::optional<Event> early = g_events.Wait(SIPCALL_EVENT_INCOMING, -1);
    ASSERT_TRUE(early) << door.Transcript();
    door.Command("hangup");
    // A caller's CANCEL before the answer ends the call with "Request Terminated".
    const std::optional<Event> cancelled = g_events.Wait(SIPCALL_EVENT_FINISH, early->incoming.cid);
    ASSERT_TRUE(cancelled) << door.Transcript();
    EXPECT_EQ(cancelled->reason, "Request Terminated");
    ASSERT_FALSE(door.WaitEvent("CALL_CLOSED").empty()) << door.Transcript();

    door.Command("dial", "sip:console@127.0.0.1");
    // Asks for the second INCOMING, because the cancelled call's event is still on the list.
    const std::optional<Event> first = g_events.Wait(SIPCALL_EVENT_INCOMING, -1, 2);
    ASSERT_TRUE(first) << door.Transcript();
    EXPECT_NE(first->incoming.cid, early->incoming.cid);
    const int cid = first->incoming.cid;
    EXPECT_EQ(first->a, cid);
    // Incoming calls get numbers from 2000 to 9999, which cannot clash with the 1000s these tests
    // give outgoing calls.
    EXPECT_GE(cid, 2000);
    EXPECT_LE(cid, 9999);
    EXPECT_STREQ(first->incoming.remote_username, "device");
    EXPECT_STREQ(first->incoming.remote_displayname, "device");
    EXPECT_STRNE(first->incoming.source_addr, "");
    EXPECT_FALSE(first->call_id.empty());  // the caller's Call-ID
    EXPECT_NE(first->call_id, early->call_id);

    // Set before the other device dials, so the handler refuses exactly that call.
    g_refuse_next = true;
    other.Command("dial", "sip:console@127.0.0.1");
    const std::optional<Event> second = g_events.Wait(SIPCALL_EVENT_INCOMING, -1, 3);
    ASSERT_TRUE(second) << other.Transcript();
    EXPECT_NE(second->incoming.cid, cid);
    EXPECT_EQ(g_refused, 0);
    // Already refused inside the handler, so the call number is no longer known.
    EXPECT_EQ(HangUp(second->incoming.cid), -1);  // already refused
    const std::string refused = other.WaitEvent("CALL_CLOSED");
    // baresip's close event carries the status the agent refused with, 486.
    EXPECT_NE(refused.find("486"), std::string::npos) << other.Transcript();

    ASSERT_EQ(Answer(cid), 0);
    const std::optional<Event> established = g_events.Wait(SIPCALL_EVENT_ESTABLISH, cid);
    ASSERT_TRUE(established) << door.Transcript();
    EXPECT_STREQ(established->establish.remote_addr, "127.0.0.3");
    EXPECT_STREQ(established->establish.remote_username, "device");
    EXPECT_EQ(established->establish.enc_payload, 0);  // baresip's first
    EXPECT_EQ(established->establish.dtmf_payload, 101);
    EXPECT_FALSE(door.WaitEvent("CALL_ESTABLISHED").empty()) << door.Transcript();

    door.Command("hangup");
    const std::optional<Event> finish = g_events.Wait(SIPCALL_EVENT_FINISH, cid);
    ASSERT_TRUE(finish) << door.Transcript();
    // A far-end BYE carries no reason, so the FINISH data was null.
    EXPECT_FALSE(finish->has_reason) << finish->reason;
    EXPECT_EQ(finish->call_id, first->call_id);  // still told while its end is handled
    // Two FINISH events: the cancelled call and this one. The caller refused from the handler
    // raised none.
    EXPECT_EQ(g_events.Count(SIPCALL_EVENT_FINISH), 2);
}

// Cancelling an outgoing call that is ringing, a device refusing one, and a target where nobody
// answers.
TEST_F(SipCallTest, CancelsARingingDeviceAndHearsItRefuse) {
    Baresip device("127.0.0.3", false);
    ASSERT_TRUE(device.ok()) << device.Transcript();

    ASSERT_EQ(Call(1002, "sip:device@127.0.0.3"), 0);
    // Hanging up while ringing cancels the INVITE. The check at the end shows that this raises no
    // FINISH for 1002.
    ASSERT_TRUE(g_events.Wait(SIPCALL_EVENT_RINGBACK, 1002)) << device.Transcript();
    EXPECT_EQ(HangUp(1002), 0);
    EXPECT_FALSE(device.WaitEvent("CALL_CLOSED").empty()) << device.Transcript();

    ASSERT_EQ(Call(1003, "sip:device@127.0.0.3"), 0);
    // The device's second CALL_INCOMING, since the cancelled call was its first.
    ASSERT_FALSE(device.WaitEvent("CALL_INCOMING", 2).empty()) << device.Transcript();
    device.Command("hangup");
    const std::optional<Event> finish = g_events.Wait(SIPCALL_EVENT_FINISH, 1003);
    ASSERT_TRUE(finish) << device.Transcript();
    EXPECT_TRUE(finish->has_reason);
    EXPECT_EQ(finish->reason, "Rejected");  // baresip 1.0.0 refuses with "486 Rejected"

    // Nobody at all at the address: the call still ends, with sofia's word for why.
    ASSERT_EQ(Call(1004, "127.0.0.9"), 0);
    // A long limit: with nobody to answer, the call only ends when the stack gives up on the
    // INVITE.
    const std::optional<Event> nobody = g_events.Wait(SIPCALL_EVENT_FINISH, 1004, 1, 40s);
    ASSERT_TRUE(nobody);
    EXPECT_TRUE(nobody->has_reason);
    EXPECT_EQ(g_events.Count(SIPCALL_EVENT_FINISH, 1002), 0);
}

// An offer as a door phone might make it, from the hand-built peer.
std::string DoorOffer(const std::string& connection, const std::string& media) {
    // connection must carry its own CRLF; media supplies the m= line and any attributes.
    return "v=0\r\no=door 1 1 IN IP4 127.0.0.5\r\ns=-\r\n" + connection + "t=0 0\r\n" + media;
}

// Dialling a bare address: the INVITE's offer, the Call-ID the agent reports, a refusal's phrase,
// and a PCMA-only answer.
TEST_F(SipCallTest, DialsABareAddressAndReadsTheAnswer) {
    RawSipPeer device;
    ASSERT_TRUE(device.ok());

    // Refused: the phrase comes through as it is.
    ASSERT_EQ(Call(1010, RawSipPeer::kAddress), 0);
    const std::optional<std::string> invite = device.Receive("INVITE sip:127.0.0.5 SIP/2.0");
    ASSERT_TRUE(invite);
    EXPECT_EQ(HeaderOf(*invite, "Content-Type"), "application/sdp");
    const std::string offer = BodyOf(*invite);
    // Each line of the agent's own offer must appear: its address, the four payload types in
    // order, their rtpmaps, the DTMF range, ptime and sendrecv.
    for (const char* line : {"\r\nc=IN IP4 127.0.0.1\r\n", " RTP/AVP 0 8 9 101\r\n",
                             "a=rtpmap:0 PCMU/8000\r\n", "a=rtpmap:8 PCMA/8000\r\n",
                             "a=rtpmap:9 G722/8000\r\n", "a=rtpmap:101 telephone-event/8000\r\n",
                             "a=fmtp:101 0-15\r\n", "a=ptime:20\r\n", "a=sendrecv\r\n"}) {
        EXPECT_NE(offer.find(line), std::string::npos) << line << " in\n" << offer;
    }
    device.Send(test::RawResponse(*invite, "180 Ringing"));
    EXPECT_TRUE(g_events.Wait(SIPCALL_EVENT_RINGBACK, 1010));
    // The INVITE carries the Call-ID the agent made for it, and tells it.
    char call_id[128];
    ASSERT_EQ(sipcall_call_id(1010, call_id, sizeof call_id), 0);
    EXPECT_EQ(HeaderOf(*invite, "Call-ID"), call_id);
    EXPECT_NE(std::string(call_id).find("@127.0.0.1"), std::string::npos) << call_id;
    // An 8-byte buffer cannot hold the Call-ID, so the call is refused rather than the ID cut
    // short.
    EXPECT_EQ(sipcall_call_id(1010, call_id, 8), -1);  // too small a buffer
    EXPECT_EQ(sipcall_call_id(4242, call_id, sizeof call_id), -1);
    device.Send(test::RawResponse(*invite, "486 Busy Here"));
    const std::optional<Event> busy = g_events.Wait(SIPCALL_EVENT_FINISH, 1010);
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->reason, "Busy Here");
    EXPECT_EQ(busy->call_id, HeaderOf(*invite, "Call-ID"));
    // The agent acknowledges the 486 with an ACK, ending the INVITE transaction.
    EXPECT_TRUE(device.Receive("ACK sip:127.0.0.5"));

    // Answered with PCMA only: that is what both sides send.
    ASSERT_EQ(Call(1011, RawSipPeer::kAddress), 0);
    const std::optional<std::string> second = device.Receive("INVITE sip:127.0.0.5 SIP/2.0");
    ASSERT_TRUE(second);
    device.Send(test::RawResponse(
        *second, "200 OK",
        DoorOffer("c=IN IP4 127.0.0.5\r\n",
                  "m=audio 4000 RTP/AVP 8 101\r\na=rtpmap:101 telephone-event/8000\r\n")));
    const std::optional<Event> established = g_events.Wait(SIPCALL_EVENT_ESTABLISH, 1011);
    ASSERT_TRUE(established);
    const EstablishInfo& info = established->establish;
    // The answer lists only 8 among the agent's codecs, so PCMA is used for both sending and
    // receiving.
    EXPECT_EQ(info.enc_payload, 8);
    EXPECT_EQ(info.dec_payload, 8);
    EXPECT_STREQ(info.enc_name, "PCMA");
    EXPECT_EQ(info.dtmf_payload, 101);
    EXPECT_STREQ(info.remote_addr, "127.0.0.5");
    EXPECT_EQ(info.remote_audio_port, 4000);
    // A bare-address call has no user, so both the user name and the display name fall back to the
    // address.
    EXPECT_STREQ(info.remote_username, "127.0.0.5");
    EXPECT_STREQ(info.remote_displayname, "127.0.0.5");
    EXPECT_TRUE(device.Receive("ACK sip:device@127.0.0.5"));

    EXPECT_EQ(HangUp(1011), 0);
    // Any BYE, whatever its target; answering it with 200 completes the hang-up.
    const std::optional<std::string> bye = device.Receive("BYE ");
    ASSERT_TRUE(bye);
    device.Send(test::RawResponse(*bye, "200 OK"));
}

TEST_F(SipCallTest, ACallerLeftRingingEndsAsNotAnsweredAndTheNextRings) {
    // Ring limits outside 1 to 3600 are refused; 2 s keeps the test short.
    EXPECT_EQ(sipcall_set_ring_limit(0), -1);
    EXPECT_EQ(sipcall_set_ring_limit(3601), -1);
    ASSERT_EQ(sipcall_set_ring_limit(2), 0);
    RawSipPeer door;
    ASSERT_TRUE(door.ok());
    const std::string offer = DoorOffer("c=IN IP4 127.0.0.5\r\n", "m=audio 4000 RTP/AVP 0\r\n");
    // A caller that neither gives up nor is answered.
    door.Send(test::RawInvite(200, "<sip:door@127.0.0.5>", "application/sdp", offer));
    const std::optional<Event> first = g_events.Wait(SIPCALL_EVENT_INCOMING, -1);
    ASSERT_TRUE(first);
    // The Call-ID text filters out responses to other calls. A call left ringing past the limit is
    // ended with 480.
    const std::optional<std::string> ended = door.Receive("SIP/2.0 480", "raw-200@");
    ASSERT_TRUE(ended);
    // Over UDP the agent repeats a final non-2xx until it is ACKed, so the ACK ends those repeats.
    door.Send(test::RawAck(200, *ended));
    const std::optional<Event> finish = g_events.Wait(SIPCALL_EVENT_FINISH, first->incoming.cid);
    ASSERT_TRUE(finish);
    // "Not answered" is the reason call control gets for a caller that timed out.
    EXPECT_EQ(finish->reason, "Not answered");

    // The next caller rings, and is not turned away as busy.
    door.Send(test::RawInvite(201, "<sip:door@127.0.0.5>", "application/sdp", offer));
    // The 180 shows the next caller rings: the timed-out call no longer holds the line.
    EXPECT_TRUE(door.Receive("SIP/2.0 180", "raw-201@"));
    const std::optional<Event> second = g_events.Wait(SIPCALL_EVENT_INCOMING, -1, 2);
    ASSERT_TRUE(second);
    EXPECT_EQ(HangUp(second->incoming.cid), 0);
    const std::optional<std::string> busy = door.Receive("SIP/2.0 486", "raw-201@");
    ASSERT_TRUE(busy);
    door.Send(test::RawAck(201, *busy));
    // Restores a ring limit of 60, since later tests run in the same process.
    sipcall_set_ring_limit(60);
}

// A caller forked to several desks cancels the others once one answered: the CANCEL's Reason
// (RFC 3326) tells this desk so, and a plain CANCEL is the caller giving up, as before.
TEST_F(SipCallTest, ACancelSaysWhetherAnotherDeskAnswered) {
    RawSipPeer door;
    ASSERT_TRUE(door.ok());
    const std::string offer = DoorOffer("c=IN IP4 127.0.0.5\r\n", "m=audio 4000 RTP/AVP 0\r\n");
    const std::string from = "<sip:door@127.0.0.5>";
    // A SIP cause of 200 means answered elsewhere, even with a space before the semicolon. An
    // empty Reason, or one under Q.850, is read as a plain give-up.
    const struct {
        int n;
        std::string reason;
        std::string finish;
    } kCases[] = {
        {210, "SIP;cause=200;text=\"Call completed elsewhere\"", SIPCALL_ANSWERED_ELSEWHERE},
        {211, "SIP ;cause=200", SIPCALL_ANSWERED_ELSEWHERE},
        {212, "", "Request Terminated"},
        {213, "Q.850;cause=16;text=\"Normal call clearing\"", "Request Terminated"},
    };
    int nth = 0;
    for (const auto& c : kCases) {
        door.Send(test::RawInvite(c.n, from, "application/sdp", offer));
        // Each case adds one INCOMING, so the count goes up by one per case.
        const std::optional<Event> rung = g_events.Wait(SIPCALL_EVENT_INCOMING, -1, ++nth);
        ASSERT_TRUE(rung) << c.n;
        door.Send(test::RawCancel(c.n, from, c.reason));
        const std::optional<std::string> ended =
            door.Receive("SIP/2.0 487", "raw-" + std::to_string(c.n) + "@");
        ASSERT_TRUE(ended) << c.n;
        door.Send(test::RawAck(c.n, *ended));
        const std::optional<Event> finish = g_events.Wait(SIPCALL_EVENT_FINISH, rung->incoming.cid);
        ASSERT_TRUE(finish) << c.n;
        EXPECT_EQ(finish->reason, c.finish) << c.n;
    }
}

// A server rings a first desk alone, then every desk: the first desk gets the first branch's
// CANCEL and the same INVITE again on a new branch. It rings on, once: no second INCOMING and no
// FINISH, and the new branch is the call's. The same INVITE on a second branch while the first
// still rings is refused; the desk rings once on the first.
TEST_F(SipCallTest, ACallForkedAgainToThisDeskRingsOnce) {
    RawSipPeer door;
    ASSERT_TRUE(door.ok());
    const std::string offer = DoorOffer("c=IN IP4 127.0.0.5\r\n", "m=audio 4000 RTP/AVP 0\r\n");
    const std::string from = "<sip:door@127.0.0.5>";
    const struct {
        int n;
        bool cancelFirst;
    } kCases[] = {{220, true}, {221, false}};
    int nth = 0;
    for (const auto& c : kCases) {
        // Texts that tell the two branches' responses apart in Receive.
        const std::string first = "raw-" + std::to_string(c.n) + "a";
        const std::string second = "raw-" + std::to_string(c.n) + "b";
        door.Send(test::RawInvite(c.n, from, "application/sdp", offer, "a"));
        const std::optional<Event> rung = g_events.Wait(SIPCALL_EVENT_INCOMING, -1, ++nth);
        ASSERT_TRUE(rung) << c.n;
        const int cid = rung->incoming.cid;
        std::string open = first;
        if (c.cancelFirst) {
            // The CANCEL and the new branch are sent back to back, before the 487 is read, as a
            // server forking again would send them.
            door.Send(test::RawCancel(c.n, from, "", "a"));
            door.Send(test::RawInvite(c.n, from, "application/sdp", offer, "b"));
            const std::optional<std::string> cancelled = door.Receive("SIP/2.0 487", first);
            ASSERT_TRUE(cancelled) << c.n;
            door.Send(test::RawAck(c.n, *cancelled, "a"));
            EXPECT_TRUE(door.Receive("SIP/2.0 180", second)) << c.n;
            open = second;
        } else {
            door.Send(test::RawInvite(c.n, from, "application/sdp", offer, "b"));
            // "SIP/2.0 5" matches any 5xx refusal of the second branch.
            const std::optional<std::string> refused = door.Receive("SIP/2.0 5", second);
            ASSERT_TRUE(refused) << c.n;
            door.Send(test::RawAck(c.n, *refused, "b"));
        }
        // Longer than the grace a plain CANCEL is given.
        EXPECT_FALSE(g_events.Wait(SIPCALL_EVENT_FINISH, cid, 1, 1s)) << c.n;
        // The count still equals nth: the same call arriving on a new branch did not ring again.
        EXPECT_EQ(g_events.Count(SIPCALL_EVENT_INCOMING), nth) << c.n;
        // Refusing the call answers the branch that is open.
        ASSERT_EQ(HangUp(cid), 0) << c.n;
        const std::optional<std::string> busy = door.Receive("SIP/2.0 486", open);
        ASSERT_TRUE(busy) << c.n;
        // The ACK must name the branch whose 486 it answers.
        door.Send(test::RawAck(c.n, *busy, open == first ? "a" : "b"));
    }
    // A plain CANCEL with no new branch ends the call, a moment later.
    door.Send(test::RawInvite(222, from, "application/sdp", offer));
    const std::optional<Event> rung = g_events.Wait(SIPCALL_EVENT_INCOMING, -1, ++nth);
    ASSERT_TRUE(rung);
    // With no new branch following, this CANCEL ends the call after its grace.
    door.Send(test::RawCancel(222, from));
    const std::optional<Event> finish = g_events.Wait(SIPCALL_EVENT_FINISH, rung->incoming.cid);
    ASSERT_TRUE(finish);
    EXPECT_EQ(finish->reason, "Request Terminated");
}

// Garbage datagrams, then offers the agent cannot use, each refused with 488; afterwards a good
// call still comes through on UDP and on TCP.
TEST_F(SipCallTest, SurvivesMalformedInputAndRefusesUnusableOffers) {
    RawSipPeer door;
    ASSERT_TRUE(door.ok());
    const std::string good = DoorOffer("c=IN IP4 127.0.0.5\r\n", "m=audio 4000 RTP/AVP 0\r\n");

    const std::string garbage[] = {
        std::string("\0\1\2\3", 4),
        "INVITE",
        "\r\n\r\n",
        "SIP/2.0 200 OK\r\n\r\n",
        "INVITE sip:x SIP/2.0\r\nContent-Length: 99999\r\n\r\nabc",
        "OPTIONS sip:console@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP\r\n\r\n",
        "INVITE sip:console@127.0.0.1 SIP/2.0\r\nFrom: " + std::string(3000, '<') + "\r\n\r\n",
        std::string(60000, 'A'),
    };
    // None of these gets a checked reply; that the agent is still working is shown by the good
    // call that follows.
    for (const std::string& datagram : garbage) {
        door.Send(datagram);
    }

    const struct {
        const char* what;
        const char* type;
        std::string body;
    } unusable[] = {
        {"no description", "", ""},
        {"not SDP", "text/plain", good},
        {"not readable", "application/sdp", "hello\r\n"},
        {"video only", "application/sdp",
         DoorOffer("c=IN IP4 127.0.0.5\r\n", "m=video 5000 RTP/AVP 96\r\n")},
        {"no codec of ours", "application/sdp",
         DoorOffer("c=IN IP4 127.0.0.5\r\n", "m=audio 4000 RTP/AVP 3 18\r\n")},
        {"IPv6", "application/sdp", DoorOffer("c=IN IP6 ::1\r\n", "m=audio 4000 RTP/AVP 0\r\n")},
        {"port out of range", "application/sdp",
         DoorOffer("c=IN IP4 127.0.0.5\r\n", "m=audio 99999 RTP/AVP 0\r\n")},
        {"a stream whose formats sofia would read forever", "application/sdp",
         DoorOffer("c=IN IP4 127.0.0.5\r\n",
                   "m=audio 4000 RTP/AVP 0\r\nm=application 5000 TCP @\r\n")},
    };
    // n gives each offer its own Call-ID, raw-n@, for Receive to filter on.
    int n = 1;
    for (const auto& offer : unusable) {
        SCOPED_TRACE(offer.what);
        door.Send(test::RawInvite(n, "<sip:door@127.0.0.5>", offer.type, offer.body));
        const std::string call_id = "raw-" + std::to_string(n) + "@";
        std::optional<std::string> final = door.Receive("SIP/2.0 ", call_id);
        // 100 Trying may come before the final response; skip it.
        while (final && final->rfind("SIP/2.0 100 ", 0) == 0) {
            final = door.Receive("SIP/2.0 ", call_id);
        }
        ASSERT_TRUE(final);
        EXPECT_EQ(final->rfind("SIP/2.0 488 Not Acceptable Here\r\n", 0), 0u) << *final;
        door.Send(test::RawAck(n, *final));
        ++n;
    }

    // After all that, a good call still comes through, with its caller's names.
    door.Send(test::RawInvite(100, "\"Front \\\"Door\\\"\" <sip:door1@127.0.0.5>",
                              "application/sdp", good));
    EXPECT_TRUE(door.Receive("SIP/2.0 180", "raw-100@"));
    const std::optional<Event> incoming = g_events.Wait(SIPCALL_EVENT_INCOMING, -1);
    ASSERT_TRUE(incoming);
    EXPECT_STREQ(incoming->incoming.remote_username, "door1");
    EXPECT_STREQ(incoming->incoming.remote_displayname, "Front \"Door\"");
    // Where the call came from is the network's word, beside what the caller claims.
    EXPECT_STREQ(incoming->incoming.source_addr, RawSipPeer::kAddress);
    // Exactly one INCOMING: none of the refused offers reached call control.
    EXPECT_EQ(g_events.Count(SIPCALL_EVENT_INCOMING), 1);
    EXPECT_EQ(HangUp(incoming->incoming.cid), 0);
    const std::optional<std::string> busy = door.Receive("SIP/2.0 486 Busy Here", "raw-100@");
    ASSERT_TRUE(busy);
    door.Send(test::RawAck(100, *busy));
    // Refusing an incoming call from this side raises no FINISH.
    EXPECT_EQ(g_events.Count(SIPCALL_EVENT_FINISH), 0);

    // TCP listens as well: garbage on one connection, a request answered on the next.
    const auto connect_tcp = [] {
        // Unbound, so the kernel picks the source address and port.
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in agent{};
        agent.sin_family = AF_INET;
        agent.sin_port = htons(5060);
        inet_pton(AF_INET, "127.0.0.1", &agent.sin_addr);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&agent), sizeof agent), 0);
        return fd;
    };
    int fd = connect_tcp();
    // A bare method line, control bytes and 5000 bytes with no valid headers, on a connection then
    // closed; the next connection must still be served.
    const std::string junk = "BYE\r\n\r\n\x01\x02" + std::string(5000, 'Z') + "\r\n\r\n";
    EXPECT_EQ(send(fd, junk.data(), junk.size(), MSG_NOSIGNAL), static_cast<ssize_t>(junk.size()));
    close(fd);
    fd = connect_tcp();
    const std::string options =
        "OPTIONS sip:console@127.0.0.1 SIP/2.0\r\n"
        "Via: SIP/2.0/TCP 127.0.0.5:5060;branch=z9hG4bK-raw-tcp\r\n"
        "Max-Forwards: 70\r\nFrom: <sip:door@127.0.0.5>;tag=tcp\r\nTo: <sip:console@127.0.0.1>\r\n"
        "Call-ID: raw-tcp@127.0.0.5\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
    EXPECT_EQ(send(fd, options.data(), options.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(options.size()));
    pollfd wait{fd, POLLIN, 0};
    ASSERT_EQ(poll(&wait, 1, 10000), 1);
    char reply[4096] = {};
    ASSERT_GT(recv(fd, reply, sizeof reply - 1, 0), 0);
    EXPECT_EQ(std::string(reply).rfind("SIP/2.0 200", 0), 0u) << reply;
    close(fd);
}

// Argument checks on calls and the address, a second init, exit twice, and a start on a port
// already held.
TEST_F(SipCallTest, RefusesMalformedRequestsAndRestarts) {
    const auto request = [](const char* target) {
        MakeCallRequest made{};
        made.cid = 1030;
        std::strncpy(made.target, target, sizeof made.target - 1);
        return made;
    };
    MakeCallRequest unterminated = request("");
    // Fills the whole target with no terminating zero, so its end cannot be found inside the
    // struct.
    std::memset(unterminated.target, 'x', sizeof unterminated.target);
    MakeCallRequest good = request("127.0.0.6");
    // Each of these is refused: empty, a bad octet, a bare name, three parts, a trailing space,
    // the sips: scheme, an empty sip: URI, an added header line, and another scheme.
    const std::string targets[] = {"",      "999.1.1.1",         "door",
                                   "1.2.3", "1.2.3.4 ",          "sips:door@1.2.3.4",
                                   "sip:",  "1.2.3.4\r\nVia: x", "http://1.2.3.4"};
    for (const std::string& target : targets) {
        MakeCallRequest bad = request(target.c_str());
        EXPECT_EQ(sipcall_send_msg(SIPCALL_MSG_CALL, 1030, 0, &bad, sizeof bad), -1) << target;
    }
    EXPECT_EQ(sipcall_send_msg(SIPCALL_MSG_CALL, 1030, 0, nullptr, sizeof good), -1);
    // A size one byte short of the struct is refused as well.
    EXPECT_EQ(sipcall_send_msg(SIPCALL_MSG_CALL, 1030, 0, &good, sizeof good - 1), -1);
    EXPECT_EQ(sipcall_send_msg(SIPCALL_MSG_CALL, 1030, 0, &unterminated, sizeof unterminated), -1);
    // 7 is not a message type the agent takes.
    EXPECT_EQ(sipcall_send_msg(7, 1030, 0, nullptr, 0), -1);
    EXPECT_EQ(Answer(4242), -1);
    EXPECT_EQ(HangUp(4242), -1);
    EXPECT_EQ(sipcall_set_ipaddr(nullptr), -1);
    EXPECT_EQ(sipcall_set_ipaddr("300.1.1.1"), -1);
    // Leading zeros make this address refused, though it reads as 127.0.0.1.
    EXPECT_EQ(sipcall_set_ipaddr("127.000.000.0001"), -1);

    // A second init while running succeeds without starting anything again.
    EXPECT_EQ(sipcall_init(), 0);  // already running
    sipcall_exit();
    // After exit, calls are refused, and exiting again does no harm.
    EXPECT_EQ(sipcall_send_msg(SIPCALL_MSG_CALL, 1030, 0, &good, sizeof good), -1);
    sipcall_exit();

    // A port someone else holds.
    const int taken = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(5072);
    inet_pton(AF_INET, "127.0.0.1", &where.sin_addr);
    // Holds UDP 5072 on the agent's address so the init below cannot bind it.
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
    setenv("TOVAN_SIP_PORT", "5072", 1);
    EXPECT_EQ(sipcall_init(), -1);
    // The chosen port is reported even though init failed, so call control can tell the operator
    // which port is taken.
    EXPECT_EQ(sipcall_port(), 5072);
    EXPECT_EQ(sipcall_port_free(), 0);  // what call control asks before it tries again
    close(taken);
    // The port is reported free once the other socket is closed.
    EXPECT_EQ(sipcall_port_free(), 1);
    // Unset so the environment's port does not reach the init that follows or later tests.
    unsetenv("TOVAN_SIP_PORT");

    ASSERT_EQ(sipcall_init(), 0);
    EXPECT_EQ(sipcall_port_free(), 1);      // running: its own port counts as had
    // Left running for TearDown's exit to end, which shows exit copes with a call in progress.
    EXPECT_EQ(Call(1031, "127.0.0.6"), 0);  // nobody there; ends on its own or at exit
}

}  // namespace
}  // namespace tovan
