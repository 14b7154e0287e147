// The store on a PostgreSQL server shared by the desks of a site ([DATABASE] Url). The same
// tables as a desk's SQLite file, the layout taken step by step under an advisory lock so desks
// starting together upgrade it once, history rows keyed by their Call-ID, and the keyword search
// served by trigram indexes. Which missed calls a desk has seen is the desk's: a mark per desk.
// Threads: any; the connection's lock serialises the statements.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "pg_connection.h"
#include "pg_listener.h"
#include "server_clock.h"
#include "store.h"

namespace tovan {

class PgStore : public Store {
public:
    // desk names this desk in rows it writes and in its seen mark; clock is the server's clock
    // as the desk's stores share it (one of its own when none is given).
    explicit PgStore(std::string desk, std::shared_ptr<ServerClock> clock = nullptr);

    int Create(const std::u16string& location, std::string* reason) override;
    int Open(const std::u16string& location, int waitMs, StoreOpenFailure* failure) override;
    void Close() override;
    bool IsOpen() const override;
    std::u16string Location() const override;
    std::unique_ptr<Store> OpenAnother(int waitMs) const override;
    SchemaCheck UpgradeLayout(int* found) override;
    bool LayoutBehind() override;
    int LayoutVersion() const override;
    void MakeReadOnly() override;
    bool MadeReadOnly() const override;
    bool FinishStart(const std::function<void()>& upgrade) override;
    bool CatchUp(const std::function<void()>& upgrade) override;
    bool StartUnreadable() const override;
    uint64_t CatchUpGeneration() const override;
    uint64_t DevicesGeneration() const override;
    DeviceRecord* QueryShownDevices(int limit) override;
    int ReadDataStamp(std::optional<DataStamp>* stamp, std::u16string* failure) override;

    int AddDevice(const DeviceRecord* record, bool useDefaultRelays) override;
    int GetDeviceById(int32_t id, DeviceRecord* record) override;
    int GetDeviceByIp(const char16_t* ip, DeviceRecord* record) override;
    int GetDeviceByMac(const char16_t* mac, DeviceRecord* record) override;
    int UpdateDevice(const DeviceRecord* record) override;
    int UpdateDeviceColumns(const DeviceRecord& before, const DeviceRecord& after,
                            uint32_t columns) override;
    int UpdateDeviceByMac(const DeviceRecord* record, int32_t mode) override;
    int MacExists(const char16_t* mac) override;
    int FindScannedDevice(const char16_t* mac, DeviceRecord* stored) override;
    int SetDeviceState(const char16_t* mac, int32_t state) override;
    int ResetAllStates() override;
    int DeleteDevice(int32_t id) override;
    DeviceRecord* QueryDevicePage(const std::u16string& filter, int32_t state, int32_t offset,
                                  int32_t rowCount) override;
    int CountQueriedDevices(const std::u16string& filter, int32_t state) override;
    int ReadAllDevices(std::vector<DeviceRecord>* devices, std::u16string* failure) override;
    DeviceRecord* QueryDevices(const std::u16string& filter, int* count, int32_t state) override;
    std::u16string LastWriteFailure() const override;
    StoreFault LastWriteFault() const override;

    int BeginScan() override;
    int EndScan() override;
    bool KeepsSiteStates() const override { return true; }
    int BeginBatch() override;
    int CommitBatch(std::u16string* failure) override;
    void Settle() override {}
    // Once a tick: the server's clock is read again when a minute has passed.
    void Trim() override;

    int AddCallLog(const CallLogRow& row, std::u16string* failure) override;
    int AddDoorLog(const DoorLogRow& row, std::u16string* failure) override;
    int RecountCallLog(const CallLogRow& row, std::u16string* failure) override;
    std::vector<CallLogRow> QueryCallLog(const HistoryFilter& filter, int offset,
                                         int limit) override;
    std::vector<DoorLogRow> QueryDoorLog(const HistoryFilter& filter, int offset,
                                         int limit) override;
    int CountCallLog(const HistoryFilter& filter) override;
    int CountDoorLog(const HistoryFilter& filter) override;
    std::vector<HistoryDevice> ListHistoryDevices() override;
    std::string ReadCallPicture(const CallLogRow& row, bool answer) override;
    int CountUnseenMissedCalls() override;
    int MarkCallsSeen() override;
    int PruneHistory(int64_t now, int maxAgeDays, int64_t maxBytes,
                     const std::function<void(const std::u16string&)>& removePicture) override;

    std::u16string SeenAddress(const std::u16string& mac) override;
    int SetSeenAddress(const std::u16string& mac, const std::u16string& ip) override;

