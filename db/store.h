// What the console asks of its store: the devices, their pages, counts and keyword search; scan
// batches; the call and door history with the callers' pictures; the addresses the operator saw
// devices at. It names no storage engine: the windows, the controller and call control see only
// this, and how the data is kept is the backend's own (sqlite_store.h, the only one yet).
// Results follow the console's convention: 0 for success, -1 for failure, the cause then in
// LastWriteFailure for writes. Listings are released with FreeDeviceList.
// Threads: the program's store serves every thread; the windows' store the window thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data_stamp.h"
#include "device_record.h"
#include "history_rows.h"

namespace tovan {

// Why the store could not be opened or written, as far as the operator can act on it.
enum class StoreFault {
    kNone,
    kDamaged,     // not a database, or a damaged one
    kHeld,        // another program holds it locked
    kReadOnly,    // the file or its folder cannot be written
    kServerAway,  // a shared store's server cannot be reached: the desk works from its copy
    kOther,
};

struct StoreOpenFailure {
    StoreFault fault = StoreFault::kNone;
    std::u16string message;  // the store's own words
};

// What a layout upgrade found.
enum class SchemaCheck {
    kCurrent,   // already at the version this console writes
    kUpgraded,  // brought up to it now
    kNewer,     // written by a newer console: left as it is
    kFailed,    // a step could not be finished (logged); it is tried again at the next start
    kBehind,    // older, and this login may not bring it up: the owner of a shared store does
};

// The history's upkeep settings ([HISTORY] MaxAgeDays and MaxMegabytes) go no further.
inline constexpr int kMostHistoryDays = 36500;
inline constexpr int kMostHistoryMegabytes = 1 << 20;

// How long the start waits for a store another program holds before it goes on without.
inline constexpr int kStoreStartWaitMs = 1500;

class Store {
public:
    virtual ~Store() = default;

    // --- Opening and layout ---
    // Makes an empty store at the location where none is yet: 0, or -1 with *reason.
    virtual int Create(const std::u16string& location, std::string* reason) = 0;
    // A store another program holds is not waited for longer than waitMs: it opens all the same
    // and its reads wait or fail until it is free. 0, or -1 with *failure.
    virtual int Open(const std::u16string& location, int waitMs, StoreOpenFailure* failure) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    virtual std::u16string Location() const = 0;
    // Another opening of the same store, for a thread of its own; null when it cannot be had.
    virtual std::unique_ptr<Store> OpenAnother(int waitMs) const = 0;
    // Brings the layout up to this console's, step by step; *found is the version it had.
    virtual SchemaCheck UpgradeLayout(int* found) = 0;
    // The layout is older than this console's: an upgrade the start could not make waits.
    virtual bool LayoutBehind() = 0;
    // The layout version this console writes.
    virtual int LayoutVersion() const = 0;
    // From now on it is only read (a newer console's layout).
    virtual void MakeReadOnly() = 0;
    virtual bool MadeReadOnly() const = 0;
    // The start goes on past a store another program holds: upgrade runs now when the store is
    // free (true), else once CatchUp finds it free.
    virtual bool FinishStart(const std::function<void()>& upgrade) = 0;
    // True when the start's left work was done now.
    virtual bool CatchUp(const std::function<void()>& upgrade) = 0;
    // The start could not even read it; and a number that moves each time it caught up.
    virtual bool StartUnreadable() const = 0;
    virtual uint64_t CatchUpGeneration() const = 0;
    // A number that moves whenever a window showing devices should read them again: the store
    // caught up after a held start or, for a shared store, a desk changed them.
    virtual uint64_t DevicesGeneration() const = 0;
    // Where the data stands now (none while a batch is open): 0, or -1 with *failure.
    virtual int ReadDataStamp(std::optional<DataStamp>* stamp, std::u16string* failure) = 0;

    // --- Devices ---
    // With useDefaultRelays the relays are "RelayA" to "RelayD", all enabled.
    virtual int AddDevice(const DeviceRecord* record, bool useDefaultRelays) = 0;
    // Fill the record; 0 also when nothing matched (the record is left as it was).
    virtual int GetDeviceById(int32_t id, DeviceRecord* record) = 0;
    virtual int GetDeviceByIp(const char16_t* ip, DeviceRecord* record) = 0;
    virtual int GetDeviceByMac(const char16_t* mac, DeviceRecord* record) = 0;
    virtual int UpdateDevice(const DeviceRecord* record) = 0;
    // An edit: the columns (bits by stored position, device_columns.h) take after's values,
    // only while each still holds before's, so a change another desk made meanwhile is never
    // overwritten unseen. 0 when written, 1 when the device changed or went meanwhile (nothing
    // written: read it again), -1 on failure.
    virtual int UpdateDeviceColumns(const DeviceRecord& before, const DeviceRecord& after,
                                    uint32_t columns) = 0;
    // Mode 1: what a scan tells (type, model, IP, firmware); else every column but the state,
    // relays and ID.
    virtual int UpdateDeviceByMac(const DeviceRecord* record, int32_t mode) = 0;
    // 1 when a device has this MAC, 0 when none has, -1 when the store could not be asked.
    virtual int MacExists(const char16_t* mac) = 0;
    // As MacExists, filling what a scan compares of the device (ID, MAC, IP, type, model,
    // firmware, extension) into *stored when there is one. A shared store answers it during a scan
    // from what it read as the scan began and wrote since: no round trip per answer.
    virtual int FindScannedDevice(const char16_t* mac, DeviceRecord* stored);
    // An empty MAC sets every device.
    virtual int SetDeviceState(const char16_t* mac, int32_t state) = 0;
    virtual int ResetAllStates() = 0;
    virtual int DeleteDevice(int32_t id) = 0;
    // The device list: one page of the devices matching a keyword (any part of MAC, IP, firmware
    // or name) in a state (0 offline, 1 online, else any), and the count of all of them.
    virtual DeviceRecord* QueryDevicePage(const std::u16string& filter, int32_t state,
                                          int32_t offset, int32_t rowCount) = 0;
    virtual int CountQueriedDevices(const std::u16string& filter, int32_t state) = 0;
    // Every device with every column, in ID order: 0, or -1 with *failure.
    virtual int ReadAllDevices(std::vector<DeviceRecord>* devices, std::u16string* failure) = 0;
    // The devices the tiles show (ShowView set), by ID, at most limit of them.
    virtual DeviceRecord* QueryShownDevices(int limit) = 0;
    // Every match at once; their count goes to *count.
    virtual DeviceRecord* QueryDevices(const std::u16string& filter, int* count, int32_t state) = 0;
    static void FreeDeviceList(DeviceRecord* first);
    // Why the calling thread's last failed write failed, in the store's words and as a fault.
    virtual std::u16string LastWriteFailure() const = 0;
    virtual StoreFault LastWriteFault() const = 0;

