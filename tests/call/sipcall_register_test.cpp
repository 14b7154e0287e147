// The desk's registrations at the site kit's Kamailio, started for the test as an unprivileged
// user in the test's own network: its own user and its group with digest credentials, a wrong
// password told once retried, another desk's user refused, and the registration ended again. A
// registration comes back by itself: after its server was away and returned without it, and
// after a refresh answered 503 or challenged anew (a registrar played by hand). A desk that
// leaves its group stops ringing for the group's call at once; the other desk rings on.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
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

// aid's settled states after what was seen before, once the last is `until` (or the time ran out).
std::vector<Registration> SettledUntil(int aid, size_t after, int until,
                                       std::chrono::seconds limit) {
    std::unique_lock lock(g_lock);
    std::vector<Registration> found;
    g_changed.wait_for(lock, limit, [&] {
        found.clear();
        for (size_t i = after; i < g_seen.size(); ++i) {
            if (g_seen[i].aid == aid && g_seen[i].status != SIPCALL_REG_TRYING) {
                found.push_back(g_seen[i]);
            }
        }
        return !found.empty() && found.back().status == until;
    });
    return found;
}

// The desk's own user (aid 0) and its group (aid 1) registered at the server, both reported
// registered; events of earlier tests in the same process are not this desk's.
void RegisterDeskAndGroup(const test::KamailioServer& server, int expires) {
    const std::string at = server.Address();
    const size_t before = SeenSoFar();
    ASSERT_EQ(sipcall_register(0, at.c_str(), "gatehouse", "gatehouse", "door-s3cret", expires), 0);
    ASSERT_EQ(sipcall_register(1, at.c_str(), "guard", "gatehouse", "door-s3cret", expires), 0);
    for (int aid : {0, 1}) {
        const auto settled = Settled(aid, before);
        ASSERT_TRUE(settled && settled->status == SIPCALL_REG_OK) << server.Log();
    }
}

std::vector<int> Statuses(const std::vector<Registration>& seen) {
    std::vector<int> statuses;
    for (const Registration& one : seen) {
        statuses.push_back(one.status);
    }
    return statuses;
}

// The site's registrar as a test plays it, at 127.0.0.5:5060: each REGISTER gets the answer its
// script gives for its place, by attempt (its Call-ID, in the order they came) and by request
// within the attempt, the last answer of a list standing for any later ones. "401" challenges
// with a new nonce, "200" takes the contact for a minute and "200 2" for two seconds (so nua
// refreshes it at once), anything else is sent as it is. An un-REGISTER gets a 503 at once, as
// from a server that is going away.
class Registrar {
public:
    using Script = std::vector<std::vector<std::string>>;

    bool ok() const { return m_peer.ok(); }
    // Answers what comes until the agent has reported `count` settled states of aid 0 after
    // `after`, the last of them `until`; those states.
    std::vector<Registration> Play(const Script& script, size_t after, size_t count, int until) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::vector<Registration> seen;
        while (std::chrono::steady_clock::now() < end) {
            seen = SettledUntil(0, after, until, std::chrono::seconds(0));
            if (seen.size() >= count && seen.back().status == until) {
                break;
            }
            if (const auto request = m_peer.Receive("REGISTER ", "", std::chrono::seconds(1))) {
                Answer(*request, script);
            }
        }
        return seen;
    }

private:
    void Answer(const std::string& request, const Script& script) {
        if (request.find("\r\nExpires: 0\r\n") != std::string::npos) {
            m_peer.Send(test::RawResponse(request, "503 Service Unavailable"));
            return;
        }
        const std::string callId = test::HeaderOf(request, "Call-ID");
        const auto [at, added] = m_attempts.try_emplace(callId, m_attempts.size(), 0);
        const auto& [attempt, nth] = at->second;
        const std::vector<std::string>& answers = script[std::min(attempt, script.size() - 1)];
        const std::string answer = answers[std::min(nth, answers.size() - 1)];
        ++at->second.second;
        std::string response;
        if (answer == "401") {
            response = test::RawResponse(request, "401 Unauthorized");
            const std::string nonce = "n" + std::to_string(++m_nonces);
            response.insert(
                response.find("Content-Length"),
                "WWW-Authenticate: Digest realm=\"tovan\", nonce=\"" + nonce + "\"\r\n");
        } else if (answer.rfind("200", 0) == 0) {
            const std::string seconds = answer == "200 2" ? "2" : "60";
            response = test::RawResponse(request, "200 OK");
            const std::string made = "Contact: <sip:device@127.0.0.5:5060>";
            response.replace(
                response.find(made), made.size(),
                "Contact: " + test::HeaderOf(request, "Contact") + ";expires=" + seconds);
        } else {
            response = test::RawResponse(request, answer);
        }
        m_peer.Send(response);
    }

    test::RawSipPeer m_peer;
    std::map<std::string, std::pair<size_t, size_t>> m_attempts;  // by Call-ID
    int m_nonces = 0;
};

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
    const std::string at = server.Address();
    test::Baresip reception("127.0.0.4", false,
                            test::DeskAccounts("reception", "rc-s3cret", at, 60));
    ASSERT_TRUE(reception.ok()) << reception.Transcript();
    ASSERT_EQ(sipcall_reg_msg_handle(OnMessage), 0);
    ASSERT_EQ(sipcall_init(), 0);
    ASSERT_NO_FATAL_FAILURE(RegisterDeskAndGroup(server, 60));

    test::RawSipPeer door;
    ASSERT_TRUE(door.ok());
    const std::string group = "sip:guard@" + at;
    door.Send(test::RawRequest("INVITE", 1, group, test::kDoorOffer), test::KamailioServer::kPort);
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

