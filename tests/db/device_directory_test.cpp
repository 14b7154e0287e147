// Who calls is found in memory: the directory follows changes made by this program and by
// another, and answers while a write of this program waits out another program's lock.
#include <atomic>
#include <thread>

#include "database_control.h"
#include "database_fixture.h"
#include "device_directory.h"
#include "device_record.h"
#include "helpers.h"
#include "schema.h"
#include "text.h"

namespace tovan {
namespace {

class Directory : public DatabaseFile {};

std::u16string NameAt(const DeviceDirectory& directory, const char16_t* ip) {
    DeviceRecord device{};
    if (directory.FindByIp(ip, &device) != 0) {
        return u"(none)";
    }
    return device.LocalName;
}

TEST_F(Directory, FollowsTheStoreAndAnswersWhileAWriteWaitsOnALock) {
    CreateDeployedTable();
    UpgradeSchema(m_db);
    AddDeviceExtensions(m_db);
    Run("insert into Devices(Type,IP,MAC,LocalName) values(0,'10.77.0.2','0C1105AABB01','Gate'),"
        "(0,'10.77.0.2','0C1105AABB02','Second at the same address'),"
        "(1,'10.77.0.3','0C1105AABB03','Hall');");
    DeviceDirectory directory;
    EXPECT_EQ(NameAt(directory, u"10.77.0.2"), u"(none)");  // nothing read yet
    ASSERT_EQ(directory.Refresh(m_store), 0);
    EXPECT_EQ(NameAt(directory, u"10.77.0.2"), u"Gate");  // the first by ID, as the store says
    EXPECT_EQ(NameAt(directory, u"10.77.0.3"), u"Hall");
    EXPECT_EQ(NameAt(directory, u"10.77.0.9"), u"(none)");

    // Another program moves the hall; this program renames the gate.
    Run("update Devices set IP='10.77.0.4' where MAC='0C1105AABB03';");
    CDatabaseControl store(m_db);
    DeviceRecord gate{};
    ASSERT_EQ(store.GetDeviceByMac(u"0C1105AABB01", &gate), 0);
    CopyText(gate.LocalName, u"Front gate");
    ASSERT_EQ(store.UpdateDevice(&gate), 0);
    ASSERT_EQ(directory.Refresh(m_store), 0);
    EXPECT_EQ(NameAt(directory, u"10.77.0.3"), u"(none)");
    EXPECT_EQ(NameAt(directory, u"10.77.0.4"), u"Hall");
    EXPECT_EQ(NameAt(directory, u"10.77.0.2"), u"Front gate");

    // Another program holds the write lock; a write of this program waits it out on the
    // connection, and the directory answers meanwhile.
    CppSQLite3DB other;
    other.Open(FromUtf8(m_path));
    other.ExecuteStatement(u"begin immediate");
    m_db.SetBusyTimeout(3000);
    std::atomic<bool> written{false};
    std::thread writer([&] {
        store.UpdateDevice(&gate);
        written = true;
    });
    EXPECT_EQ(NameAt(directory, u"10.77.0.4"), u"Hall");
    EXPECT_FALSE(written);  // answered while the write still waits
    writer.join();
    other.ExecuteStatement(u"rollback");
}

// Through the site's SIP server a door calls from its extension: the first device by ID that has
// it, as for addresses; devices without one are never found by an empty user.
TEST_F(Directory, FindsADeviceByItsExtension) {
    CreateDeployedTable();
    UpgradeSchema(m_db);
    AddDeviceExtensions(m_db);
    Run("insert into Devices(Type,IP,MAC,LocalName,Extension) values"
        "(0,'10.77.0.2','0C1105AABB01','Gate','101'),(0,'10.77.0.5','0C1105AABB02','Copy','101'),"
        "(1,'10.77.0.3','0C1105AABB03','Hall',''),(1,'10.77.0.4','0C1105AABB04','Flat',NULL);");
    DeviceDirectory directory;
    ASSERT_EQ(directory.Refresh(m_store), 0);
    const struct {
        const char16_t* extension;
        const char16_t* name;
    } cases[] = {{u"101", u"Gate"}, {u"102", nullptr}, {u"", nullptr}, {u"10.77.0.3", nullptr}};
    for (const auto& c : cases) {
        DeviceRecord device{};
        const int found = directory.FindByExtension(c.extension, &device);
        EXPECT_EQ(found, c.name != nullptr ? 0 : -1) << ToUtf8(c.extension);
        if (c.name != nullptr) {
            EXPECT_EQ(std::u16string(device.LocalName), c.name);
        }
    }
}

}  // namespace
}  // namespace tovan
