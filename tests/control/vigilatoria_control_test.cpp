/*
 * Tests the controller's message queue and worker, then two start-up paths. Received stands in for
 * the datagram handler: its lambda, installed with SetDatagramHandler, appends each message's
 * bytes (or counts one with no data) under a mutex and wakes WaitFor, so a test can post with
 * PostMsg, start the worker with StartThreads, and block until every message has been handled. The
 * queue tests check posting order, per-producer order under contention, what an empty post
 * carries, and the tick counter's wrap. The last two tests check the exit when the console's UDP
 * port is already held, and the hints shown for database open failures.
 */
#include "vigilatoria_control.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "cpp_sqlite3.h"
#include "device_ports.h"
#include "process.h"
#include "sqlite_store.h"
#include "text.h"

namespace tovan {
namespace {

using namespace std::chrono_literals;

// Collects what the worker hands to the datagram handler.
class Received {
public:
    CVigilatoriaControl::DatagramHandler Handler() {
        return [this](const uint8_t* data, int32_t length) {
            std::lock_guard guard(m_lock);
            // Messages without data are counted, not stored, so a test can tell how many arrived
            // empty; both totals count toward WaitFor.
            if (data == nullptr) {
                m_nullCount++;
            } else {
                m_items.emplace_back(data, data + length);
            }
            // Wakes WaitFor after every message so its predicate is checked again on each arrival.
            m_changed.notify_all();
            return 0;
        };
    }
    // Generous: a deadline for a broken worker, not a speed requirement.
    bool WaitFor(size_t count) {
        std::unique_lock lock(m_lock);
        // Returns false if 60 seconds pass with fewer than count messages, items and empty ones
        // together.
        return m_changed.wait_for(lock, 60s, [&] { return m_items.size() + m_nullCount >= count; });
    }
    std::vector<std::vector<uint8_t>> Items() {
        std::lock_guard guard(m_lock);
        return m_items;
    }
    size_t NullCount() {
        std::lock_guard guard(m_lock);
        return m_nullCount;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::vector<uint8_t>> m_items;
    size_t m_nullCount = 0;
};

// Producer goes in bytes 0–3 and sequence in bytes 4–7, in host byte order; the race test reads
// them back the same way.
std::vector<uint8_t> Encode(uint32_t producer, uint32_t sequence) {
    std::vector<uint8_t> data(8);
    std::memcpy(data.data(), &producer, 4);
    std::memcpy(data.data() + 4, &sequence, 4);
    return data;
}

TEST(Controller, HandsOutMessagesInPostingOrderWithTheirOwnCopyOfTheData) {
    CVigilatoriaControl control;
    Received received;
    control.SetDatagramHandler(received.Handler());
    // Posted before the worker exists: they wait in the queue.
    std::vector<uint8_t> buffer;
    for (uint32_t i = 0; i < 1000; ++i) {
        buffer = Encode(0, i);
        ASSERT_EQ(control.PostMsg(buffer.data(), 8, MSG_DATAGRAM), 0);
        // If PostMsg kept the caller's pointer instead of copying, the handler would see 0xEE
        // bytes and the comparison below would fail.
        std::memset(buffer.data(), 0xEE, buffer.size());  // the caller's buffer is its own
    }
    control.StartThreads(3600 * 1000);
    for (uint32_t i = 1000; i < 2000; ++i) {
        buffer = Encode(0, i);
        // Extra flag bits above MSG_DATAGRAM still route to the datagram handler: all 2000 items
        // must arrive.
        ASSERT_EQ(control.PostMsg(buffer.data(), 8, MSG_DATAGRAM | 0x1234), 0);
    }
    ASSERT_TRUE(received.WaitFor(2000));
    const auto items = received.Items();
    for (uint32_t i = 0; i < 2000; ++i) {
        ASSERT_EQ(items[i], Encode(0, i)) << i;
    }
}

TEST(Controller, NoPostIsLostWhilePostersRaceTheWorker) {
    CVigilatoriaControl control;
    Received received;
    control.SetDatagramHandler(received.Handler());
    control.StartThreads(1);  // ticks interleave with the datagrams as well
    constexpr uint32_t kProducers = 4;
    constexpr uint32_t kEach = 20000;
    std::vector<std::thread> producers;
    for (uint32_t p = 0; p < kProducers; ++p) {
        producers.emplace_back([&control, p] {
            for (uint32_t i = 0; i < kEach; ++i) {
                const auto data = Encode(p, i);
                control.PostMsg(data.data(), 8, MSG_DATAGRAM);
                if (i % 1000 == 0) {
                    std::this_thread::yield();
                }
            }
        });
    }
    for (auto& t : producers) {
        t.join();
    }
    // 4 producers × 20000 posts = 80000 messages; none may be dropped.
    ASSERT_TRUE(received.WaitFor(kProducers * kEach));
    // Each producer's messages arrive complete and in its own order.
    std::vector<uint32_t> next(kProducers, 0);
    for (const auto& item : received.Items()) {
        uint32_t producer = 0;
        uint32_t sequence = 0;
        std::memcpy(&producer, item.data(), 4);
        std::memcpy(&sequence, item.data() + 4, 4);
        ASSERT_LT(producer, kProducers);
        // Producers may interleave with each other, but each one's sequence must run 0, 1, 2… with
        // no gap or repeat.
        ASSERT_EQ(sequence, next[producer]++);
    }
    for (uint32_t n : next) {
        EXPECT_EQ(n, kEach);
    }
}

TEST(Controller, MissingOrEmptyDataQueuesAMessageWithoutData) {
    CVigilatoriaControl control;
    Received received;
    control.SetDatagramHandler(received.Handler());
    const uint8_t byte = 7;
    // A null pointer, a zero length and a negative length each still queue one message, with null
    // data: three of the four.
    EXPECT_EQ(control.PostMsg(nullptr, 8, MSG_DATAGRAM), 0);
    EXPECT_EQ(control.PostMsg(&byte, 0, MSG_DATAGRAM), 0);
    EXPECT_EQ(control.PostMsg(&byte, -5, MSG_DATAGRAM), 0);
    EXPECT_EQ(control.PostMsg(&byte, 1, MSG_DATAGRAM), 0);
    control.StartThreads(3600 * 1000);
    ASSERT_TRUE(received.WaitFor(4));
    EXPECT_EQ(received.NullCount(), 3u);
    // Only the one-byte post carries data, so it is the single stored item.
    EXPECT_EQ(received.Items().at(0), std::vector<uint8_t>{7});
}

TEST(Controller, TickCountWrapsToZeroAfter100000Ticks) {
    // Expected counts: 99999 stays 99999, 100000 wraps to 0, 100001 wraps to 1.
    for (const uint32_t ticks : {99999u, 100000u, 100001u}) {
        CVigilatoriaControl control;
        Received received;
        control.SetDatagramHandler(received.Handler());
        for (uint32_t i = 0; i < ticks; ++i) {
            ASSERT_EQ(control.PostMsg(nullptr, 0, MSG_TICK), 0);
        }
        const uint8_t marker = 1;
        // Posted after all the ticks, so receiving this marker, given posting order, means every
        // tick has been handled.
        control.PostMsg(&marker, 1, MSG_DATAGRAM);
        // kNoTicks keeps the tick thread from adding ticks to the count being checked.
        control.StartThreads(CVigilatoriaControl::kNoTicks);
        ASSERT_TRUE(received.WaitFor(1));
        EXPECT_EQ(control.TickCount(), ticks % 100000) << ticks;
    }
}

TEST(Controller, TickThreadPostsATickEveryPeriod) {
    CVigilatoriaControl control;
    control.StartThreads(5);
    // Polls for up to 6000 × 10 ms = 60 s; three ticks are enough to show the thread repeats.
    for (int i = 0; i < 6000 && control.TickCount() < 3; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_GE(control.TickCount(), 3u);
    control.StopThreads();
}

TEST(StartDeviceSocket, ASecondCopyEndsWithItsMessageAndLeavesTheDevicesAlone) {
    char folder[] = "/tmp/tovan-socket-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/Tovan.db";
    {
        CppSQLite3DB db;
        db.Open(FromUtf8(path));
        db.ExecuteStatement(u"create table Devices(ID integer primary key, State integer)");
        db.ExecuteStatement(u"insert into Devices(State) values(1)");
    }
    // The first copy holds the port.
    const int first = socket(AF_INET, SOCK_DGRAM, 0);
    // Zeroed, so the address is INADDR_ANY and the bind takes the port on every interface.
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(kConsolePort);
    ASSERT_EQ(bind(first, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    // The death test runs this block in a child process; its output must match the pattern, where
    // "\\." is a literal period and the next "." matches the single character between the two
    // sentences.
    EXPECT_EXIT(
        {
            ProgramDatabase().Open(FromUtf8(path));
            CVigilatoriaControl().StartDeviceSocket();
        },
        ::testing::ExitedWithCode(kExitStartFailure),
        "UDP initialization failed\\..UDP port 8502 is in use: is the console already running\\?");
    // Closed only after the child has exited, so the port is held for the whole attempt.
    close(first);
    CppSQLite3DB db;
    db.Open(FromUtf8(path));
    // State is still 1: the failed start did not mark stored devices offline.
    EXPECT_EQ(db.ExecuteQuery(u"select State from Devices").FieldInt(0), 1);
    db.Close();
    std::filesystem::remove_all(folder);
}

// What the start says of a database it cannot open: the file, and what the operator can do; a
// lock held by another program is named as such, not taken for a missing folder.
TEST(DatabaseFailureHint, NamesTheCauseTheOperatorCanActOn) {
    // SQLite's result codes, as the store names them.
    const struct {
        // 26 and 11 are SQLite's not-a-database and corrupt codes, 5 and 6 its busy and locked
        // codes, 14 and 8 its cannot-open and read-only codes; each pair must give the same hint.
        int code;
        const char16_t* hint;
    } cases[] = {
        {26, u"/d/Tovan.db is damaged: restore it from a copy, or move it away to start empty."},
        {11, u"/d/Tovan.db is damaged: restore it from a copy, or move it away to start empty."},
        {5,
         u"Another program holds the database /d/Tovan.db locked: close it (a database "
         u"browser, a backup) and start the console again."},
        {6,
         u"Another program holds the database /d/Tovan.db locked: close it (a database "
         u"browser, a backup) and start the console again."},
        {14,
         u"The database /d/Tovan.db cannot be opened: check that its folder exists and that "
         u"you may write to it."},
        {8,
         u"The database /d/Tovan.db cannot be opened: check that its folder exists and that "
         u"you may write to it."},
    };
    for (const auto& c : cases) {
        // Comparing the u16string with the char16_t literal checks the whole text, not a prefix.
        EXPECT_TRUE(DatabaseFailureHint(SqliteFault(c.code), u"/d/Tovan.db") == c.hint) << c.code;
    }
}

}  // namespace
}  // namespace tovan
