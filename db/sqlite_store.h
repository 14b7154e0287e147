// The store on SQLite: one file, DB/Tovan.db, through the access layer (CppSQLite3DB) and the
// device store (CDatabaseControl) with their statement texts. What only SQLite needs stays
// behind this class: the keyword index (FTS5) and its pending table, the journal of device
// changes and the cache of matching IDs that keep the device list's pages cheap at 100,000
// devices, data_version as the change stamp, the start past another program's lock, and the
// layout versions in user_version.
// Threads: as its connection's; the program's serves every thread under the connection's lock.
#pragma once

#include "store.h"

namespace tovan {

class CDatabaseControl;
class CppSQLite3DB;

// The fault an SQLite result code stands for.
StoreFault SqliteFault(int code);

class SqliteStore : public Store {
public:
    // On a connection and the device store made on it, both outliving this.
    SqliteStore(CppSQLite3DB& db, CDatabaseControl& devices);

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
    uint64_t DevicesGeneration() const override { return CatchUpGeneration(); }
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

    int BeginScan() override { return ResetAllStates(); }
    int EndScan() override { return 0; }
    bool KeepsSiteStates() const override { return false; }
    int BeginBatch() override;
    int CommitBatch(std::u16string* failure) override;
    void Settle() override;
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

private:
    CppSQLite3DB& m_db;
    CDatabaseControl& m_devices;
};

// The program's store on DB/Tovan.db, and the windows' view of it.
Store& ProgramSqliteStore();
Store& WindowSqliteStore();

}  // namespace tovan
