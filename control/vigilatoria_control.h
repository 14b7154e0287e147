// The central controller: a first-in first-out queue of messages, a tick thread that posts one
// every second and a worker thread that dispatches them one at a time. Device datagrams reach the
// device protocol only through this queue.
// Threads: posters (receive thread, tick thread, any other) take m_lock to append; the worker takes
// it to unlink; dispatch runs outside the lock on the worker alone. Start runs on the window
// thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "address_claims.h"
#include "device_record.h"
#include "store.h"

namespace tovan {

// Message classes: the identifier with its lower 16 bits cleared.
inline constexpr int32_t MSG_TICK = 0x10000;
inline constexpr int32_t MSG_DATAGRAM = 0x20000;
inline constexpr int32_t kMsgClassMask = static_cast<int32_t>(0xFFFF0000u);

struct CtrlMsg {
    int32_t nMsgID = 0;
    int32_t nParam1 = 0;
    int32_t nParam2 = 0;
    std::unique_ptr<uint8_t[]> pData;  // the controller's own copy of the posted data, or null
    int32_t nDataLen = 0;
    std::unique_ptr<CtrlMsg> pNext;
};

class CVigilatoriaControl {
public:
    // Handles one MSG_DATAGRAM's data (a whole received packet) on the worker thread.
    using DatagramHandler = std::function<int(const uint8_t* data, int32_t length)>;

    static constexpr uint32_t kTickWrap = 100000;
    static constexpr int kTickPeriodMs = 1000;
    static constexpr int kNoTicks = 0;  // a worker without a tick thread

    static CVigilatoriaControl* GetInstance();

    // Usable on its own (tests); the program uses the single instance.
    CVigilatoriaControl();
    virtual ~CVigilatoriaControl();
    CVigilatoriaControl(const CVigilatoriaControl&) = delete;
    CVigilatoriaControl& operator=(const CVigilatoriaControl&) = delete;

    // Brings the system up in order; ends the process itself when a step leaves it unusable.
    // Starts the calls (the SIP agent and the media engine): given the address an installer
    // pinned, or empty. Calls sit above the controller, so the program hands this in.
    using CallsStarter = std::function<void(const std::string& pinnedAddress)>;
    void Start(const CallsStarter& startCalls = {});

    // Copies len bytes of data into the queued node when data is non-null and len positive.
    // 0, or -1 when the node cannot be had (nothing is queued then).
    int PostMsg(const void* data, int32_t len, int32_t msgId);

    // Starts the tick thread (unless kNoTicks), then the worker thread (the last step of Start).
    void StartThreads(int tickPeriodMs = kTickPeriodMs);
    // The device socket: bound (or the process ends with its message), every stored device
    // marked offline, then receiving into the queue.
    void StartDeviceSocket();
    // Orderly end for the window's close: both threads finish; pending messages are dropped.
    void StopThreads();

    // Devices matching the filter (empty: all): in the given state when it is 0 or 1, otherwise
    // in any state. The count goes to *count; release the list with FreeDeviceList.
    DeviceRecord* QueryDevices(const std::u16string& filter, int* count, int32_t state);

    // A scan: every device offline, then one Discover to the devices' group. 0 when it was sent.
    int SendDiscover();
    // Opens the time in which answers may add devices not stored yet (SendDiscover does): only
    // answers to the console's own scan add devices, at most kNewDevicesPerSource from one
    // address. Any thread.
    void AwaitScanAnswers();
    static constexpr std::chrono::seconds kScanAnswerWindow{15};
    static constexpr int kNewDevicesPerSource = 8;
    // Handles one received packet (a whole SocketPacket) on the worker thread: 0, or -1 when it
    // is missing or its message fails to parse.
    int OnSocketMsg(const uint8_t* data, int32_t length);

    // Tells the operator, once while the store cannot be written and without waiting for the
    // box, how many found devices could not be stored; the worker calls it after each batch.
    void ReportUnstoredDevices();
    // Stores the devices kept while the store could not be written, each as it last reported;
    // the worker's tick asks every few seconds. How many are still kept.
    size_t StoreKeptDevices();
    // Ends the address claims whose answers are in: the worker's tick asks every second.
    void DecideAddressClaims(AddressClaims::Clock::time_point now = AddressClaims::Clock::now());
    // The start's reset of every device to offline, while it has not been done; the worker
    // calls it before each batch, so a store held by another program delays it, never loses it.
    void ResetStatesIfPending();

