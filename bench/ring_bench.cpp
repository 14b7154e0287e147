// Ringing through the site's SIP server (the site kit's Kamailio), against a direct call:
//   direct: a door's INVITE straight to the desk until the desk's agent reports it ringing;
//   through the server: the door's INVITE to the group until the same desk rings, while the
//     server forks it to a second desk (baresip, registered as gatehouse and guard);
//   answered elsewhere: the second desk told to answer until the first stops ringing (the
//     server's CANCEL with its Reason), baresip's own answering included.
// The desk under test is the console's agent, registered as reception and guard. Run it inside a
// private network namespace with lo up, as root (Kamailio runs as nobody).
//   ring_bench [calls]
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "baresip_peer.h"
#include "kamailio_server.h"
#include "raw_sip_peer.h"
#include "sipcall.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using tovan::test::HeaderOf;
using tovan::test::RawSipPeer;

struct Seen {
    int type;
    int a;
    int b;
    std::string text;
    Clock::time_point at;
};

std::mutex g_lock;
std::condition_variable g_changed;
std::vector<Seen> g_seen;

int OnMessage(int type, int a, int b, void* data) {
    std::lock_guard lock(g_lock);
    std::string text;
    if ((type == SIPCALL_EVENT_FINISH || type == SIPCALL_EVENT_REGISTER) && data != nullptr) {
        text = static_cast<const char*>(data);
    }
    if (type == SIPCALL_EVENT_INCOMING && data != nullptr) {
        a = static_cast<const IncomingCallInfo*>(data)->cid;
    }
    g_seen.push_back({type, a, b, text, Clock::now()});
    g_changed.notify_all();
    return 0;
}

// The nth event of the type since `from` (an index into g_seen), waited for.
std::optional<Seen> Wait(int type, size_t from, std::chrono::seconds limit = 10s, int nth = 1) {
    std::unique_lock lock(g_lock);
    std::optional<Seen> found;
    g_changed.wait_for(lock, limit, [&] {
        int count = 0;
        for (size_t i = from; i < g_seen.size(); ++i) {
            if (g_seen[i].type == type && ++count == nth) {
                found = g_seen[i];
                return true;
            }
        }
        return false;
    });
    return found;
}

size_t Mark() {
    std::lock_guard lock(g_lock);
    return g_seen.size();
}

constexpr const char* kOffer =
    "v=0\r\no=door 1 1 IN IP4 127.0.0.5\r\ns=-\r\nc=IN IP4 127.0.0.5\r\nt=0 0\r\n"
    "m=audio 4000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";

std::string Request(const std::string& method, int n, const std::string& target,
                    const std::string& to = "") {
    return tovan::test::RawRequest(method, n, target, kOffer, to);
}

