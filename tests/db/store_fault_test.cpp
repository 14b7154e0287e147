// A store whose folder is made immutable under a running console, or whose shared index another
// program cuts short: the mapped index can no longer be used, which would raise SIGBUS. Each test
// in its own process: a caught fault turns every connection of the process read-only.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "cpp_sqlite3.h"
#include "store_fault_guard.h"
#include "text.h"

namespace tovan {
namespace {

// Sets or clears the immutable mark, as chattr does; false where the file system has none.
bool SetImmutable(const std::string& path, bool on) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    int flags = 0;
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
    return done;
}

class StoreFolder : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tovan-fault-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override {
        for (const char* name : {"", "/Tovan.db", "/Tovan.db-wal", "/Tovan.db-shm"}) {
            SetImmutable(m_dir + name, false);
        }
        std::system(("rm -rf '" + m_dir + "'").c_str());
    }
    std::string m_dir;
};

constexpr int kReadOnly = 8;  // SQLITE_READONLY

// The code a write ends with, whether returned or raised.
int Write(CppSQLite3DB& db, const char16_t* sql) {
    try {
        return db.ExecuteStatement(sql);
    } catch (const CppSQLite3Exception& error) {
        return error.Code();
    }
}

int CountRows(CppSQLite3DB& db) {
    return db.ExecuteQuery(u"select count(*) from Devices").FieldInt(0);
}

TEST_F(StoreFolder, MadeImmutableTurnsTheStoreReadOnlyAndKeepsRunning) {
    CppSQLite3DB db;
    db.Open(FromUtf8(m_dir + "/Tovan.db"));
    db.ExecuteStatement(u"create table Devices(MAC text)");
    for (int i = 0; i < 5; ++i) {
        db.ExecuteStatement(u"insert into Devices values('0C1105AABB01')");
    }
    sync();  // the mapped index written out: its next write asks the file system again
    for (const char* name : {"/Tovan.db", "/Tovan.db-wal", "/Tovan.db-shm", ""}) {
        if (!SetImmutable(m_dir + name, true)) {
            GTEST_SKIP() << "no immutable mark on this file system";
        }
    }
    ASSERT_FALSE(StoreFaulted());

    // The write fails as any write to a read-only file does; the process goes on.
    EXPECT_NE(Write(db, u"insert into Devices values('0C1105AABB02')"), 0);
    EXPECT_TRUE(StoreFaulted());

    // What was stored is still read, by this connection and by a new one; nothing writes.
    EXPECT_EQ(CountRows(db), 5);
    CppSQLite3DB reader;
    reader.Open(FromUtf8(m_dir + "/Tovan.db"));
    EXPECT_EQ(CountRows(reader), 5);
    for (CppSQLite3DB* connection : {&db, &reader}) {
        EXPECT_EQ(Write(*connection, u"insert into Devices values('0C1105AABB03')"), kReadOnly);
    }
}

TEST_F(StoreFolder, ASharedIndexCutShortEndsNothing) {
    const std::string path = m_dir + "/Tovan.db";
    CppSQLite3DB db;
    db.Open(FromUtf8(path));
    db.ExecuteStatement(u"create table Devices(MAC text)");
    for (int i = 0; i < 5; ++i) {
        db.ExecuteStatement(u"insert into Devices values('0C1105AABB01')");
    }
    ASSERT_FALSE(StoreFaulted());
    // Another program truncates the index the console has mapped.
    ASSERT_EQ(truncate((path + "-shm").c_str(), 0), 0);

    // Reading and writing go on in the process; what was stored is still read.
    EXPECT_EQ(CountRows(db), 5);
    Write(db, u"insert into Devices values('0C1105AABB02')");
    EXPECT_TRUE(StoreFaulted());
    EXPECT_GE(CountRows(db), 5);
    EXPECT_EQ(Write(db, u"insert into Devices values('0C1105AABB03')"), kReadOnly);
    // What is in the file is whole: a program opening it afresh reads every row it held.
    db.Close();
    const std::string count = "sqlite3 '" + path +
                              "' 'pragma integrity_check; select count(*) "
                              "from Devices' > '" +
                              m_dir + "/check.txt'";
    ASSERT_EQ(std::system(count.c_str()), 0);
    FILE* check = fopen((m_dir + "/check.txt").c_str(), "r");
    ASSERT_NE(check, nullptr);
    char integrity[64] = {};
    int rows = 0;
    EXPECT_EQ(fscanf(check, "%63s %d", integrity, &rows), 2);
    fclose(check);
    EXPECT_STREQ(integrity, "ok");
    EXPECT_GE(rows, 5);
}

TEST(StoreFaultGuard, LeavesOtherBusErrorsFatal) {
    InstallStoreFaultGuard();
    // A mapped file cut short under its mapping: the console's fault, not the store's.
    EXPECT_DEATH(
        {
            char path[] = "/tmp/tovan-short-XXXXXX";
            const int fd = mkstemp(path);
            unlink(path);
            if (fd < 0 || ftruncate(fd, 4096) != 0) {
                std::abort();
            }
            auto* page = static_cast<volatile char*>(
                mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
            page[4096] = 1;
            std::_Exit(0);
        },
        "");
}

}  // namespace
}  // namespace tovan
