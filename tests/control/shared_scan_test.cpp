// A scan answered while the site's shared server is away, against a real PostgreSQL server: the
// operator is told the real cause once, and the devices found are kept and stored on the server
// when it is back.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "helpers.h"
#include "message_box.h"
#include "net_test_support.h"
#include "pg_environment.h"
#include "store.h"
#include "store_choice.h"
#include "text.h"
#include "vigilatoria_control.h"

namespace tovan {
namespace {

using test::g_server;

TEST(SharedScan, DevicesFoundWhileTheServerIsAwayAreStoredWhenItIsBack) {
    ASSERT_TRUE(g_server->Ok()) << g_server->Log();
    char folder[] = "/tmp/tovan-scan-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::u16string why;
    ASSERT_EQ(UseSharedStore(g_server->Url(), "desk-a",
                             FromUtf8(std::string(folder) + "/SharedCopy.db"), &why),
              0)
        << ToUtf8(why);
    Store& store = ProgramStore();
    StoreOpenFailure failure;
    ASSERT_EQ(store.Open(FromUtf8(g_server->Url()), 3000, &failure), 0) << ToUtf8(failure.message);
    int found = 0;
    ASSERT_NE(store.UpgradeLayout(&found), SchemaCheck::kFailed);
    store.Trim();  // the desk's first copy of the list

    SetMessageBoxPresenter(RecordBox);
    CVigilatoriaControl control;
    const DeviceKeys keys = TestKeys();
    const AesKey key = keys.ConsoleKey();
    ASSERT_TRUE(g_server->Stop());
    control.AwaitScanAnswers();
    for (int i = 1; i <= 3; ++i) {
        const std::string text = MessageText(Param("IP", "127.0.0." + std::to_string(i + 1)) +
                                             Param("MAC", "0C1105AABB0" + std::to_string(i)));
        const std::vector<uint8_t> datagram = Datagram(kMsgDiscoverAck, 2, text, &key);
        SocketPacket packet = MakeSocketPacket();
        CopyText(packet.szIP, FromUtf8("127.0.0." + std::to_string(i + 1)).c_str());
        packet.nPort = 8500;
        packet.nLen = static_cast<uint32_t>(datagram.size());
        std::memcpy(packet.abData, datagram.data(), packet.nLen);
        EXPECT_EQ(control.OnSocketMsg(reinterpret_cast<const uint8_t*>(&packet), sizeof(packet)),
                  -1);
    }
    control.ReportUnstoredDevices();
    AwaitFirstMessage();
    // One message, with the real cause: nothing is wrong with this PC's disk.
    EXPECT_EQ(Shown(), std::vector<std::u16string>{u"The shared device list cannot be reached: "
                                                   u"the 3 devices found are kept and stored "
                                                   u"when it is back."});

    // The server is back: the desk finds it on its ticks, and the kept devices go to it.
    ASSERT_TRUE(g_server->Start());
    const auto back = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!SharedStoreNotice().empty() && std::chrono::steady_clock::now() < back) {
        store.Trim();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_TRUE(SharedStoreNotice().empty()) << "the server was not found again";
    EXPECT_EQ(control.StoreKeptDevices(), 0u);
    EXPECT_EQ(g_server->Query("select MAC, IP, State from Devices order by MAC"),
              "0C1105AABB01|127.0.0.2|1\n0C1105AABB02|127.0.0.3|1\n0C1105AABB03|127.0.0.4|1\n");
    SetMessageBoxPresenter(nullptr);
    StopStoreListener();
    store.Close();
    std::system(("rm -rf '" + std::string(folder) + "'").c_str());
}

}  // namespace
}  // namespace tovan