    // Replaces OnSocketMsg as the handler of received packets (tests).
    void SetDatagramHandler(DatagramHandler handler);
    uint32_t TickCount() const;

private:
    // What a device said of itself, as it is stored: kept to be stored again when the store
    // could not take it.
    struct DeviceReport {
        DeviceRecord record;
        bool defaultRelays = false;
        std::u16string sender;
        bool encrypted = false;
    };
    // Stores a report; one that cannot be written is kept. 0, or -1 (not usable, or kept).
    int StoreReport(const DeviceReport& report, bool retried = false);
    void Keep(const DeviceReport& report);
    // Whether the report may add its device if it is not stored yet (counts what may not).
    bool MayAddDevice(const DeviceReport& report, bool retried);
    // A known device reported at another address: both addresses are asked (AddressClaims).
    void OpenAddressClaim(const DeviceReport& report, const std::u16string& storedIp);
    int SendProbe(const std::u16string& address);
    void WarnTwoHosts(const AddressClaims::Claim& claim);
    void MoveDevice(const AddressClaims::Claim& claim);

    void TickThread(int periodMs);
    void WorkerThread();
    void Append(std::unique_ptr<CtrlMsg> node);  // with m_lock held
    void Dispatch(const CtrlMsg& node);

    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_signalled = true;  // the event starts set, so the worker's first wait returns at once
    bool m_stopping = false;
    std::unique_ptr<CtrlMsg> m_head;
    CtrlMsg* m_tail = nullptr;  // appending stays constant-time however long the queue grows

    std::thread m_worker;
    std::thread m_tick;

    // Touched by the worker only, except for readers of TickCount.
    std::atomic<uint32_t> m_tickCount{0};
    // Found or reporting devices whose write failed (a full disk, a read-only folder): counted
    // on the worker thread, reported after its batch.
    int m_unstoredDevices = 0;
    bool m_unstoredShown = false;  // the operator was told; again only after a fault clears
    // The newest report of each device that could not be stored, and the reports stored in the
    // open transaction, kept should its commit fail. The worker's.
    std::map<std::u16string, DeviceReport> m_keptReports;
    AddressClaims m_claims;
    // Until when answers may add devices (steady milliseconds), and which scan that is; set by
    // any thread. The worker counts the devices each address added in that scan, and what named
    // an unknown device outside it.
    std::atomic<int64_t> m_scanAnswersUntilMs{0};
    // A scan whose end the store has not been told of yet.
    std::atomic<bool> m_scanEndPending{false};
    void EndScanIfDue();
    std::atomic<uint32_t> m_scanNumber{0};
    uint32_t m_countedScan = 0;
    std::map<std::u16string, int> m_addedBySource;
    uint64_t m_unsolicited = 0;
    uint64_t m_unsolicitedLogged = 0;
    std::vector<DeviceReport> m_batchReports;
    bool m_batchOpen = false;
    // Set before the worker starts; then the worker's.
    bool m_statesResetPending = false;
    bool m_resetFailureShown = false;
    DatagramHandler m_datagramHandler;  // OnSocketMsg unless replaced before StartThreads
    // The worker's store transaction over a batch of queued device messages: begun when the
    // batch holds several, committed every kStepsPerTransaction messages and at its end.
    class StoreBatch {
    public:
        // The owner's reports of a transaction that could not be committed are kept.
        StoreBatch(bool many, CVigilatoriaControl* owner);
        ~StoreBatch();
        StoreBatch(const StoreBatch&) = delete;
        StoreBatch& operator=(const StoreBatch&) = delete;
        void Step();

    private:
        // A fifth of a second of a large site's answers: each commit rewrites the pages the
        // devices share (indexes, the keyword index), so fewer commits store a scan faster.
        static constexpr int kStepsPerTransaction = 5000;
        void Begin();
        void Commit();
        bool m_wanted;
        CVigilatoriaControl* m_owner;
        bool m_open = false;
        int m_steps = 0;
    };

    // The worker's: when the history was last pruned (at start, then daily).
    static constexpr std::chrono::hours kPrunePeriod{24};
    // Devices kept while the store could not be written are tried again every few ticks.
    static constexpr uint32_t kKeptDevicesPeriodTicks = 5;
    // More devices than this are not kept; a site has far fewer.
    static constexpr size_t kMostKeptDevices = 200000;
    // Unset until the first tick, which prunes: on the worker, so a store held by another
    // program delays the start's pruning instead of the main window.
    std::optional<std::chrono::steady_clock::time_point> m_lastPrune;
};

// The second line of the message for a database that cannot be opened: the file, and what the
// operator can do about the store's fault.
std::u16string DatabaseFailureHint(StoreFault fault, const std::u16string& path);
// Removes call and door history past [HISTORY] MaxAgeDays and the oldest pictures over
// MaxMegabytes (system.ini; 90 days, 1 GiB), with their files.
void PruneCallHistory();
// The second line when a per-user data folder cannot be made or written.
std::u16string DataFolderHint(const std::string& folder, const std::string& reason);

}  // namespace tovan