// A refresh the server refuses, or challenges anew, is followed by a registration again by
// itself: a 503 (and the un-REGISTER nua sends after it, refused too) brings a new attempt; a
// challenge is answered once more, and a second one in a row brings a new attempt that answers
// afresh. The password is never called wrong for it.
TEST(SipRegister, ARefreshRefusedOrChallengedAnewRegistersAgainByItself) {
    ASSERT_EQ(sipcall_reg_msg_handle(OnMessage), 0);
    ASSERT_EQ(sipcall_init(), 0);
    const struct {
        const char* what;
        Registrar::Script script;
        std::vector<int> after;  // the states after the first registration
        const char* cause;       // the failure's, when one is told
    } kCases[] = {
        {"a refresh answered 503",
         {{"401", "200 2", "503 Service Unavailable"}, {"401", "200"}},
         {SIPCALL_REG_OK, SIPCALL_REG_FAILED, SIPCALL_REG_OK},
         "503 Service Unavailable"},
        {"a refresh challenged with a new nonce",
         {{"401", "200 2", "401", "200"}},
         {SIPCALL_REG_OK, SIPCALL_REG_OK},
         nullptr},
        {"a refresh challenged again and again",
         {{"401", "200 2", "401"}, {"401", "200"}},
         {SIPCALL_REG_OK, SIPCALL_REG_FAILED, SIPCALL_REG_OK},
         "401 Unauthorized"},
    };
    for (const auto& c : kCases) {
        Registrar server;  // a fresh script
        ASSERT_TRUE(server.ok());
        const size_t before = SeenSoFar();
        ASSERT_EQ(sipcall_register(0, "127.0.0.5", "gatehouse", "gatehouse", "door-s3cret", 60), 0);
        // Registered, refreshed at once, and registered again at the end.
        const std::vector<Registration> seen =
            server.Play(c.script, before, c.after.size(), SIPCALL_REG_OK);
        EXPECT_EQ(Statuses(seen), c.after) << c.what;
        for (const Registration& one : seen) {
            EXPECT_NE(one.status, SIPCALL_REG_REFUSED) << c.what << ": " << one.reason;
            if (one.status == SIPCALL_REG_FAILED) {
                EXPECT_EQ(one.reason, c.cause) << c.what;
            }
        }
        ASSERT_EQ(sipcall_unregister(0), 0);
        EXPECT_EQ(server.Play(c.script, before, c.after.size() + 1, SIPCALL_REG_NONE).size(),
                  c.after.size() + 1)
            << c.what;
    }
    sipcall_exit();
}

