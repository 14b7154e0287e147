// The desk's registrations at the site kit's Kamailio, started for the test as an unprivileged
// user in the test's own network: its own user and its group with digest credentials, a wrong
// password told once retried, another desk's user refused, and the registration ended again.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "baresip_peer.h"
#include "kamailio_server.h"
#include "raw_sip_peer.h"
#include "sipcall.h"

namespace tovan {
namespace {

struct Registration {
    int aid = 0;
    int status = 0;
    std::string reason;
};

// Threads: the agent's thread adds, the test's thread waits; g_lock guards the list.
std::mutex g_lock;
std::condition_variable g_changed;
std::vector<Registration> g_seen;

// The calls' events: INCOMING (its cid) and FINISH (its reason).
std::vector<Registration> g_calls;

int OnMessage(int type, int a, int b, void* data) {
    std::lock_guard lock(g_lock);
    if (type == SIPCALL_EVENT_REGISTER) {
        g_seen.push_back({a, b, data != nullptr ? static_cast<const char*>(data) : ""});
    } else if (type == SIPCALL_EVENT_INCOMING && data != nullptr) {
        g_calls.push_back({static_cast<const IncomingCallInfo*>(data)->cid, type, ""});
    } else if (type == SIPCALL_EVENT_FINISH) {
        g_calls.push_back({a, type, data != nullptr ? static_cast<const char*>(data) : ""});
    }
    g_changed.notify_all();
    return 0;
}

// The calls' events seen once `count` of them are, or those seen when the time ran out.
std::vector<Registration> CallEvents(size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(g_lock);
    g_changed.wait_for(lock, limit, [&] { return g_calls.size() >= count; });
    return g_calls;
}

// Whether the server's log says so, within five seconds.
bool Logged(const test::KamailioServer& server, const std::string& text) {
    for (int i = 0; i < 100; ++i) {
        if (server.Log().find(text) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// aid's first settled state (registered, refused or failed) after what was seen before.
std::optional<Registration> Settled(int aid, size_t after = 0) {
    std::unique_lock lock(g_lock);
    std::optional<Registration> found;
    g_changed.wait_for(lock, std::chrono::seconds(10), [&] {
        for (size_t i = after; i < g_seen.size(); ++i) {
            if (g_seen[i].aid == aid && g_seen[i].status != SIPCALL_REG_TRYING) {
                found = g_seen[i];
                return true;
            }
        }
        return false;
    });
    return found;
}

size_t SeenSoFar() {
    std::lock_guard lock(g_lock);
    return g_seen.size();
}

TEST(SipRegister, ADeskRegistersItselfAndItsGroupAndIsToldWhatFailed) {
    test::KamailioServer server({{"gatehouse", "door-s3cret"}, {"reception", "other"}});
    ASSERT_TRUE(server.Ok()) << server.Log();
    ASSERT_EQ(sipcall_reg_msg_handle(OnMessage), 0);
    ASSERT_EQ(sipcall_init(), 0);
    const std::string at = server.Address();

    ASSERT_EQ(sipcall_register(0, at.c_str(), "gatehouse", "gatehouse", "door-s3cret", 60), 0);
    ASSERT_EQ(sipcall_register(1, at.c_str(), "guard", "gatehouse", "door-s3cret", 60), 0);
    const struct {
        int aid;
        const char* user;
        const char* password;
        int status;
        const char* reason;
    } kCases[] = {
        {0, "gatehouse", "door-s3cret", SIPCALL_REG_OK, "registered gatehouse at "},
        {1, "guard", "door-s3cret", SIPCALL_REG_OK, "registered guard at "},
        {2, "reception", "door-s3cret", SIPCALL_REG_REFUSED,
         "the server refused to register reception (403"},
        {3, "gatehouse", "not-the-password", SIPCALL_REG_REFUSED,
         "the server refused gatehouse's password (401"},
    };
    for (const auto& c : kCases) {
        if (c.aid >= 2) {
            ASSERT_EQ(sipcall_register(c.aid, at.c_str(), c.user, "gatehouse", c.password, 60), 0);
        }
        const auto settled = Settled(c.aid);
        ASSERT_TRUE(settled) << c.user << "\n" << server.Log();
        EXPECT_EQ(settled->status, c.status) << settled->reason;
        EXPECT_NE(settled->reason.find(c.reason), std::string::npos) << settled->reason;
        EXPECT_EQ(settled->reason.find("door-s3cret"), std::string::npos);
    }

    const size_t before = SeenSoFar();
    ASSERT_EQ(sipcall_unregister(0), 0);
    const auto ended = Settled(0, before);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->status, SIPCALL_REG_NONE) << ended->reason;
    EXPECT_EQ(sipcall_unregister(0), -1);  // nothing left to end
    sipcall_exit();
}

// A site whose first desk rings alone before the whole group: the other desks ring after the
// first desk's time, the first desk ringing on, once (the group's branch to it is the same call,
// refused), and the call ends once at every desk when the door gives up.
TEST(SipRegister, AFirstDeskRungAgainInTheOverflowRingsOnce) {
    test::KamailioServer server({{"gatehouse", "door-s3cret"}, {"reception", "rc-s3cret"}},
                                {{"FIRST_DESK=\"gatehouse\"", "FIRST_MS=1000"}});
    ASSERT_TRUE(server.Ok()) << server.Log();
    // Another desk of the group, registered as it starts.
    const std::string site = server.Address();
    test::Baresip reception(
        "127.0.0.4", false,
        "<sip:reception@" + site + ">;auth_pass=rc-s3cret;regint=60;answermode=manual\n" +
            "<sip:guard@" + site + ">;auth_user=reception;auth_pass=rc-s3cret;regint=60;" +
            "answermode=manual\n");
    ASSERT_TRUE(reception.ok()) << reception.Transcript();
    ASSERT_EQ(sipcall_reg_msg_handle(OnMessage), 0);
    ASSERT_EQ(sipcall_init(), 0);
    const std::string at = server.Address();
    ASSERT_EQ(sipcall_register(0, at.c_str(), "gatehouse", "gatehouse", "door-s3cret", 60), 0);
    ASSERT_EQ(sipcall_register(1, at.c_str(), "guard", "gatehouse", "door-s3cret", 60), 0);
    for (int aid : {0, 1}) {
        const auto settled = Settled(aid);
        ASSERT_TRUE(settled && settled->status == SIPCALL_REG_OK) << server.Log();
    }

    test::RawSipPeer door;
    ASSERT_TRUE(door.ok());
    const std::string group = "sip:guard@" + at;
    const std::string offer =
        "v=0\r\no=door 1 1 IN IP4 127.0.0.5\r\ns=-\r\nc=IN IP4 127.0.0.5\r\nt=0 0\r\n"
        "m=audio 4000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    door.Send(test::RawRequest("INVITE", 1, group, offer), test::KamailioServer::kPort);
    ASSERT_EQ(CallEvents(1, std::chrono::seconds(10)).size(), 1u) << server.Log();
    EXPECT_TRUE(reception.WaitEvent("CALL_INCOMING", 1, std::chrono::seconds(0)).empty());
    EXPECT_FALSE(reception.WaitEvent("CALL_INCOMING", 1, std::chrono::seconds(5)).empty())
        << reception.Transcript() << server.Log();
    EXPECT_TRUE(Logged(server, "rings after the first desk")) << server.Log();
    EXPECT_EQ(CallEvents(2, std::chrono::seconds(1)).size(), 1u);  // one ring, going on

    door.Send(test::RawRequest("CANCEL", 1, group), test::KamailioServer::kPort);
    const std::optional<std::string> ended = door.Receive("SIP/2.0 487", "ring-1@");
    ASSERT_TRUE(ended) << server.Log();
    door.Send(test::RawRequest("ACK", 1, group, "", test::HeaderOf(*ended, "To")),
              test::KamailioServer::kPort);
    const std::vector<Registration> calls = CallEvents(2, std::chrono::seconds(10));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].status, SIPCALL_EVENT_FINISH);
    EXPECT_EQ(calls[1].aid, calls[0].aid);
    EXPECT_EQ(calls[1].reason, "Request Terminated");
    EXPECT_EQ(CallEvents(3, std::chrono::seconds(1)).size(), 2u);
    EXPECT_FALSE(reception.WaitEvent("CALL_CLOSED").empty()) << reception.Transcript();
    sipcall_exit();
}

}  // namespace
}  // namespace tovan
