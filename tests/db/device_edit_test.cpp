// An edit of a device writes only the fields the operator changed, and only while no one else
// changed them since the editor read them: the same suite against a desk's own SQLite file and a
// real PostgreSQL server a site shares.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "cpp_sqlite3.h"
#include "database_control.h"
#include "device_columns.h"
#include "helpers.h"
#include "pg_environment.h"
#include "pg_store.h"
#include "sqlite_store.h"
#include "text.h"

namespace tovan {
namespace {

using test::g_server;

// One backend, with a way to change a device behind the store's back (another desk, an older
// console that left a NULL).
struct Backend {
    std::unique_ptr<Store> store;
    std::function<void(const std::string& sql)> other;
};

struct SqliteBackend {
    SqliteBackend() {
        char pattern[] = "/tmp/tovan-edit-XXXXXX";
        dir = mkdtemp(pattern);
        const std::u16string path = FromUtf8(dir + "/Tovan.db");
        std::string reason;
        store.Create(path, &reason);
        StoreOpenFailure failure;
        store.Open(path, 1000, &failure);
        store.UpgradeLayout(nullptr);
    }
    ~SqliteBackend() {
        store.Close();
        std::system(("rm -rf '" + dir + "'").c_str());
    }
    std::string dir;
    CppSQLite3DB db;
    CDatabaseControl devices{db};
    SqliteStore store{db, devices};
};

class DeviceEdit : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (std::string(GetParam()) == "sqlite") {
            m_sqlite = std::make_unique<SqliteBackend>();
            m_store = &m_sqlite->store;
            m_other = [this](const std::string& sql) {
                ASSERT_EQ(m_sqlite->db.ExecuteStatement(FromUtf8(sql)), 0) << sql;
            };
        } else {
            ASSERT_TRUE(g_server->Ok()) << g_server->Log();
            ASSERT_TRUE(g_server->Psql(
                "drop database if exists tovan with (force); create database tovan owner tovan;"));
            m_pg = std::make_unique<PgStore>("gate");
            StoreOpenFailure failure;
            ASSERT_EQ(m_pg->Open(FromUtf8(g_server->Url()), 3000, &failure), 0);
            ASSERT_EQ(m_pg->UpgradeLayout(nullptr), SchemaCheck::kUpgraded);
            m_store = m_pg.get();
            m_other = [](const std::string& sql) { g_server->Query(sql); };
        }
        DeviceRecord hall = MakeDeviceRecord();
        hall.Type = kDeviceDoor;
        CopyText(hall.MAC, u"0C1106000051");
        CopyText(hall.IP, u"10.77.0.21");
        CopyText(hall.LocalName, u"Hall");
        CopyText(hall.UnlockUser, u"admin");
        ASSERT_EQ(m_store->AddDevice(&hall, true), 0);
        m_opened = Read();
    }
    DeviceRecord Read() {
        DeviceRecord record = MakeDeviceRecord();
        EXPECT_EQ(m_store->GetDeviceByMac(u"0C1106000051", &record), 0);
        return record;
    }
    static int Bit(const char16_t* name) { return 1 << DeviceColumnIndex(name); }

    std::unique_ptr<SqliteBackend> m_sqlite;
    std::unique_ptr<PgStore> m_pg;
    Store* m_store = nullptr;
    std::function<void(const std::string&)> m_other;
    DeviceRecord m_opened;
};

TEST_P(DeviceEdit, WritesOnlyWhatChangedAndNeverOverAnotherDesksChange) {
    // Another desk sets the location and the unlock user after this editor opened.
    m_other("update Devices set LocalName = 'Main hall', UnlockUser = 'guard'");
    DeviceRecord mine = m_opened;
    CopyText(mine.RTSPUser, u"viewer");
    const uint32_t changed = ChangedDeviceColumns(m_opened, mine, EditableDeviceColumns());
    ASSERT_EQ(changed, static_cast<uint32_t>(Bit(u"RTSPUser")));
    EXPECT_EQ(m_store->UpdateDeviceColumns(m_opened, mine, changed), 0);
    DeviceRecord stored = Read();
    EXPECT_EQ(std::u16string(stored.LocalName), u"Main hall");
    EXPECT_EQ(std::u16string(stored.UnlockUser), u"guard");
    EXPECT_EQ(std::u16string(stored.RTSPUser), u"viewer");

    // The same field changed elsewhere meanwhile: nothing written, the caller reads again.
    DeviceRecord rename = m_opened;
    CopyText(rename.LocalName, u"Lobby");
    EXPECT_EQ(m_store->UpdateDeviceColumns(m_opened, rename, Bit(u"LocalName")), 1);
    EXPECT_EQ(std::u16string(Read().LocalName), u"Main hall");
    // Over what is stored now, it goes through.
    rename = stored;
    CopyText(rename.LocalName, u"Lobby");
    EXPECT_EQ(m_store->UpdateDeviceColumns(stored, rename, Bit(u"LocalName")), 0);
    EXPECT_EQ(std::u16string(Read().LocalName), u"Lobby");
}

TEST_P(DeviceEdit, AFieldKeptAsNullOrADeviceGoneIsHandled) {
    // Rows of older consoles may hold NULL where the editor reads an empty text.
    m_other("update Devices set WebUser = NULL");
    DeviceRecord opened = Read();
    DeviceRecord mine = opened;
    CopyText(mine.WebUser, u"web");
    EXPECT_EQ(m_store->UpdateDeviceColumns(opened, mine, Bit(u"WebUser")), 0);
    EXPECT_EQ(std::u16string(Read().WebUser), u"web");

    m_other("delete from Devices");
    EXPECT_EQ(m_store->UpdateDeviceColumns(opened, mine, Bit(u"LocalName")), 1);
}

INSTANTIATE_TEST_SUITE_P(EveryStore, DeviceEdit, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace tovan
