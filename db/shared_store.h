// The shared store as a desk works on it: the server while it answers; while it does not, the
// desk's copy of the last device list (tiles, calls and doors go on), the history rows made
// meanwhile kept in the copy, and changes to the device list refused with a clear message. The
// program's store checks once a tick whether the server answers again, once its listener hears
// it, then sends the kept rows (keyed: a row sent twice is one row) and copies the list again.
// Threads: as the stores it stands on; where the server stands is shared by every opening
// (ServerReach, atomics), the copy's state is the tick's (m_copyLock).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "pg_listener.h"
#include "pg_store.h"
#include "shared_copy.h"
#include "store.h"

namespace tovan {

// Whether the server answers, as every opening of the shared store learns it.
class ServerReach {
public:
    // Seconds since 1970 since the server has not answered; 0 while it answers.
    int64_t AwaySince() const { return m_awaySince.load(); }
    bool Away() const { return AwaySince() != 0; }
    // Moves each time the server went away or came back: what the windows show comes from
    // elsewhere then.
    uint64_t Turns() const { return m_turns.load(); }
    void WentAway(const std::string& why);
    void CameBack();
    // A history row was kept in the copy; and whether any may wait there, asked once a tick by
    // the store that sends them (true at start: a row of an earlier run may wait).
    void NoteKept() { m_rowsKept = true; }
    bool TakeKept() { return m_rowsKept.exchange(false); }

private:
    std::atomic<int64_t> m_awaySince{0};
    std::atomic<uint64_t> m_turns{0};
    std::atomic<bool> m_rowsKept{true};
};

class SharedStore : public Store {
public:
    // Reads and writes go to server, or to copyRows while the server is away. The program's
    // store is given the copy itself (keeper) and the listener: it keeps the copy and brings the
    // server back; the windows' is given neither. url is the setting, used to reach the server
    // again; desk names this desk.
    SharedStore(std::unique_ptr<PgStore> server, Store& copyRows, ServerReach& reach,
                SharedCopy* keeper, const PgListener* listener, std::string url);

    PgStore& Server() { return *m_server; }

    int Create(const std::u16string& location, std::string* reason) override;
    // A server that cannot be reached, where the copy holds its list: opened from the copy.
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
    bool StartUnreadable() const override { return false; }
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
    // Once a tick: the program's store sees whether the server went or came back, sends the
    // rows kept meanwhile, and copies the list when it moved.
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

    void NoteDeskDuty(bool onDuty) override;
    int ReadDesksOnDuty(std::vector<std::u16string>* desks) override;
    int AddHandOver(const HandOverNote& note) override;
    int FindHandOver(const std::u16string& deviceIp, HandOverNote* note) override;
    // How often a desk on duty says so again.
    static constexpr int kDutyRefreshSeconds = 30;

    // The least pause between two copies of a list that keeps moving (a scan under way).
    static constexpr int kCopyPauseSeconds = 5;
    // Ticks the listener may be without the server before the store asks it itself.
    static constexpr int kQuietTicks = 2;

private:
    // A read from the server, else from the copy: the server's answer stands unless the server
    // was lost on the way.
    template <class Result>
    Result Read(const std::function<Result(Store&)>& read);
    // A change of the device list, refused while the server is away.
    int Change(const std::function<int(Store&)>& change);
    int Refuse();
    // Whether the server was lost by the last statement: the store works from the copy then.
    bool Lost();
    int SendKeptRows();
    void KeepCopy(bool now);
    // What only the server knows (desks on duty, calls passed on): -1 while it is away, and a
    // failure sees whether it was lost.
    int OnServer(const std::function<int(PgStore&)>& work);
    // Tells the server this desk's duty when it changed, and again when due.
    void SayDuty(int64_t now);

    std::unique_ptr<PgStore> m_server;
    Store& m_copy;
    ServerReach& m_reach;
    SharedCopy* m_keeper;
    const PgListener* m_listener;
    std::string m_url;

    // The tick's own state (the program's store only).
    std::mutex m_copyLock;
    std::optional<DataStamp> m_copied;  // the server's stamp the copy was made at
    int64_t m_copiedAt = 0;             // seconds since 1970
    int m_quietTicks = 0;
    bool m_upgradeOwed = false;  // the start's upgrade, owed while the server is away
    int64_t m_dutySaidAt = 0;    // seconds since 1970; 0: owed
    bool m_dutySaid = false;
    // What the desk said of its duty: -1 nothing yet, 0 off, 1 on (any thread).
    std::atomic<int> m_onDuty{-1};
};

// The local time of a moment as the operator reads it: "14:02".
std::u16string ClockText(int64_t secondsSinceEpoch);

}  // namespace tovan
