// The device store: the only code that reads or writes the Devices table. Every call is one
// statement on the program's connection, whose lock makes it atomic, but for the device list's
// page and count with a keyword: both come from one reading of the matching IDs, kept while the
// file is unchanged, and the page's rows are then read by their IDs.
// Threads: the controller's worker, call threads and the store work of windows on the program's
// connection, the window thread on its own (ForWindow); the connection's lock, and the ID cache's
// own.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cpp_sqlite3.h"
#include "device_id_cache.h"
#include "device_record.h"

namespace tovan {

class CDatabaseControl {
public:
    static CDatabaseControl* GetInstance();
    // The store as the windows read it, on their own connection: it only reads, and it never
    // waits long for a lock. Threads: the window thread only.
    static CDatabaseControl* ForWindow();

    // A store on another connection (tests); the program uses the single instance.
    explicit CDatabaseControl(CppSQLite3DB& db);
    virtual ~CDatabaseControl() = default;

    // With useDefaultRelays the relays are "RelayA" to "RelayD", all enabled.
    int AddDevice(const DeviceRecord* record, bool useDefaultRelays);
    // Fill the record from the row; 0 also when no row matched (the record is left as it was).
    int GetDeviceById(int32_t id, DeviceRecord* record);
    int GetDeviceByIp(const char16_t* ip, DeviceRecord* record);
    int GetDeviceByMac(const char16_t* mac, DeviceRecord* record);  // upper-case comparison
    // Every column but ID and State, by ID.
    int UpdateDevice(const DeviceRecord* record);
    // As Store::UpdateDeviceColumns.
    int UpdateDeviceColumns(const DeviceRecord& before, const DeviceRecord& after,
                            uint32_t columns);
    // Mode 1: type, model, IP and firmware of the row whose MAC matches in upper case.
    // Other modes: every column but State, the relays and ID, of the row whose MAC matches exactly.
    int UpdateDeviceByMac(const DeviceRecord* record, int32_t mode);
    // 1 when a row has this MAC (upper-case comparison), 0 when none has, -1 (logged) when the
    // store could not be asked.
    int MacExists(const char16_t* mac);

    // Counts and listings narrowed by a keyword found in MAC, IP, firmware or location name, as
    // LIKE finds it (ASCII letters in either case, % and _ as its wildcards); an empty keyword
    // keeps every row. A failed query counts 0 and lists nothing.
    int CountDevices(const std::u16string& keyword);
    int CountDevicesByState(int32_t state, const std::u16string& keyword);
    // rowCount and offset 0 list every matching row; lists hold columns 0 to 16 only.
    DeviceRecord* ListDevices(int32_t rowCount, int32_t offset, const std::u16string& keyword);
    DeviceRecord* ListDevicesByState(int32_t state, const std::u16string& keyword,
                                     int32_t rowCount = 0, int32_t offset = 0);
    // One page of what QueryDevices lists (rowCount rows from offset), and the count of all it
    // would list: what the device list shows, without reading the rows it does not show. Asked
    // again with nothing changed, they read no more than the page's rows; after a change, no
    // more than the rows changed (journal of device changes) and the page's.
    DeviceRecord* QueryDevicePage(const std::u16string& filter, int32_t state, int32_t offset,
                                  int32_t rowCount);
    int CountQueriedDevices(const std::u16string& filter, int32_t state);
    // The devices matching the keyword, of one state (0 offline, 1 online) or, for any other
    // value, in any state; their count goes to *count. Release the list with FreeDeviceList.
    DeviceRecord* QueryDevices(const std::u16string& filter, int* count, int32_t state);
    static void FreeDeviceList(DeviceRecord* first);

    // An empty MAC sets every row.
    int SetDeviceState(const char16_t* mac, int32_t state);
    int ResetAllStates();
    int DeleteDevice(int32_t id);

    // Why the last failed write of the calling thread failed, as SQLite said it.
    static const std::u16string& LastWriteFailure();
    // Its SQLite result code (8: the file or its folder is read-only).
    static int LastWriteFailureCode();

private:
    // A write: 0, or -1 with the failure kept; *rows, when given, is how many rows it changed.
    int Write(std::u16string_view sql, SqlValues values, int* rows = nullptr);
    int Count(std::u16string_view sql, SqlValues values);
    // Null with *failed set when the query failed; null alone when it found no row.
    DeviceRecord* List(std::u16string_view sql, SqlValues values, bool* failed = nullptr);
    int GetOne(std::u16string_view sql, SqlValues values, DeviceRecord* record, bool firstRowOnly);
    // The IDs of the rows QueryDevices would list for a keyword, in order; null on failure.
    // Kept while nothing changed, brought up to date from the journal of changes where it can.
    DeviceIdCache::Ids MatchingIds(const std::u16string& keyword, int32_t state);
    // Every match read again, and kept when stamped.
    DeviceIdCache::Ids ReadMatchingIds(const std::u16string& keyword, int32_t state,
                                       const std::optional<DataStamp>& stamp, int64_t newestChange);
    // The matches before, with the devices changed after Seq `after` up to `upTo` looked at
    // again; null when there were too many to look at or the store failed.
    DeviceIdCache::Ids ApplyChanges(const std::u16string& keyword, int32_t state,
                                    const std::vector<int32_t>& before, int64_t after,
                                    int64_t upTo);
    // The rows of these IDs, in ID order; a row gone meanwhile is left out.
    DeviceRecord* ListByIds(std::span<const int32_t> ids);

    CppSQLite3DB& m_db;
    DeviceIdCache m_matches;
};

}  // namespace tovan