    // --- Scans ---
    // A scan begins: the devices that do not answer it are to show offline. A desk's own file
    // marks every device offline now and each answer online again. A shared store keeps the
    // site's states, which other desks show, and marks offline at EndScan what did not answer.
    virtual int BeginScan() = 0;
    // The scan's answers are in.
    virtual int EndScan() = 0;
    // The devices' online states are the site's, kept across a desk's start (a shared store).
    virtual bool KeepsSiteStates() const = 0;

    // --- Batches: many writes (a site answering a scan) kept together ---
    // 0 when a batch began; -1 when each write then stands on its own.
    virtual int BeginBatch() = 0;
    // Keeps the batch's writes: 0, or -1 with *failure when they are lost (rolled back).
    virtual int CommitBatch(std::u16string* failure) = 0;
    // What single writes left for later is finished: after each round of the worker.
    virtual void Settle() = 0;
    // Bounded bookkeeping kept within its bounds: once a tick.
    virtual void Trim() = 0;

    // --- History ---
    // The new row's id, or -1 (described in failure when given, else logged).
    virtual int AddCallLog(const CallLogRow& row, std::u16string* failure) = 0;
    virtual int AddDoorLog(const DoorLogRow& row, std::u16string* failure) = 0;
    // Sets the attempts of the call row that began at row's start from row's address with row's
    // result and reason.
    virtual int RecountCallLog(const CallLogRow& row, std::u16string* failure) = 0;
    // Rows newest first, from offset, at most limit; empty on failure (logged).
    virtual std::vector<CallLogRow> QueryCallLog(const HistoryFilter& filter, int offset,
                                                 int limit) = 0;
    virtual std::vector<DoorLogRow> QueryDoorLog(const HistoryFilter& filter, int offset,
                                                 int limit) = 0;
    // -1 on failure.
    virtual int CountCallLog(const HistoryFilter& filter) = 0;
    virtual int CountDoorLog(const HistoryFilter& filter) = 0;
    virtual std::vector<HistoryDevice> ListHistoryDevices() = 0;
    // A call's picture as it was taken (a JPEG): the ringing one, or with answer the answer's.
    // Empty when the call has none or it cannot be had.
    virtual std::string ReadCallPicture(const CallLogRow& row, bool answer) = 0;
    virtual int CountUnseenMissedCalls() = 0;
    virtual int MarkCallsSeen() = 0;
    // Rows older than maxAgeDays, then the oldest calls until their pictures take at most
    // maxBytes; removePicture gets each removed row's pictures. The rows removed, or -1.
    // A shared store keeps to the site's settings, measured by the server's clock, one desk at
    // a time: the desk's own now is not used, and its values only seed settings the site lacks.
    virtual int PruneHistory(int64_t now, int maxAgeDays, int64_t maxBytes,
                             const std::function<void(const std::u16string&)>& removePicture) = 0;

    // --- Where the operator last saw each device (a door's password goes only there) ---
    // Empty when none is kept or it cannot be read.
    virtual std::u16string SeenAddress(const std::u16string& mac) = 0;
    virtual int SetSeenAddress(const std::u16string& mac, const std::u16string& ip) = 0;

    // --- Desks that share a store: who is on duty, and calls passed on between them ---
    // A desk of its own has no one to tell: these do nothing, and find no one.
    // Whether this desk is on duty: cheap, any thread; the store tells the others in its time.
    virtual void NoteDeskDuty(bool /*onDuty*/) {}
    // The other desks on duty, by name: 0, or -1 when they cannot be read.
    virtual int ReadDesksOnDuty(std::vector<std::u16string>* desks) {
        desks->clear();
        return 0;
    }
    // Tells note.toDesk that this desk passes it a call: 0, or -1.
    virtual int AddHandOver(const HandOverNote& /*note*/) { return -1; }
    // Takes the newest call passed on to this desk from the device at that address within the
    // last minute: 1 with *note, 0 for none, -1 when it cannot be read.
    virtual int FindHandOver(const std::u16string& /*deviceIp*/, HandOverNote* /*note*/) {
        return 0;
    }
};

// The bytes of a picture the desk keeps under its data folder; empty when it cannot be read.
std::string ReadKeptPicture(const std::u16string& relative);

// The program's store, opened at start.
Store& ProgramStore();
// The windows' view of it: only reads, never waits long for a lock, follows the program's store
// when that is opened again. Threads: the window thread only (the start may make it first).
Store& WindowStore();

}  // namespace tovan
