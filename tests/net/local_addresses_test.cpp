// The PC's addresses, its scan interfaces and its routes, each test in a network namespace of its
// own with real links (veth pairs), so cards can be added and removed as on a PC.
#include "local_addresses.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "local_address_setting.h"
#include "server_socket.h"
#include "socket_packet.h"
#include "text.h"

namespace tovan {
namespace {

using namespace std::chrono_literals;

void Shell(const std::string& command) {
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

class OwnNetwork : public testing::Test {
protected:
    void SetUp() override {
        if (unshare(CLONE_NEWNET) != 0) {
            GTEST_SKIP() << "no private network namespace here";
        }
        Shell("ip link set lo up");
    }

    // A network card with the address, its far end down the veth link.
    static void AddCard(const std::string& name, const std::string& address, bool multicast) {
        Shell("ip link add " + name + " type veth peer name " + name + "-far");
        Shell("ip link set " + name + " multicast " + (multicast ? "on" : "off"));
        Shell("ip addr add " + address + " dev " + name);
        Shell("ip link set " + name + "-far up");
        Shell("ip link set " + name + " up");
    }

    static std::vector<std::string> Names(const std::vector<LocalInterface>& interfaces) {
        std::vector<std::string> names;
        for (const LocalInterface& local : interfaces) {
            names.push_back(local.name);
        }
        return names;
    }
};

TEST_F(OwnNetwork, LoopbackAloneIsWhatTheScanAndTextsUse) {
    EXPECT_EQ(Names(ScanInterfaces()), std::vector<std::string>{"lo"});
    EXPECT_EQ(PrimaryAddress(), "127.0.0.1");
    EXPECT_EQ(RouteSourceTo("127.0.0.9"), "127.0.0.1");
}

TEST_F(OwnNetwork, TheScanGoesOutOfEveryMulticastCardAndCallsTakeTheRoutedAddress) {
    AddCard("lan0", "10.90.0.1/24", true);
    AddCard("lan1", "10.91.0.1/24", true);
    AddCard("serial0", "10.92.0.1/24", false);
    Shell("ip addr add 10.90.0.2/24 dev lan0");  // a second address on a card: one send still

    EXPECT_EQ(Names(ScanInterfaces()), (std::vector<std::string>{"lan0", "lan1"}));
    const std::vector<std::string> own = LocalAddresses();
    for (const char* address : {"127.0.0.1", "10.90.0.1", "10.90.0.2", "10.91.0.1", "10.92.0.1"}) {
        EXPECT_TRUE(IsLocalAddress(address)) << address;
    }
    EXPECT_FALSE(IsLocalAddress("10.91.0.7"));

    // Each device is reached from the card on its network; no route, no address.
    const struct {
        const char* host;
        const char* source;
    } routes[] = {{"10.90.0.7", "10.90.0.1"},
                  {"10.91.0.7", "10.91.0.1"},
                  {"10.92.0.7", "10.92.0.1"},
                  {"10.99.0.7", ""},
                  {"door", ""},
                  {"10.91.0.256", ""}};
    for (const auto& route : routes) {
        EXPECT_EQ(RouteSourceTo(route.host), route.source) << route.host;
    }

    // Without a default route the first card stands for the PC; with one, its card does.
    EXPECT_EQ(PrimaryAddress(), "10.90.0.1");
    Shell("ip route add default via 10.91.0.254 dev lan1");
    EXPECT_EQ(PrimaryAddress(), "10.91.0.1");
    EXPECT_EQ(RouteSourceTo("192.0.2.1"), "10.91.0.1");
}

// What the device socket hands over.
class Sink {
public:
    CServerSocket::PacketSink Handler() {
        return [this](const void* data, int32_t, int32_t) {
            std::lock_guard guard(m_lock);
            m_from.push_back(ToUtf8(static_cast<const SocketPacket*>(data)->szIP));
            m_arrived.notify_all();
            return 0;
        };
    }
    std::vector<std::string> Until(const std::string& last) {
        std::unique_lock lock(m_lock);
        m_arrived.wait_for(lock, 30s, [&] { return !m_from.empty() && m_from.back() == last; });
        return m_from;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::vector<std::string> m_from;
};

void SendFrom(const char* from, const char* to) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0) << from;
    sockaddr_in console{};
    console.sin_family = AF_INET;
    console.sin_port = htons(kConsolePort);
    inet_pton(AF_INET, to, &console.sin_addr);
    const char byte = 1;
    ASSERT_EQ(sendto(fd, &byte, 1, 0, reinterpret_cast<sockaddr*>(&console), sizeof console), 1);
    close(fd);
}

TEST_F(OwnNetwork, ACardAddedWhileRunningIsTheConsolesOwnAtOnce) {
    unsetenv("TOVAN_LOCAL_ADDRESS");
    AddCard("lan0", "10.90.0.1/24", true);
    Sink sink;
    CServerSocket server;
    ASSERT_EQ(server.Start(sink.Handler()), 0);
    EXPECT_EQ(server.LocalAddress(), u"10.90.0.1");

    Shell("ip addr add 10.93.0.1/24 dev lan0");  // the PC gets an address while running
    SendFrom("10.90.0.1", "10.90.0.1");          // its own, by every one of its addresses
    SendFrom("10.93.0.1", "10.90.0.1");
    SendFrom("127.0.0.1", "127.0.0.1");
    SendFrom("127.0.0.2", "127.0.0.1");  // a device (the test's stand-in) is let through
    EXPECT_EQ(sink.Until("127.0.0.2"), std::vector<std::string>{"127.0.0.2"});
    server.Stop();
}

TEST(PinnedAddress, IsUsedOnlyWhenThePcHasIt) {
    const struct {
        const char* pinned;
        bool usable;
    } cases[] = {{"127.0.0.1", true},
                 {"127.0.0.3", true},
                 {"10.200.0.1", false},
                 {"door", false},
                 {"127.0.0.256", false}};
    for (const auto& pin : cases) {
        setenv("TOVAN_LOCAL_ADDRESS", pin.pinned, 1);
        const PinnedAddress read = ReadPinnedAddress();
        EXPECT_EQ(read.address, pin.pinned);
        EXPECT_EQ(read.where, "TOVAN_LOCAL_ADDRESS");
        EXPECT_EQ(read.usable, pin.usable) << pin.pinned;
        EXPECT_EQ(FindLocalAddress(), pin.usable ? pin.pinned : PrimaryAddress()) << pin.pinned;
    }
    unsetenv("TOVAN_LOCAL_ADDRESS");
    EXPECT_EQ(ReadPinnedAddress().address, "");  // nothing in the settings file either
}

}  // namespace
}  // namespace tovan
