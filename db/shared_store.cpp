/*
 * Puts a PostgreSQL-backed store in front of a local copy so the desk keeps working while the
 * server is away. ServerReach holds the shared state: a nonzero m_awaySince means away, and each
 * change of state adds a turn that invalidates generations and data stamps. Read tries the server,
 * reconnects once and otherwise asks the copy. Change refuses while away. History rows go to the
 * copy while away and are sent back later. Trim probes the server, sends kept rows, refreshes the
 * copy of the device list and writes the desk's duty.
 */
#include "shared_store.h"

#include <ctime>
#include <type_traits>

#include "log.h"
#include "pg_connection.h"
#include "text.h"

namespace tovan {

namespace {

// Kept per thread so LastWriteFailure describes this thread's last change, not another thread's.
// Every Change clears it first.
thread_local bool refusedHere = false;  // the calling thread's last change was refused

int64_t Now() {
    return static_cast<int64_t>(std::time(nullptr));
}

}  // namespace

std::u16string ClockText(int64_t secondsSinceEpoch) {
    const std::time_t time = static_cast<std::time_t>(secondsSinceEpoch);
    std::tm local{};
    // localtime_r gives the desk's local time, and "HH:MM" plus its terminator fits in the 8
    // bytes.
    localtime_r(&time, &local);
    char text[8] = {};
    std::strftime(text, sizeof text, "%H:%M", &local);
    return FromUtf8(text);
}

void ServerReach::WentAway(const std::string& why) {
    int64_t answering = 0;
    // Only the move from answering (0) to away is counted and logged. A later WentAway while away
    // keeps the first time.
    if (m_awaySince.compare_exchange_strong(answering, Now())) {
        m_turns.fetch_add(1);
        LogError("%s: the server cannot be reached (%s); working from the copy.", "SharedStore",
                 why.c_str());
    }
}

void ServerReach::CameBack() {
    // Likewise, only the move from away back to answering is counted.
    if (m_awaySince.exchange(0) != 0) {
        m_turns.fetch_add(1);
        LogInfo("%s: the server answers again; working on it.", "SharedStore");
    }
}

SharedStore::SharedStore(std::unique_ptr<PgStore> server, Store& copyRows, ServerReach& reach,
                         SharedCopy* keeper, const PgListener* listener, std::string url)
    : m_server(std::move(server)),
      m_copy(copyRows),
      m_reach(reach),
      m_keeper(keeper),
      m_listener(listener),
      m_url(std::move(url)) {}

// True only when the last call lost the connection and Reach cannot make it again. Only then does
// the desk switch to its copy.
bool SharedStore::Lost() {
    if (!m_server->LostServer()) {
        return false;
    }
    // A connection the server dropped (a restart, an administrator) is made again at once:
    // only a server that cannot be had now sends the desk to its copy.
    if (m_server->Reach(m_url) == 0) {
        return false;
    }
    m_reach.WentAway("the connection was lost");
    return true;
}

template <class Result>
Result SharedStore::Read(const std::function<Result(Store&)>& read) {
    // A read is asked again once on a connection made again.
    for (int attempt = 0; attempt < 2 && !m_reach.Away(); ++attempt) {
        Result result = read(*m_server);
        if (!m_server->LostServer()) {
            return result;
        }
        if constexpr (std::is_same_v<Result, DeviceRecord*>) {
            // A device list read on a lost connection is discarded, so it is freed before the next
            // attempt.
            FreeDeviceList(result);
        }
        if (Lost()) {
            break;
        }
    }
    return read(m_copy);
}

int SharedStore::Refuse() {
    refusedHere = true;
    return -1;
}

int SharedStore::Change(const std::function<int(Store&)>& change) {
    // Cleared first, so a refusal from an earlier change on this thread is not reported for this
    // one.
    refusedHere = false;
    if (m_reach.Away()) {
        return Refuse();
    }
    const int result = change(*m_server);
    // A failed change on a connection that cannot be made again is reported as refused. It is
    // neither retried nor kept, unlike history rows.
    return result != 0 && Lost() ? Refuse() : result;
}

int SharedStore::Create(const std::u16string& location, std::string* reason) {
    return m_server->Create(location, reason);
}

int SharedStore::Open(const std::u16string& location, int waitMs, StoreOpenFailure* failure) {
    StoreOpenFailure found;
    if (m_server->Open(location, waitMs, &found) == 0) {
        return 0;
    }
    const std::string why = ToUtf8(found.message);
    const std::string server = RedactedConnectionUrl(m_url);
    // A server that is away at start still opens when the copy holds this server's list, and the
    // desk then starts away. Any other fault, or having no such copy, fails the open.
    if (m_keeper != nullptr && found.fault == StoreFault::kServerAway &&
        m_keeper->CopiedFrom(server)) {
        m_reach.WentAway(why);
        return 0;
    }
    if (failure != nullptr) {
        *failure = found;
    }
    return -1;
}

void SharedStore::Close() {
    // A desk that closes is off duty at once: no call is passed on to it meanwhile.
    if (m_onDuty.load() >= 0 && !m_reach.Away() && m_server->IsOpen()) {
        m_server->WriteDeskDuty(false);
    }
    m_server->Close();
    if (m_keeper != nullptr) {
        m_keeper->Close();
    }
}

bool SharedStore::IsOpen() const {
    // The desk counts as open while away, because the copy stands in.
    return m_server->IsOpen() || m_reach.Away();
}

std::u16string SharedStore::Location() const {
    return m_server->Location();
}

std::unique_ptr<Store> SharedStore::OpenAnother(int waitMs) const {
    if (m_reach.Away()) {
        return m_copy.OpenAnother(waitMs);
    }
    return m_server->OpenAnother(waitMs);
}

SchemaCheck SharedStore::UpgradeLayout(int* found) {
    // While away the layout cannot be checked, so it reports kFailed.
    return m_reach.Away() ? SchemaCheck::kFailed : m_server->UpgradeLayout(found);
}

bool SharedStore::LayoutBehind() {
    return !m_reach.Away() && m_server->LayoutBehind();
}

int SharedStore::LayoutVersion() const {
    return m_server->LayoutVersion();
}

void SharedStore::MakeReadOnly() {
    m_server->MakeReadOnly();
}

bool SharedStore::MadeReadOnly() const {
    return m_server->MadeReadOnly();
}

bool SharedStore::FinishStart(const std::function<void()>& upgrade) {
    // While away, the upgrade is recorded as owed and CatchUp runs it later. The flag is guarded
    // by m_copyLock, the same lock Trim holds.
    if (m_reach.Away()) {
        std::lock_guard guard(m_copyLock);
        m_upgradeOwed = true;
        return false;
    }
    return m_server->FinishStart(upgrade);
}

bool SharedStore::CatchUp(const std::function<void()>& upgrade) {
    {
        std::lock_guard guard(m_copyLock);
        if (!m_upgradeOwed || m_reach.Away()) {
            return false;
        }
        // The flag is cleared under the lock and the upgrade runs outside it, so only one caller
        // runs an owed upgrade.
        m_upgradeOwed = false;
    }
    upgrade();
    return true;
}

uint64_t SharedStore::CatchUpGeneration() const {
    return m_reach.Turns();
}

uint64_t SharedStore::DevicesGeneration() const {
    // Adding turns changes the generation each time the desk goes away or comes back.
    return m_server->DevicesGeneration() + m_reach.Turns();
}

DeviceRecord* SharedStore::QueryShownDevices(int limit) {
    return Read<DeviceRecord*>([limit](Store& store) { return store.QueryShownDevices(limit); });
}

int SharedStore::ReadDataStamp(std::optional<DataStamp>* stamp, std::u16string* failure) {
    // Stamps from the server and the copy never compare equal.
    const auto turns = static_cast<int64_t>(m_reach.Turns());
    if (!m_reach.Away()) {
        const int result = m_server->ReadDataStamp(stamp, failure);
        // If the connection is still there, or was made again, the server's result is returned as
        // it is, failures included.
        if (!Lost()) {
            if (result == 0 && *stamp) {
                (*stamp)->opening += 2 * turns;
            }
            return result;
        }
    }
    const int result = m_copy.ReadDataStamp(stamp, failure);
    if (result == 0 && *stamp) {
        (*stamp)->opening = -1 - 2 * static_cast<int64_t>(m_reach.Turns());
    }
    return result;
}

int SharedStore::AddDevice(const DeviceRecord* record, bool useDefaultRelays) {
    return Change([&](Store& store) { return store.AddDevice(record, useDefaultRelays); });
}

int SharedStore::GetDeviceById(int32_t id, DeviceRecord* record) {
    return Read<int>([&](Store& store) { return store.GetDeviceById(id, record); });
}

int SharedStore::GetDeviceByIp(const char16_t* ip, DeviceRecord* record) {
    return Read<int>([&](Store& store) { return store.GetDeviceByIp(ip, record); });
}

int SharedStore::GetDeviceByMac(const char16_t* mac, DeviceRecord* record) {
    return Read<int>([&](Store& store) { return store.GetDeviceByMac(mac, record); });
}

int SharedStore::UpdateDevice(const DeviceRecord* record) {
    return Change([&](Store& store) { return store.UpdateDevice(record); });
}

int SharedStore::UpdateDeviceColumns(const DeviceRecord& before, const DeviceRecord& after,
                                     uint32_t columns) {
    return Change([&](Store& store) { return store.UpdateDeviceColumns(before, after, columns); });
}

int SharedStore::UpdateDeviceByMac(const DeviceRecord* record, int32_t mode) {
    return Change([&](Store& store) { return store.UpdateDeviceByMac(record, mode); });
}

int SharedStore::MacExists(const char16_t* mac) {
    return Read<int>([&](Store& store) { return store.MacExists(mac); });
}

int SharedStore::FindScannedDevice(const char16_t* mac, DeviceRecord* stored) {
    return Read<int>([&](Store& store) { return store.FindScannedDevice(mac, stored); });
}

int SharedStore::SetDeviceState(const char16_t* mac, int32_t state) {
    return Change([&](Store& store) { return store.SetDeviceState(mac, state); });
}

int SharedStore::ResetAllStates() {
    return Change([](Store& store) { return store.ResetAllStates(); });
}

int SharedStore::DeleteDevice(int32_t id) {
    return Change([id](Store& store) { return store.DeleteDevice(id); });
}

DeviceRecord* SharedStore::QueryDevicePage(const std::u16string& filter, int32_t state,
                                           int32_t offset, int32_t rowCount) {
    return Read<DeviceRecord*>(
        [&](Store& store) { return store.QueryDevicePage(filter, state, offset, rowCount); });
}

int SharedStore::CountQueriedDevices(const std::u16string& filter, int32_t state) {
    return Read<int>([&](Store& store) { return store.CountQueriedDevices(filter, state); });
}

int SharedStore::ReadAllDevices(std::vector<DeviceRecord>* devices, std::u16string* failure) {
    return Read<int>([&](Store& store) {
        // Cleared inside the lambda, so a second attempt, or the copy, does not append to a
        // partial list.
        devices->clear();
        return store.ReadAllDevices(devices, failure);
    });
}

DeviceRecord* SharedStore::QueryDevices(const std::u16string& filter, int* count, int32_t state) {
    return Read<DeviceRecord*>(
        [&](Store& store) { return store.QueryDevices(filter, count, state); });
}

std::u16string SharedStore::LastWriteFailure() const {
    if (!refusedHere) {
        return m_server->LastWriteFailure();
    }
    const int64_t since = m_reach.AwaySince();
    // The time the desk went away is added as local "HH:MM" when it is known.
    return u"The shared device list on " + m_server->Location() + u" cannot be reached" +
           (since != 0 ? u" since " + ClockText(since) : std::u16string()) +
           u"; the change was not made. Make it again once the server is back.";
}

StoreFault SharedStore::LastWriteFault() const {
    return refusedHere ? StoreFault::kServerAway : m_server->LastWriteFault();
}

int SharedStore::BeginScan() {
    return Change([](Store& store) { return store.BeginScan(); });
}

int SharedStore::EndScan() {
    return Change([](Store& store) { return store.EndScan(); });
}

int SharedStore::BeginBatch() {
    return Change([](Store& store) { return store.BeginBatch(); });
}

int SharedStore::CommitBatch(std::u16string* failure) {
    const int result = Change([failure](Store& store) { return store.CommitBatch(failure); });
    // On a refusal, the failure text is replaced with the away message from LastWriteFailure.
    if (result != 0 && refusedHere && failure != nullptr) {
        *failure = LastWriteFailure();
    }
    return result;
}

int SharedStore::AddCallLog(const CallLogRow& row, std::u16string* failure) {
    if (!m_reach.Away()) {
        const int id = m_server->AddCallLog(row, failure);
        // A negative id on a live connection is the server's own refusal and is returned. Only a
        // lost connection sends the row to the copy.
        if (id >= 0 || !m_server->LostServer()) {
            return id;
        }
        // Sent again with the rows kept while away; its key keeps it one row if it arrived.
        Lost();
    }
    // Kept until the server is back, under a key of its own when the call had none.
    CallLogRow kept = row;
    if (kept.callId.empty()) {
        // The kept row gets a key of its own so it can be matched when it is sent again. The
        // "kept-" prefix marks it as made while away.
        kept.callId = u"kept-" + NewRowKey();
    }
    // Flags the copy so the next Trim reads it for rows to send.
    m_reach.NoteKept();
    return m_copy.AddCallLog(kept, failure);
}

int SharedStore::AddDoorLog(const DoorLogRow& row, std::u16string* failure) {
    if (!m_reach.Away()) {
        const int id = m_server->AddDoorLog(row, failure);
        if (id >= 0 || !m_server->LostServer()) {
            return id;
        }
        Lost();
    }
    DoorLogRow kept = row;
    // A door row without a key gets a new one, like a call row.
    if (kept.key.empty()) {
        kept.key = NewRowKey();
    }
    m_reach.NoteKept();
    return m_copy.AddDoorLog(kept, failure);
}

int SharedStore::RecountCallLog(const CallLogRow& row, std::u16string* failure) {
    if (!m_reach.Away()) {
        const int result = m_server->RecountCallLog(row, failure);
        // A failure on a connection that is still there is returned as it is. Only a connection
        // that cannot be made again moves the recount to the copy.
        if (result == 0 || !Lost()) {
            return result;
        }
    }
    return m_copy.RecountCallLog(row, failure);
}

std::vector<CallLogRow> SharedStore::QueryCallLog(const HistoryFilter& filter, int offset,
                                                  int limit) {
    return Read<std::vector<CallLogRow>>(
        [&](Store& store) { return store.QueryCallLog(filter, offset, limit); });
}

std::vector<DoorLogRow> SharedStore::QueryDoorLog(const HistoryFilter& filter, int offset,
                                                  int limit) {
    return Read<std::vector<DoorLogRow>>(
        [&](Store& store) { return store.QueryDoorLog(filter, offset, limit); });
}

int SharedStore::CountCallLog(const HistoryFilter& filter) {
    return Read<int>([&](Store& store) { return store.CountCallLog(filter); });
}

int SharedStore::CountDoorLog(const HistoryFilter& filter) {
    return Read<int>([&](Store& store) { return store.CountDoorLog(filter); });
}

std::vector<HistoryDevice> SharedStore::ListHistoryDevices() {
    return Read<std::vector<HistoryDevice>>(
        [](Store& store) { return store.ListHistoryDevices(); });
}

std::string SharedStore::ReadCallPicture(const CallLogRow& row, bool answer) {
    return Read<std::string>([&](Store& store) { return store.ReadCallPicture(row, answer); });
}

int SharedStore::CountUnseenMissedCalls() {
    return Read<int>([](Store& store) { return store.CountUnseenMissedCalls(); });
}

int SharedStore::MarkCallsSeen() {
    return Read<int>([](Store& store) { return store.MarkCallsSeen(); });
}

int SharedStore::PruneHistory(int64_t now, int maxAgeDays, int64_t maxBytes,
                              const std::function<void(const std::u16string&)>& removePicture) {
    // The site's history is pruned while the server answers; kept rows wait to be sent.
    if (m_reach.Away()) {
        return 0;
    }
    return m_server->PruneHistory(now, maxAgeDays, maxBytes, removePicture);
}

std::u16string SharedStore::SeenAddress(const std::u16string& mac) {
    return Read<std::u16string>([&](Store& store) { return store.SeenAddress(mac); });
}

int SharedStore::SetSeenAddress(const std::u16string& mac, const std::u16string& ip) {
    return Read<int>([&](Store& store) { return store.SetSeenAddress(mac, ip); });
}

int SharedStore::SendKeptRows() {
    // The copy is read only when a row was kept: not every tick.
    if (!m_reach.TakeKept()) {
        return 0;
    }
    for (const CallLogRow& call : m_keeper->KeptCalls()) {
        std::u16string why;
        // Rows are sent in order, and the first failure stops the loop. The flag is set again so a
        // later tick retries, and rows already sent have been forgotten from the copy.
        if (m_server->AddCallLog(call, &why) < 0) {
            LogError("%s: a kept call row cannot be sent yet: %s", "SharedStore",
                     ToUtf8(why).c_str());
            m_reach.NoteKept();
            return -1;
        }
        m_keeper->ForgetCall(call.id);
    }
    for (const DoorLogRow& door : m_keeper->KeptDoors()) {
        std::u16string why;
        if (m_server->AddDoorLog(door, &why) < 0) {
            LogError("%s: a kept door row cannot be sent yet: %s", "SharedStore",
                     ToUtf8(why).c_str());
            m_reach.NoteKept();
            return -1;
        }
        m_keeper->ForgetDoor(door.id);
    }
    return 0;
}

void SharedStore::KeepCopy(bool now) {
    std::optional<DataStamp> stamp;
    std::u16string why;
    // The server's stamp shows whether the list moved. A failed read leaves the copy as it is.
    if (m_server->ReadDataStamp(&stamp, &why) != 0 || !stamp) {
        return;
    }
    // Copies only when the stamp differs from the last copy's. Unless now is set, it also waits
    // until kCopyPauseSeconds have passed since the last copy.
    if (m_copied == stamp || (!now && Now() - m_copiedAt < kCopyPauseSeconds)) {
        return;
    }
    std::vector<DeviceRecord> devices;
    if (m_server->ReadAllDevices(&devices, &why) != 0) {
        return;
    }
    // The copy is marked with the server's URL with its password removed, the same form Open
    // checks with CopiedFrom.
    if (m_keeper->ReplaceDevices(devices, RedactedConnectionUrl(m_url), &why) != 0) {
        LogError("%s: the copy of the device list cannot be kept: %s", "SharedStore",
                 ToUtf8(why).c_str());
        return;
    }
    m_copied = stamp;
    m_copiedAt = Now();
}

void SharedStore::Trim() {
    if (m_keeper == nullptr) {
        return;
    }
    std::lock_guard guard(m_copyLock);
    // With no listener, the server counts as heard.
    const bool listening = m_listener == nullptr || m_listener->Listening();
    if (m_reach.Away()) {
        // The listener tries again with growing pauses; the store follows once it was heard.
        if (!listening || m_server->Reach(m_url) != 0 || SendKeptRows() != 0) {
            return;
        }
        m_reach.CameBack();
        KeepCopy(true);
        return;
    }
    if (listening) {
        m_quietTicks = 0;
    } else if (++m_quietTicks >= kQuietTicks) {
        // Nothing asked the server lately; whether it is there shows at once in the main window.
        m_quietTicks = 0;
        if (m_server->Reach(m_url) != 0) {
            m_reach.WentAway("no answer");
            return;
        }
    }
    // The copy of the list is refreshed only once no kept rows are left to send.
    if (SendKeptRows() == 0) {
        KeepCopy(false);
    }
    SayDuty(std::time(nullptr));
    m_server->Trim();
}

void SharedStore::SayDuty(int64_t now) {
    const int onDuty = m_onDuty.load();
    // Writes only when duty was noted and it was never written before, has changed, or was last
    // written kDutyRefreshSeconds or more ago.
    if (onDuty < 0 || (m_dutySaidAt != 0 && (onDuty != 0) == m_dutySaid &&
                       now - m_dutySaidAt < kDutyRefreshSeconds)) {
        return;
    }
    // Remembered only when the write succeeds, so a failed write is tried again on the next tick.
    if (m_server->WriteDeskDuty(onDuty != 0) == 0) {
        m_dutySaid = onDuty != 0;
        m_dutySaidAt = now;
    }
}

void SharedStore::NoteDeskDuty(bool onDuty) {
    m_onDuty = onDuty ? 1 : 0;
}

int SharedStore::ReadDesksOnDuty(std::vector<std::u16string>* desks) {
    desks->clear();
    return OnServer([&](PgStore& server) { return server.ReadDesksOnDuty(desks); });
}

int SharedStore::AddHandOver(const HandOverNote& note) {
    return OnServer([&](PgStore& server) { return server.AddHandOver(note); });
}

int SharedStore::FindHandOver(const std::u16string& deviceIp, HandOverNote* note) {
    return OnServer([&](PgStore& server) { return server.FindHandOver(deviceIp, note); });
}

int SharedStore::OnServer(const std::function<int(PgStore&)>& work) {
    // These calls work only on the server: while away they give -1 without trying. A negative
    // result checks whether the connection was lost, and the desk goes away if it cannot be made
    // again.
    if (m_reach.Away()) {
        return -1;
    }
    const int result = work(*m_server);
    if (result < 0) {
        Lost();
    }
    return result;
}

}  // namespace tovan