    int ReadDesksOnDuty(std::vector<std::u16string>* desks) override;
    int AddHandOver(const HandOverNote& note) override;
    int FindHandOver(const std::u16string& deviceIp, HandOverNote* note) override;
    // At each start, once the layout is current: what is wrong with this desk's login for the
    // operator (its role is not the desk's name, not one of the site's desks; the name is not
    // plain), logged; empty when nothing. A desk without a seen mark gets one at the newest
    // call: history from before it joined is not its missed calls.
    std::u16string JoinSite();
    // The site's owner grants the desks' group what desks may do, again (a group made after the
    // tables): 0 with the desks' roles, 1 when the site has no group, -1 with *why.
    int GrantDesks(std::vector<std::string>* desks, std::string* why);
    // Writes this desk's duty, and the moment it said so: 0, or -1.
    int WriteDeskDuty(bool onDuty);
    // A desk that has not said it is on duty for this long is off the list: gone without a word.
    static constexpr int kDutyFreshSeconds = 75;

    // The layout this console writes on a server.
    static constexpr int kLayoutVersion = 4;

    // Changes are learnt from the listener while it listens: the data stamp, the device list's
    // page and count and the badge are then answered without asking the server until it hears
    // of a change (or this program writes).
    void UseListener(const PgListener* listener) { m_listener = listener; }
    // No statement may take longer (the windows' store: a slow server never holds a window).
    void LimitStatements(int milliseconds) {
        m_db.SetSessionSql("set statement_timeout = " + std::to_string(milliseconds));
    }

    // Whether the server answers now, opening the connection when it was never had (a start
    // while the server was away): 0 when it does.
    int Reach(const std::string& url);
    // The connection broke and could not be made again, or was never had.
    bool LostServer() const { return m_db.Lost(); }
    const ServerClock& Clock() const { return *m_clock; }
    // Reads the server's clock now: 0, or -1 when it did not answer.
    int MeasureClock();
    // How often the clock is read again.
    static constexpr int kClockEverySeconds = 60;

private:
    // Every statement goes through here: the batch's waiting adds are written first.
    PgResult Exec(std::string_view sql, const std::vector<PgValue>& values = {});
    // 0 adds waiting, or all written; false with *failed when they could not be.
    bool FlushAdds(PgResult* failed);
    // The call's pictures, one copy on the server for every desk.
    void KeepCallPictures(int64_t id, const CallLogRow& row);
    // A write: 0, or -1 with the failure kept for LastWriteFailure and logged.
    int Write(const char* what, const PgResult& result);
    DeviceRecord* List(const std::string& where, std::vector<PgValue> values,
                       const std::string& tail, int* count, bool* failed);
    int GetOne(const std::string& where, std::vector<PgValue> values, DeviceRecord* record);

    // What a read was, and as of which changes; reused while they have not moved.
    struct Generations {
        uint64_t heard = 0;
        uint64_t written = 0;
        bool operator==(const Generations&) const = default;
    };
    std::optional<Generations> DevicesNow() const;
    std::optional<Generations> HistoryNow() const;
    struct PageKey {
        std::u16string filter;
        int32_t state = 0;
        int32_t offset = 0;
        int32_t rowCount = 0;
        bool operator==(const PageKey&) const = default;
    };
    std::mutex m_cacheLock;
    std::optional<std::pair<Generations, PageKey>> m_pageOf;
    std::vector<DeviceRecord> m_page;
    std::optional<Generations> m_unseenOf;
    int m_unseen = 0;

    // The MACs (upper case) that answered the scan under way.
    std::mutex m_scanLock;
    bool m_scanning = false;
    std::vector<std::string> m_answered;
    // What a scan compares of every device, by MAC (upper case), as the scan began and as this
    // desk wrote since; none when it could not be read.
    struct ScannedFields {
        int32_t id = 0;
        int32_t type = 0;
        std::u16string ip;
        std::u16string model;
        std::u16string firmware;
        std::u16string extension;
    };
    std::optional<std::unordered_map<std::string, ScannedFields>> m_scanned;
    void NoteScanned(const DeviceRecord& record);
    // A change the copy cannot follow: the rest of the scan asks the server.
    void ForgetScanned();
    // The devices a batch marks online, marked together when it is kept.
    std::mutex m_batchLock;
    bool m_batchOpen = false;
    std::vector<std::string> m_onlineInBatch;
    // Devices a batch adds, written together before its next statement; their MACs (upper case).
    std::vector<std::vector<PgValue>> m_addsInBatch;
    std::unordered_set<std::string> m_pendingMacs;

    // The ids of the devices a keyword and state select, in ID order, as of a generation; brought
    // up to date from the ids a notification names, read whole only when those are not known
    // or this program wrote. Null when the listener does not listen or the server failed.
    using Ids = std::shared_ptr<const std::vector<int32_t>>;
    Ids MatchingIds(const std::u16string& keyword, int32_t state);
    struct Matches {
        std::u16string keyword;
        int32_t state = 0;
        Generations as;
        Ids ids;
    };
    static constexpr size_t kKeptMatches = 8;
    std::vector<Matches> m_matches;  // newest last; under m_cacheLock

    const PgListener* m_listener = nullptr;
    std::shared_ptr<ServerClock> m_clock;
    std::atomic<int64_t> m_clockReadAt{0};
    mutable PgConnection m_db;
    std::string m_url;
    std::string m_desk;
    bool m_readOnly = false;
};

}  // namespace tovan