// The site's server goes away for longer than a refresh, and comes back without the desk's
// registrations (a new server, its tables empty): the desk's user and its group are registered
// again by themselves, and a door's call to the group rings the desk.
TEST(SipRegister, ADeskComesBackAfterItsServerWasAwayAndForgotIt) {
    const std::vector<std::pair<std::string, std::string>> desks = {{"gatehouse", "door-s3cret"}};
    std::optional<test::KamailioServer> server;
    server.emplace(desks);
    ASSERT_TRUE(server->Ok()) << server->Log();
    ASSERT_EQ(sipcall_reg_msg_handle(OnMessage), 0);
    ASSERT_EQ(sipcall_init(), 0);
    const std::string at = server->Address();
    // The server's least expiry: nua refreshes within 8 to 23 s.
    ASSERT_NO_FATAL_FAILURE(RegisterDeskAndGroup(*server, 30));

    const size_t before = SeenSoFar();
    server.reset();
    for (int aid : {0, 1}) {
        const std::vector<Registration> seen =
            SettledUntil(aid, before, SIPCALL_REG_FAILED, std::chrono::seconds(40));
        ASSERT_FALSE(seen.empty()) << aid;
        EXPECT_EQ(seen.back().status, SIPCALL_REG_FAILED) << seen.back().reason;
        EXPECT_NE(seen.back().reason.find(at), std::string::npos) << seen.back().reason;
    }
    const size_t away = SeenSoFar();
    server.emplace(desks);
    ASSERT_TRUE(server->Ok()) << server->Log();
    for (int aid : {0, 1}) {
        const std::vector<Registration> seen =
            SettledUntil(aid, away, SIPCALL_REG_OK, std::chrono::seconds(35));
        ASSERT_FALSE(seen.empty()) << aid << "\n" << server->Log();
        EXPECT_EQ(seen.back().status, SIPCALL_REG_OK) << seen.back().reason;
    }

    test::RawSipPeer door;
    ASSERT_TRUE(door.ok());
    const size_t calls = CallEvents(0, std::chrono::seconds(0)).size();
    const std::string group = "sip:guard@" + at;
    door.Send(test::RawRequest("INVITE", 1, group, test::kDoorOffer), test::KamailioServer::kPort);
    EXPECT_EQ(CallEvents(calls + 1, std::chrono::seconds(10)).size(), calls + 1) << server->Log();
    door.Send(test::RawRequest("CANCEL", 1, group), test::KamailioServer::kPort);
    const std::optional<std::string> ended = door.Receive("SIP/2.0 487", "ring-1@");
    ASSERT_TRUE(ended) << server->Log();
    door.Send(test::RawRequest("ACK", 1, group, "", test::HeaderOf(*ended, "To")),
              test::KamailioServer::kPort);
    sipcall_exit();
}

// Two desks ring for the group's call; one goes off duty: its ring ends at once (480 to the
// server, FINISH "Left to the group" here) and the other desk rings on and may answer. A call
// to the desk's own user still rings it; one more to the group does not.
TEST(SipRegister, ADeskThatLeavesItsGroupStopsRingingAndTheOtherRingsOn) {
    test::KamailioServer server({{"gatehouse", "door-s3cret"}, {"reception", "rc-s3cret"}});
    ASSERT_TRUE(server.Ok()) << server.Log();
    const std::string at = server.Address();
    test::Baresip reception("127.0.0.4", false,
                            test::DeskAccounts("reception", "rc-s3cret", at, 60));
    ASSERT_TRUE(reception.ok()) << reception.Transcript();
    ASSERT_EQ(sipcall_reg_msg_handle(OnMessage), 0);
    ASSERT_EQ(sipcall_init(), 0);
    ASSERT_NO_FATAL_FAILURE(RegisterDeskAndGroup(server, 60));

    test::RawSipPeer door;
    ASSERT_TRUE(door.ok());
    const size_t calls = CallEvents(0, std::chrono::seconds(0)).size();
    const std::string group = "sip:guard@" + at;
    door.Send(test::RawRequest("INVITE", 1, group, test::kDoorOffer), test::KamailioServer::kPort);
    ASSERT_EQ(CallEvents(calls + 1, std::chrono::seconds(10)).size(), calls + 1) << server.Log();
    ASSERT_FALSE(reception.WaitEvent("CALL_INCOMING").empty()) << reception.Transcript();

    const auto left = std::chrono::steady_clock::now();
    ASSERT_EQ(sipcall_unregister(1), 0);
    const std::vector<Registration> ended = CallEvents(calls + 2, std::chrono::seconds(1));
    ASSERT_EQ(ended.size(), calls + 2);
    EXPECT_EQ(ended.back().status, SIPCALL_EVENT_FINISH);
    EXPECT_EQ(ended.back().reason, SIPCALL_LEFT_GROUP);
    EXPECT_LT(std::chrono::steady_clock::now() - left, std::chrono::seconds(1));
    // The door hears nothing final: the other desk rings on, and answers.
    EXPECT_FALSE(door.Receive("SIP/2.0 4", "ring-1@", std::chrono::seconds(2)));
    EXPECT_TRUE(reception.WaitEvent("CALL_CLOSED", 1, std::chrono::seconds(0)).empty());
    reception.Command("accept");
    const std::optional<std::string> answered = door.Receive("SIP/2.0 200", "ring-1@");
    ASSERT_TRUE(answered) << reception.Transcript() << server.Log();

    // Off duty, the desk is rung by its own name, not by the group's.
    door.Send(test::RawRequest("INVITE", 2, "sip:gatehouse@" + at, test::kDoorOffer),
              test::KamailioServer::kPort);
    EXPECT_EQ(CallEvents(calls + 3, std::chrono::seconds(10)).size(), calls + 3) << server.Log();
    door.Send(test::RawRequest("INVITE", 3, group, test::kDoorOffer), test::KamailioServer::kPort);
    EXPECT_EQ(CallEvents(calls + 4, std::chrono::seconds(3)).size(), calls + 3);
    sipcall_exit();
}

}  // namespace
}  // namespace tovan