void Report(const char* what, std::vector<double> ms, const char* target) {
    if (ms.empty()) {
        std::printf("%s: no figures\n", what);
        return;
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%s: median %.2f ms, 95th %.2f ms, worst %.2f ms over %zu calls%s\n", what,
                ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)], ms.back(),
                ms.size(), target);
}

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    tovan::test::KamailioServer server({{"gatehouse", "gh-s3cret"}, {"reception", "rc-s3cret"}});
    if (!server.Ok()) {
        std::fprintf(stderr, "ring_bench: Kamailio did not start\n%s", server.Log().c_str());
        return 1;
    }
    const std::string site = server.Address();
    tovan::test::Baresip gatehouse(
        "127.0.0.4", false,
        "<sip:gatehouse@" + site + ">;auth_pass=gh-s3cret;regint=120;answermode=manual\n" +
            "<sip:guard@" + site +
            ">;auth_user=gatehouse;auth_pass=gh-s3cret;regint=120;answermode=manual\n");
    // It registers as it starts, before its control port takes events: its first call shows it.
    if (!gatehouse.ok()) {
        std::fprintf(stderr, "ring_bench: the gatehouse did not start\n%s",
                     gatehouse.Transcript().c_str());
        return 1;
    }
    sipcall_reg_msg_handle(OnMessage);
    if (sipcall_init() != 0) {
        std::fprintf(stderr, "ring_bench: the agent did not start\n");
        return 1;
    }
    sipcall_register(0, site.c_str(), "reception", "reception", "rc-s3cret", 120);
    sipcall_register(1, site.c_str(), "guard", "reception", "rc-s3cret", 120);
    bool registered[2] = {false, false};
    for (int nth = 1; !registered[0] || !registered[1]; ++nth) {
        const std::optional<Seen> state = Wait(SIPCALL_EVENT_REGISTER, 0, 10s, nth);
        if (!state) {
            std::fprintf(stderr, "ring_bench: the desk did not register\n");
            return 1;
        }
        if (state->a >= 0 && state->a < 2) {
            registered[state->a] = state->b == SIPCALL_REG_OK;
        }
    }
    RawSipPeer door;
    std::vector<double> direct;
    std::vector<double> forked;
    std::vector<double> elsewhere;
    int n = 0;
    for (int call = 0; call < calls; ++call) {
        // Straight to the desk.
        ++n;
        size_t from = Mark();
        const std::string desk = "sip:reception@127.0.0.1:5060";
        auto sent = Clock::now();
        door.Send(Request("INVITE", n, desk));
        std::optional<Seen> rung = Wait(SIPCALL_EVENT_INCOMING, from);
        if (rung) {
            direct.push_back(Ms(rung->at - sent));
        }
        door.Send(Request("CANCEL", n, desk));
        if (auto ended = door.Receive("SIP/2.0 487", "ring-" + std::to_string(n) + "@")) {
            door.Send(Request("ACK", n, desk, HeaderOf(*ended, "To")));
        }
        Wait(SIPCALL_EVENT_FINISH, from);

        // To the group, through the server; the door gives up.
        ++n;
        from = Mark();
        const std::string group = "sip:guard@" + site;
        sent = Clock::now();
        door.Send(Request("INVITE", n, group), tovan::test::KamailioServer::kPort);
        rung = Wait(SIPCALL_EVENT_INCOMING, from);
        if (rung) {
            forked.push_back(Ms(rung->at - sent));
        }
        if (gatehouse.WaitEvent("CALL_INCOMING", 2 * call + 1).empty()) {
            std::fprintf(stderr, "ring_bench: the gatehouse was not rung\n%s",
                         gatehouse.Transcript().c_str());
            break;
        }
        door.Send(Request("CANCEL", n, group), tovan::test::KamailioServer::kPort);
        if (auto ended = door.Receive("SIP/2.0 487", "ring-" + std::to_string(n) + "@")) {
            door.Send(Request("ACK", n, group, HeaderOf(*ended, "To")),
                      tovan::test::KamailioServer::kPort);
        }
        Wait(SIPCALL_EVENT_FINISH, from);
        gatehouse.WaitEvent("CALL_CLOSED", 2 * call + 1);

        // To the group; the gatehouse answers, this desk stops.
        ++n;
        from = Mark();
        door.Send(Request("INVITE", n, group), tovan::test::KamailioServer::kPort);
        if (!Wait(SIPCALL_EVENT_INCOMING, from) ||
            gatehouse.WaitEvent("CALL_INCOMING", 2 * call + 2).empty()) {
            std::fprintf(stderr, "ring_bench: call %d did not ring both desks\n", n);
            break;
        }
        const auto answer = Clock::now();
        gatehouse.Command("accept");
        const std::optional<Seen> stopped = Wait(SIPCALL_EVENT_FINISH, from);
        if (stopped && stopped->text == SIPCALL_ANSWERED_ELSEWHERE) {
            elsewhere.push_back(Ms(stopped->at - answer));
        }
        gatehouse.Command("hangup");
        gatehouse.WaitEvent("CALL_CLOSED", 2 * call + 2);
    }
    Report("a door's INVITE to the desk ringing, direct", direct, "");
    Report("a door's INVITE to the group to the desk ringing, through the server", forked,
           " (target: within 50 ms of direct)");
    if (!direct.empty() && !forked.empty()) {
        std::sort(direct.begin(), direct.end());
        std::sort(forked.begin(), forked.end());
        std::printf("through the server, beyond direct: median %.2f ms (target 50 ms)\n",
                    forked[forked.size() / 2] - direct[direct.size() / 2]);
    }
    Report("an answer at the other desk to this desk no longer ringing", elsewhere,
           " (target 200 ms)");
    sipcall_exit();
    return 0;
}
