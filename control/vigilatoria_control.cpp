#include "vigilatoria_control.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <stdexcept>
#include <thread>
#include <utility>

#include "data_paths.h"
#include "device_directory.h"
#include "helpers.h"
#include "history_backlog.h"
#include "ini_file.h"
#include "local_address_setting.h"
#include "log.h"
#include "log_channel.h"
#include "log_file.h"
#include "message_box.h"
#include "msg_handle.h"
#include "process.h"
#include "server_socket.h"
#include "store.h"
#include "store_choice.h"
#include "text.h"

namespace tovan {

std::u16string DataFolderHint(const std::string& folder, const std::string& reason) {
    return u"The data folder " + FromUtf8(folder) + u" is not writable (" + FromUtf8(reason) +
           u"): make it yours, or set XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_STATE_HOME to "
           u"folders you may write to.";
}

std::u16string DatabaseFailureHint(StoreFault fault, const std::u16string& path) {
    if (fault == StoreFault::kDamaged) {
        return path + u" is damaged: restore it from a copy, or move it away to start empty.";
    }
    if (fault == StoreFault::kHeld) {
        return u"Another program holds the database " + path +
               u" locked: close it (a database browser, a backup) and start the console again.";
    }
    return u"The database " + path +
           u" cannot be opened: check that its folder exists and that you may write to it.";
}

namespace {

int HistorySetting(const char* key, int fallback, int most) {
    return ReadIniNumber(GetDataPathUtf8(u"config/System/system.ini"), "HISTORY", key, fallback, 1,
                         most);
}

}  // namespace

void PruneCallHistory() {
    // [HISTORY] MaxAgeDays and MaxMegabytes in system.ini; 90 days and 1 GiB unless set.
    const int days = HistorySetting("MaxAgeDays", 90, kMostHistoryDays);
    const int megabytes = HistorySetting("MaxMegabytes", 1024, kMostHistoryMegabytes);
    ProgramStore().PruneHistory(
        static_cast<int64_t>(std::time(nullptr)), days, static_cast<int64_t>(megabytes) << 20,
        [](const std::u16string& picture) { std::remove(GetDataPathUtf8(picture).c_str()); });
}

CVigilatoriaControl* CVigilatoriaControl::GetInstance() {
    // Kept for the life of the process: threads may still reach it while the program ends.
    static CVigilatoriaControl* const instance = new CVigilatoriaControl();
    return instance;
}

CVigilatoriaControl::CVigilatoriaControl()
    : m_datagramHandler(
          [this](const uint8_t* data, int32_t length) { return OnSocketMsg(data, length); }) {}

CVigilatoriaControl::~CVigilatoriaControl() {
    StopThreads();
    std::lock_guard guard(m_lock);
    // Unlink iteratively: a long queue must not recurse through the node destructors.
    while (m_head) {
        m_head = std::move(m_head->pNext);
    }
    m_tail = nullptr;
}

void CVigilatoriaControl::StartDeviceSocket() {
    // Bound before the stored states are reset: a second copy of the program must fail here,
    // before it could turn the first copy's devices offline.
    CServerSocket* socket = CServerSocket::GetInstance();
    CServerSocket::OpenFailure failure{};
    if (socket->Open(kConsolePort, &failure) != 0) {
        ShowMessageBox(failure == CServerSocket::OpenFailure::kNoSocket
                           ? u"Creating UDP failed.\nThe system gave no network socket; the log "
                             u"says why."
                           : u"UDP initialization failed.\nUDP port 8502 is in use: is the "
                             u"console already running?",
                       u"ERROR", kMbIconError);
        EndProcess(kExitStartFailure);
    }
    // Every device offline before the first answer is handled: the worker's first step, retried
    // there while another program holds the store.
    m_statesResetPending = true;
    // Received datagrams wait in the queue until the worker starts.
    socket->StartReceiving([this](const void* data, int32_t length, int32_t msgId) {
        return PostMsg(data, length, msgId);
    });
}

namespace {

// The start's writes to the store: its layout brought up to this console's, and the device
// directory read with it. A file a newer console wrote is only read: writing it in this
// console's layout could damage what the newer one keeps there.
void UpgradeStore() {
    Store& store = ProgramStore();
    int found = 0;
    const SchemaCheck layout = store.UpgradeLayout(&found);
    if (layout == SchemaCheck::kNewer) {
        store.MakeReadOnly();
        const std::u16string text =
            u"The device database " + store.Location() +
            u" was written by a newer version of Merlix Tovan (layout " +
            FromUtf8(std::to_string(found)) + u"; this version knows " +
            FromUtf8(std::to_string(store.LayoutVersion())) +
            u").\nIt is opened read-only: devices, calls and door openings are not saved.";
        std::thread([text] {
            ShowMessageBox(text, u"Merlix Tovan", kMbOk | kMbIconWarning);
        }).detach();
    }
    // On a site's shared store: a layout only its owner may bring up, a login not this desk's.
    if (const std::u16string word = JoinSharedSite(layout, found); !word.empty()) {
        std::thread([word] {
            ShowMessageBox(word, u"Merlix Tovan", kMbOk | kMbIconWarning);
        }).detach();
    }
    // Callers are known from the first call on.
    DeviceDirectory::Program().Refresh(store);
}

}  // namespace

namespace {

// [DATABASE] Url: the device list and history the site's desks share, on a PostgreSQL server.
// False when none is set. A setting that cannot be used, or a server that cannot be had, ends
// the start with one message naming the server and the cause; the password, which libpq takes
// from the password file, is never shown.
bool OpenSharedStore() {
    const std::string settings = GetDataPathUtf8(u"config/System/system.ini");
    const std::string url = ReadIniValue(settings, "DATABASE", "Url").value_or("");
    if (url.empty()) {
        return false;
    }
    const std::u16string shown = FromUtf8(RedactedStoreUrl(url));
    const std::string desk = DeskName(settings);
    std::u16string why;
    StoreOpenFailure failure;
    if (UseSharedStore(url, desk, GetDataPath(u"DB/SharedCopy.db"), &why) != 0) {
        why = u"The setting [DATABASE] Url=" + shown + u" cannot be used: " + why;
    } else if (ProgramStore().Open(FromUtf8(url), kStoreStartWaitMs, &failure) != 0) {
        why = u"The shared device list on " + shown + u" cannot be opened:\n" + failure.message;
        if (failure.fault == StoreFault::kServerAway) {
            why +=
                u"\nThis desk has no copy of the list to work from meanwhile: it keeps one "
                u"from its first start with the server.";
        }
    } else {
        LogInfo("%s: the shared device list on %s, as desk %s%s.", "CVigilatoriaControl::Start",
                ToUtf8(shown).c_str(), desk.c_str(),
                SharedStoreNotice().empty() ? "" : "; the server is away, the desk's copy serves");
        // The windows' own connection is made now, not on the window thread at first use.
        WindowStore();
        return true;
    }
    LogError("%s: %s", "CVigilatoriaControl::Start", ToUtf8(why).c_str());
    ShowMessageBox(why, u"Merlix Tovan", kMbOk | kMbIconError);
    EndProcess(kExitStartFailure);
    return false;
}

}  // namespace

void CVigilatoriaControl::Start(const CallsStarter& startCalls) {
    // The log channel first, so every later step can report; it ends the process without a port.
    CCommControl::GetInstance()->Channel().Open();
    // An installed program keeps each user's files in their own folders, made at first start.
    const DataLayout& layout = ProgramDataLayout();
    std::string unwritableFolder;
    std::string folderReason;
    MakeDataFolders(layout, &unwritableFolder, &folderReason);
    // The same lines on disk, so a site keeps a trace without a viewer running.
    const std::string logPath = GetDataPathUtf8(u"log/tovan.log");
    const bool logged = LogFile::Program().Open(logPath) == 0;
    LogInfo("Enter %s", "CVigilatoriaControl::Start");
    if (!logged) {
        LogWarn("%s: the log file %s cannot be written; the log goes to the viewer only.",
                "CVigilatoriaControl::Start", logPath.c_str());
    }
    LogInfo("%s: program %s, data %s (%s).", "CVigilatoriaControl::Start",
            layout.programDir.c_str(), layout.perUser ? layout.dataDir.c_str() : "beside it",
            layout.perUser ? "per user" : "portable");

    // The device database; without it the console cannot work. A site's desks may share one on
    // a server; otherwise a user's first start makes an empty file.
    if (OpenSharedStore()) {
        // The shared store is open.
    } else {
        const std::u16string databasePath = GetDataPath(u"DB/Tovan.db");
        std::string seedReason;
        if (layout.perUser && unwritableFolder.empty() &&
            ProgramStore().Create(databasePath, &seedReason) != 0) {
            LogError("%s: the database %s cannot be made: %s", "CVigilatoriaControl::Start",
                     ToUtf8(databasePath).c_str(), seedReason.c_str());
        }
        // A database another program holds is not waited for long: the start goes on with
        // what it can read.
        if (StoreOpenFailure failure;
            ProgramStore().Open(databasePath, kStoreStartWaitMs, &failure) != 0) {
            // The store's own text first, then the file or folder and what to do about it.
            const std::u16string why = unwritableFolder.empty()
                                           ? DatabaseFailureHint(failure.fault, databasePath)
                                           : DataFolderHint(unwritableFolder, folderReason);
            LogError("%s: %s %s", "CVigilatoriaControl::Start", ToUtf8(failure.message).c_str(),
                     ToUtf8(why).c_str());
            ShowMessageBox(failure.message + u"\n" + why, u"Merlix Tovan", kMbOk | kMbIconError);
            EndProcess(kExitStartFailure);
        }
    }
    if (!unwritableFolder.empty()) {
        // The database could be had, but settings, device folders or the log cannot be kept.
        const std::u16string why = DataFolderHint(unwritableFolder, folderReason);
        LogError("%s: %s", "CVigilatoriaControl::Start", ToUtf8(why).c_str());
        ShowMessageBox(u"Some of your data cannot be saved.\n" + why, u"Merlix Tovan",
                       kMbOk | kMbIconError);
    }
    // A database another program holds: the main window says so once it is up.
    ProgramStore().FinishStart(UpgradeStore);

    // The device socket; it ends the process when the port cannot be had. Received datagrams
    // wait in the queue until the worker starts below.
    CMsgHandle::GetInstance();  // reads the device keys now, so a missing key is logged at start
    StartDeviceSocket();

    // An address an installer pinned is used only when the PC has it; otherwise the operator
    // hears of it once and every call carries the address that reaches its device.
    const PinnedAddress pin = ReadPinnedAddress();
    if (!pin.address.empty() && !pin.usable) {
        LogError("%s: the pinned address %s (%s) is not an address of this PC; not used.",
                 "CVigilatoriaControl::Start", pin.address.c_str(), pin.where.c_str());
        ShowMessageBox(u"LocalAddress " + FromUtf8(pin.address) +
                           u" is not an address of this PC; it is not used.",
                       u"Merlix Tovan", kMbOk | kMbIconError);
    }

    // Calls: the SIP agent on every address of the PC and the media engine, starting on its own
    // thread.
    if (startCalls) {
        startCalls(pin.usable ? pin.address : std::string());
    }

    // The threads come last: everything they use exists by then.
    StartThreads();
    LogInfo("%s: started.", "CVigilatoriaControl::Start");
}

int CVigilatoriaControl::PostMsg(const void* data, int32_t len, int32_t msgId) {
    std::unique_ptr<CtrlMsg> node(new (std::nothrow) CtrlMsg);
    if (!node) {
        return -1;
    }
    node->nMsgID = msgId;
    if (data != nullptr && len > 0) {
        node->pData.reset(new (std::nothrow) uint8_t[static_cast<size_t>(len)]);
        if (!node->pData) {
            return -1;
        }
        std::memcpy(node->pData.get(), data, static_cast<size_t>(len));
        node->nDataLen = len;
    }
    std::lock_guard guard(m_lock);
    Append(std::move(node));
    return 0;
}

void CVigilatoriaControl::Append(std::unique_ptr<CtrlMsg> node) {
    CtrlMsg* raw = node.get();
    if (m_tail == nullptr) {
        m_head = std::move(node);
    } else {
        m_tail->pNext = std::move(node);
    }
    m_tail = raw;
    // The event is set only under the lock, so the worker can never miss it.
    m_signalled = true;
    m_wake.notify_one();
}

void CVigilatoriaControl::StartThreads(int tickPeriodMs) {
    std::lock_guard guard(m_lock);
    if (m_tick.joinable() || m_worker.joinable()) {
        return;
    }
    m_stopping = false;
    if (tickPeriodMs > kNoTicks) {
        m_tick = std::thread(&CVigilatoriaControl::TickThread, this, tickPeriodMs);
    }
    m_worker = std::thread(&CVigilatoriaControl::WorkerThread, this);
}

void CVigilatoriaControl::StopThreads() {
    {
        std::lock_guard guard(m_lock);
        m_stopping = true;
        m_wake.notify_all();
    }
    if (m_tick.joinable()) {
        m_tick.join();
    }
    if (m_worker.joinable()) {
        m_worker.join();
    }
}

DeviceRecord* CVigilatoriaControl::QueryDevices(const std::u16string& filter, int* count,
                                                int32_t state) {
    return ProgramStore().QueryDevices(filter, count, state);
}

void CVigilatoriaControl::SetDatagramHandler(DatagramHandler handler) {
    m_datagramHandler = std::move(handler);
}

uint32_t CVigilatoriaControl::TickCount() const {
    return m_tickCount.load();
}

void CVigilatoriaControl::TickThread(int periodMs) {
    std::unique_lock lock(m_lock);
    while (!m_stopping) {
        std::unique_ptr<CtrlMsg> node(new (std::nothrow) CtrlMsg);
        if (node) {  // without memory this tick is skipped
            node->nMsgID = MSG_TICK;
            Append(std::move(node));
        }
        m_wake.wait_for(lock, std::chrono::milliseconds(periodMs), [this] { return m_stopping; });
    }
}

void CVigilatoriaControl::WorkerThread() {
    std::unique_lock lock(m_lock);
    for (;;) {
        m_wake.wait(lock, [this] { return m_signalled || m_stopping; });
        if (m_stopping) {
            return;
        }
        while (m_head) {
            // Everything queued so far is taken at once; posters go on meanwhile.
            std::unique_ptr<CtrlMsg> batch = std::move(m_head);
            m_tail = nullptr;
            lock.unlock();
            ResetStatesIfPending();
            int datagrams = 0;
            for (const CtrlMsg* node = batch.get(); node != nullptr; node = node->pNext.get()) {
                datagrams += (node->nMsgID & kMsgClassMask) == MSG_DATAGRAM ? 1 : 0;
            }
            {
                // A site answering a scan at once is stored in a few transactions instead of a
                // journal write per device.
                StoreBatch store(datagrams >= 2, this);
                while (batch) {
                    std::unique_ptr<CtrlMsg> node = std::move(batch);
                    batch = std::move(node->pNext);  // unlinked one by one: no deep recursion
                    Dispatch(*node);
                    store.Step();
                }
            }
            // Single writes, the windows' and other programs', join the index here: after every
            // batch, and so every second.
            ProgramStore().Settle();
            ReportUnstoredDevices();
            lock.lock();
            if (m_stopping) {
                return;
            }
        }
        m_signalled = false;
    }
}

CVigilatoriaControl::StoreBatch::StoreBatch(bool many, CVigilatoriaControl* owner)
    : m_wanted(many), m_owner(owner) {
    Begin();
}

CVigilatoriaControl::StoreBatch::~StoreBatch() {
    Commit();
}

void CVigilatoriaControl::StoreBatch::Begin() {
    if (!m_wanted || ProgramStore().BeginBatch() != 0) {
        return;  // each write then stands on its own
    }
    m_open = true;
    m_steps = 0;
    m_owner->m_batchReports.clear();
    m_owner->m_batchOpen = true;
}

void CVigilatoriaControl::StoreBatch::Step() {
    // Short transactions: other programs reading the file see a scan's devices as they come.
    if (m_open && ++m_steps >= kStepsPerTransaction) {
        Commit();
        Begin();
    }
}

void CVigilatoriaControl::StoreBatch::Commit() {
    if (!m_open) {
        return;
    }
    m_open = false;
    m_owner->m_batchOpen = false;
    if (ProgramStore().CommitBatch(nullptr) == 0) {
        m_owner->m_batchReports.clear();
        return;
    }
    LogError("%s: %d device messages could not be stored; their devices are kept.", "StoreBatch",
             m_steps);
    m_owner->m_unstoredDevices += static_cast<int>(m_owner->m_batchReports.size());
    for (const DeviceReport& report : m_owner->m_batchReports) {
        m_owner->Keep(report);
    }
    m_owner->m_batchReports.clear();
}

void CVigilatoriaControl::ResetStatesIfPending() {
    if (!m_statesResetPending) {
        return;
    }
    Store& store = ProgramStore();
    if (store.KeepsSiteStates()) {
        m_statesResetPending = false;  // the site's states, which the other desks show
        return;
    }
    if (store.MadeReadOnly()) {
        m_statesResetPending =
            false;  // a newer console's file: the operator knows nothing is saved
        return;
    }
    if (store.ResetAllStates() == 0) {
        m_statesResetPending = false;
        if (m_resetFailureShown) {
            LogInfo("%s: the devices are marked offline now.", "CVigilatoriaControl");
        }
        return;
    }
    // Tried again with the next batch or tick; the operator hears of it once.
    if (std::exchange(m_resetFailureShown, true)) {
        return;
    }
    const std::u16string text =
        store.LastWriteFault() == StoreFault::kReadOnly
            ? u"The database folder " + GetDataPath(u"DB") +
                  u" cannot be written: it is read-only.\nDevices, calls and door openings are "
                  u"not saved until it can be; the console keeps trying. Until then devices may "
                  u"show online that are not."
            : u"The devices could not be marked offline at start: " + store.LastWriteFailure() +
                  u"\nAnother program may be holding the device database. The console keeps "
                  u"trying; until then devices may show online that are not.";
    std::thread([text] { ShowMessageBox(text, u"Merlix Tovan", kMbOk | kMbIconError); }).detach();
}

void CVigilatoriaControl::ReportUnstoredDevices() {
    const int unstored = std::exchange(m_unstoredDevices, 0);
    if (unstored == 0) {
        return;
    }
    LogError("%s: %d found or reporting devices could not be stored; they are kept.",
             "CVigilatoriaControl", unstored);
    // Once while the fault lasts; the worker goes on handling devices while the box is open.
    if (std::exchange(m_unstoredShown, true)) {
        return;
    }
    const Store& store = ProgramStore();
    const std::u16string count = FromUtf8(std::to_string(unstored));
    std::u16string text;
    if (store.LastWriteFault() == StoreFault::kServerAway) {
        // Nothing is wrong with this PC: the site's server is away, and the kept devices go to
        // it when it answers again.
        text = u"The shared device list cannot be reached: the " +
               (unstored == 1 ? u"device found is kept and stored"
                              : count + u" devices found are kept and stored") +
               u" when it is back.";
    } else {
        const std::u16string why =
            store.LastWriteFault() == StoreFault::kHeld
                ? u"another program holds the device database"
                : u"the disk may be full, or the database folder read-only (" +
                      store.LastWriteFailure() + u")";
        text = count + u" devices found could not be stored: " + why +
               u".\nThey are kept, and stored as soon as the database can be written again.";
    }
    std::thread([text] { ShowMessageBox(text, u"Merlix Tovan", kMbOk | kMbIconError); }).detach();
}

void CVigilatoriaControl::Dispatch(const CtrlMsg& node) {
    switch (node.nMsgID & kMsgClassMask) {
        case MSG_TICK:
            if (node.nParam1 == 0) {
                const uint32_t before = m_tickCount.load();
                m_tickCount.store(before + 1 >= kTickWrap ? 0 : before + 1);
                // A console that runs for months keeps its history within bounds too.
                const auto now = std::chrono::steady_clock::now();
                if (!m_lastPrune || now - *m_lastPrune >= kPrunePeriod) {
                    m_lastPrune = now;
                    PruneCallHistory();
                }
                ProgramStore().Trim();
                // History rows and devices that could not be written wait in memory until they
                // can be.
                ProgramStore().CatchUp(UpgradeStore);
                HistoryBacklog::Program().Retry();
                if (m_tickCount.load() % kKeptDevicesPeriodTicks == 0) {
                    StoreKeptDevices();
                }
                DecideAddressClaims();
                EndScanIfDue();
                // Callers are found in memory: once a second it takes in what changed, a door's
                // address moved just above among it; not after every batch, so a scan's
                // batches do not each read every device again.
                DeviceDirectory::Program().Refresh(ProgramStore());
            }
            break;
        case MSG_DATAGRAM:
            if (m_datagramHandler) {
                m_datagramHandler(node.pData.get(), node.nDataLen);
            }
            break;
        default:
            break;
    }
}

}  // namespace tovan
