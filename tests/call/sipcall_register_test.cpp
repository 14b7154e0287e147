// The desk's registrations at the site kit's Kamailio, started for the test as an unprivileged
// user in the test's own network: its own user and its group with digest credentials, a wrong
// password told once retried, another desk's user refused, and the registration ended again.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kamailio_server.h"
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

int OnMessage(int type, int a, int b, void* data) {
    if (type == SIPCALL_EVENT_REGISTER) {
        std::lock_guard lock(g_lock);
        g_seen.push_back({a, b, data != nullptr ? static_cast<const char*>(data) : ""});
        g_changed.notify_all();
    }
    return 0;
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

}  // namespace
}  // namespace tovan
