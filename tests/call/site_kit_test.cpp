// The site kit's Kamailio on the site's PostgreSQL, started for the test as an unprivileged user:
// the desks' registrations outlive a crash of the server (a door's call rings them as soon as it
// is back, before any refresh), and while PostgreSQL is away a desk is asked to try again rather
// than told its password is wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "baresip_peer.h"
#include "kamailio_server.h"
#include "raw_sip_peer.h"

namespace tovan {
namespace {

constexpr auto kSoon = std::chrono::seconds(5);

// The server's registrations (user, contact, sequence number) once there are count of them, or
// "" when there are not within five seconds.
std::string Registrations(test::KamailioServer& server, int count) {
    for (int i = 0; i < 100; ++i) {
        const std::string rows = server.Database().Query(
            "select username, contact, cseq from kamailio.location order by 1, 2");
        if (std::count(rows.begin(), rows.end(), '\n') == count) {
            return rows;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "";
}

TEST(SiteKit, ADoorRingsEveryDeskOnDutyAsSoonAsACrashedServerIsBack) {
    test::KamailioServer server({{"gatehouse", "gh-s3cret"}, {"reception", "rc-s3cret"}});
    ASSERT_TRUE(server.Ok()) << server.Log();
    const std::string site = server.Address();
    // Each desk refreshes its registrations only after ten minutes.
    test::Baresip gatehouse("127.0.0.4", false,
                            test::DeskAccounts("gatehouse", "gh-s3cret", site, 600));
    test::Baresip reception("127.0.0.6", false,
                            test::DeskAccounts("reception", "rc-s3cret", site, 600));
    ASSERT_TRUE(gatehouse.ok() && reception.ok()) << gatehouse.Transcript();
    // Each desk's own user and the group, as the server keeps them.
    const std::string kept = Registrations(server, 4);
    ASSERT_FALSE(kept.empty()) << gatehouse.Transcript() << reception.Transcript() << server.Log();

    server.Kill();
    ASSERT_TRUE(server.Start()) << server.Log();
    test::RawSipPeer door;
    ASSERT_TRUE(door.ok());
    const std::string group = "sip:guard@" + site;
    door.Send(test::RawRequest("INVITE", 1, group, test::kDoorOffer), test::KamailioServer::kPort);
    for (test::Baresip* desk : {&gatehouse, &reception}) {
        EXPECT_FALSE(desk->WaitEvent("CALL_INCOMING", 1, kSoon).empty())
            << desk->Transcript() << server.Log();
    }
    // Rung from the kept registrations: no desk registered again meanwhile.
    EXPECT_EQ(Registrations(server, 4), kept);

    door.Send(test::RawRequest("CANCEL", 1, group), test::KamailioServer::kPort);
    const std::optional<std::string> ended = door.Receive("SIP/2.0 487", "ring-1@");
    ASSERT_TRUE(ended) << server.Log();
    door.Send(test::RawRequest("ACK", 1, group, "", test::HeaderOf(*ended, "To")),
              test::KamailioServer::kPort);
    for (test::Baresip* desk : {&gatehouse, &reception}) {
        EXPECT_FALSE(desk->WaitEvent("CALL_CLOSED", 1, kSoon).empty()) << desk->Transcript();
    }
}

// A REGISTER for gatehouse from 127.0.0.5, with digest credentials answering nonce (any
// response: the server must read the account to judge it), or none.
std::string Register(int cseq, const std::string& nonce = "") {
    const std::string uri = "sip:127.0.0.1:" + std::to_string(test::KamailioServer::kPort);
    std::string text = "REGISTER " + uri +
                       " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.5:5060;rport;branch=z9hG4bKr" +
                       std::to_string(cseq) +
                       "\r\nMax-Forwards: 70\r\nFrom: <sip:gatehouse@tovan>;tag=r1\r\n"
                       "To: <sip:gatehouse@tovan>\r\nCall-ID: reg-1@127.0.0.5\r\nCSeq: " +
                       std::to_string(cseq) +
                       " REGISTER\r\nContact: <sip:gatehouse@127.0.0.5:5060>\r\nExpires: 60\r\n";
    if (!nonce.empty()) {
        text += "Authorization: Digest username=\"gatehouse\", realm=\"tovan\", nonce=\"" + nonce +
                "\", uri=\"" + uri + "\", response=\"00000000000000000000000000000000\"\r\n";
    }
    return text + "Content-Length: 0\r\n\r\n";
}

TEST(SiteKit, ADeskIsAskedToTryAgainWhileTheAccountsCannotBeRead) {
    test::KamailioServer server({{"gatehouse", "gh-s3cret"}, {"reception", "rc-s3cret"}});
    ASSERT_TRUE(server.Ok()) << server.Log();
    test::RawSipPeer desk;
    ASSERT_TRUE(desk.ok());
    const struct {
        bool away;
        const char* answer;
    } kCases[] = {
        {false, "SIP/2.0 401"},  // a wrong password is called wrong
        {true, "SIP/2.0 503"},   // the accounts unreadable: try again
        {false, "SIP/2.0 401"},  // read again once PostgreSQL is back
    };
    int cseq = 0;
    bool away = false;
    for (const auto& c : kCases) {
        if (c.away != away) {
            ASSERT_TRUE(c.away ? server.Database().Stop() : server.Database().Start());
            away = c.away;
        }
        desk.Send(Register(++cseq), test::KamailioServer::kPort);
        const std::optional<std::string> challenge = desk.Receive("SIP/2.0 401", "reg-1@");
        ASSERT_TRUE(challenge) << server.Log();
        const std::string header = test::HeaderOf(*challenge, "WWW-Authenticate");
        const size_t at = header.find("nonce=\"") + 7;
        desk.Send(Register(++cseq, header.substr(at, header.find('"', at) - at)),
                  test::KamailioServer::kPort);
        const std::optional<std::string> answer = desk.Receive("SIP/2.0", "reg-1@");
        ASSERT_TRUE(answer) << c.answer << "\n" << server.Log();
        EXPECT_EQ(answer->rfind(c.answer, 0), 0u) << *answer;
        if (c.away) {
            EXPECT_EQ(test::HeaderOf(*answer, "Retry-After"), "5");
        }
    }
}

}  // namespace
}  // namespace tovan
