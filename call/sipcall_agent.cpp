/*
 * Runs the SIP agent's thread. Start creates the wake eventfd and the thread, whose Main builds
 * the sofia root, a nua endpoint per address, the call engine and two repeating timers, reports
 * through a promise whether any endpoint listens, then runs the root's loop. Other threads pass
 * tasks to Run, which queues them under m_queueLock and writes the eventfd; OnWakeup then drains
 * the queue on the agent's thread. Stop clears the accepting flag, sets the stop flag and wakes
 * the thread, whose Drain begins the shutdown: the engine closes its calls and each endpoint shuts
 * down, until all report done or the give-up timer fires. sofia's log pieces are joined into whole
 * lines and limited per second before they reach the console's log.
 */
#include "sipcall_agent.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <utility>
#include <vector>

#include <sofia-sip/nua_tag.h>
#include <sofia-sip/sip_tag.h>
#include <sofia-sip/su.h>
#include <sofia-sip/su_log.h>

#include "sipcall_endpoints.h"
#include "sipcall_engine.h"
#include "sipcall_registry.h"

namespace tovan::sipcall {

namespace {

// A closing console waits this long for its calls' BYEs to be answered; a device that vanished
// would otherwise hold the exit for nua's 32 s transaction timeout.
constexpr su_duration_t kShutdownLimit = 1200;
constexpr su_duration_t kTick = 1000;
// Peers opening TCP connections fast can add only this many milliseconds' worth beyond the limit;
// a cancelled call waiting for a new branch ends at most this late.
constexpr su_duration_t kGuardTick = 100;
// sofia's own lines beyond this many a second are counted, not written: a peer flooding the port
// must not flood the log.
constexpr int kSofiaLinesPerSecond = 20;

// Guards g_sofia_text and the three counters below, which SofiaLog and SofiaLineAllowed share.
std::mutex g_sofia_lock;
std::string g_sofia_text;

int g_sofia_lines = 0;    // written in this second
int g_sofia_dropped = 0;  // left out in this second
// Start of the current counting second; it begins at the clock's epoch, so the first line always
// opens a new second.
std::chrono::steady_clock::time_point g_sofia_second;

// Whether one more line of sofia's fits this second; a new second first says how many did not.
bool SofiaLineAllowed() {
    int dropped = 0;
    {
        std::lock_guard lock(g_sofia_lock);
        const auto now = std::chrono::steady_clock::now();
        if (now - g_sofia_second >= std::chrono::seconds(1)) {
            dropped = std::exchange(g_sofia_dropped, 0);
            g_sofia_lines = 0;
            g_sofia_second = now;
        }
        if (g_sofia_lines >= kSofiaLinesPerSecond) {
            ++g_sofia_dropped;
            return false;
        }
        ++g_sofia_lines;
    }
    // The count is logged after the lock is released, so the lock is not held while logging.
    if (dropped != 0) {
        Log("sofia: %d lines left out in one second", dropped);
    }
    return true;
}

// sofia writes its log in pieces; whole lines go to the console's log.
__attribute__((format(printf, 2, 0))) void SofiaLog(void*, const char* format, va_list args) {
    char piece[512];
    // A piece longer than 511 characters is cut by vsnprintf.
    std::vsnprintf(piece, sizeof piece, format, args);
    std::vector<std::string> lines;
    {
        std::lock_guard lock(g_sofia_lock);
        g_sofia_text += piece;
        // Each complete line moves out; the text after the last newline stays for the next piece.
        for (size_t end; (end = g_sofia_text.find('\n')) != std::string::npos;) {
            lines.push_back(g_sofia_text.substr(0, end));
            g_sofia_text.erase(0, end + 1);
        }
        // Text with no newline beyond 4096 characters goes out as one line, so the buffer cannot
        // grow without bound.
        if (g_sofia_text.size() > 4096) {
            lines.push_back(g_sofia_text);
            g_sofia_text.clear();
        }
    }
    for (const std::string& line : lines) {
        // Empty lines, as from two newlines in a row, are skipped and do not count against the
        // limit.
        if (!line.empty() && SofiaLineAllowed()) {
            Log("sofia: %s", line.c_str());
        }
    }
}

}  // namespace

Agent::~Agent() {
    Stop();
    // Stop has joined the thread by now, so the eventfd is closed only after nothing polls it.
    if (m_wakeFd >= 0) {
        close(m_wakeFd);
    }
}

bool Agent::Start(const std::string& address, int port) {
    // A second Start while running returns true and keeps the first address and port.
    if (m_thread.joinable()) {
        return true;
    }
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0) {
        Log("sip: no eventfd for the agent");
        return false;
    }
    std::promise<bool> started;
    std::future<bool> ok = started.get_future();
    m_thread = std::thread(&Agent::Main, this, address, port, std::move(started));
    // Blocks until Main reports; on false, Main has already cleaned up and returns, so the join
    // ends promptly.
    if (!ok.get()) {
        m_thread.join();
        return false;
    }
    std::lock_guard lock(m_queueLock);
    // Set only once the thread runs, so a Run before this point returns -1.
    m_accepting = true;
    return true;
}

void Agent::Stop() {
    // A thread cannot join itself, so a call from the agent's thread does nothing.
    if (!m_thread.joinable() || OnAgentThread()) {
        return;
    }
    {
        std::lock_guard lock(m_queueLock);
        m_accepting = false;
        // After this no task enters the queue; tasks already queued still run in Drain before the
        // shutdown starts.
        m_stopAsked = true;
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(m_wakeFd, &one, sizeof one);
    m_thread.join();
}

int Agent::Run(Task task) {
    if (OnAgentThread()) {
        // On the agent's thread the task runs inline, since queueing it and waiting there would
        // never end.
        return m_engine != nullptr && !m_shuttingDown ? task(*m_engine) : -1;
    }
    std::future<int> result;
    {
        std::lock_guard lock(m_queueLock);
        if (!m_accepting) {
            return -1;
        }
        m_queue.push_back(Pending{std::move(task), {}});
        result = m_queue.back().result.get_future();
    }
    // The eventfd wakes the agent's root from its poll; the queue itself is under the lock.
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(m_wakeFd, &one, sizeof one);
    // Blocks until Drain sets the result, or Main's end sets -1 for a task still queued.
    return result.get();
}

void Agent::Main(std::string address, int port, std::promise<bool> started) {
    // Set first, so OnAgentThread holds for everything this thread runs.
    m_threadId = std::this_thread::get_id();
    // Redirected before su_init, so lines written while sofia starts already pass through
    // SofiaLog.
    su_log_redirect(su_log_default, SofiaLog, nullptr);
    su_init();
    m_root = su_root_create(nullptr);
    su_wait_t wait[1];
    bool registered = false;
    if (m_root != nullptr) {
        // nua's stack runs on this thread too, so every sofia callback comes here.
        su_root_threading(m_root, 0);
        // True only when both the wait object and its registration succeed; it also decides
        // whether the cleanup below unregisters.
        registered = su_wait_create(wait, m_wakeFd, SU_WAIT_IN) == 0 &&
                     su_root_register(m_root, wait, OnWakeup, this, 0) >= 0;
    }
    if (registered) {
        m_endpoints = std::make_unique<Endpoints>(m_root, port, OnNuaEvent, this);
        if (m_endpoints->Refresh() == 0) {
            Log("sip: port %d is taken on every address of this PC; no calls", port);
        }
    }
    const bool ok = m_endpoints != nullptr && !m_endpoints->Empty();
    if (ok) {
        m_engine = std::make_unique<CallEngine>(*m_endpoints, address);
        m_tick = su_timer_create(su_root_task(m_root), kTick);
        su_timer_set_for_ever(m_tick, OnTick, this);
        m_tcpGuard = std::make_unique<TcpGuard>(port);
        m_guardTick = su_timer_create(su_root_task(m_root), kGuardTick);
        su_timer_set_for_ever(m_guardTick, OnGuardTick, this);
    }
    // Set only after the engine and timers exist, so Start's caller sees a working agent.
    started.set_value(ok);
    if (ok) {
        // Runs until su_root_break: from OnNuaEvent once every endpoint has shut down, or from the
        // give-up timer.
        su_root_run(m_root);
    }

    su_timer_destroy(m_tick);
    su_timer_destroy(m_guardTick);
    su_timer_destroy(m_giveUp);
    m_tick = m_guardTick = m_giveUp = nullptr;
    // The engine goes before the endpoints it was built on.
    m_engine.reset();
    if (m_endpoints != nullptr) {
        m_endpoints->DestroyAll();
        m_endpoints.reset();
    }
    if (registered) {
        su_root_unregister(m_root, wait, OnWakeup, this);
    }
    if (m_root != nullptr) {
        su_root_destroy(m_root);
        m_root = nullptr;
    }
    su_deinit();

    // Cleared so OnAgentThread no longer holds for this thread.
    m_threadId = std::thread::id{};
    std::lock_guard lock(m_queueLock);
    // Tasks still queued get -1, so each caller waiting in Run returns.
    for (Pending& pending : m_queue) {
        pending.result.set_value(-1);
    }
    m_queue.clear();
}

void Agent::Drain() {
    std::deque<Pending> batch;
    bool stop = false;
    {
        std::lock_guard lock(m_queueLock);
        // Swapped out so the tasks run without the lock; tasks queued meanwhile write the eventfd
        // again and are taken on the next wakeup.
        batch.swap(m_queue);
        stop = m_stopAsked;
    }
    for (Pending& pending : batch) {
        pending.result.set_value(m_engine != nullptr && !m_shuttingDown ? pending.task(*m_engine)
                                                                        : -1);
    }
    // Begun after the batch, so tasks queued before Stop still run; m_shuttingDown keeps later
    // wakeups from beginning it again.
    if (stop && !m_shuttingDown) {
        BeginShutdown();
    }
}

void Agent::BeginShutdown() {
    m_shuttingDown = true;
    Log("sip: shutting down");
    // Calls are ended before the endpoints shut down, so their BYEs go out first.
    m_engine->Close();
    m_endpoints->ShutdownAll();
    // Caps the wait for the endpoints' shutdown answers at 1200 ms; then the root is broken
    // regardless.
    m_giveUp = su_timer_create(su_root_task(m_root), kShutdownLimit);
    su_timer_set(
        m_giveUp,
        [](su_root_magic_t*, su_timer_t*, su_timer_arg_t* arg) {
            Log("sip: shutdown takes too long; stopping anyway");
            su_root_break(static_cast<Agent*>(arg)->m_root);
        },
        this);
}

int Agent::OnWakeup(su_root_magic_t*, su_wait_t*, su_wakeup_arg_t* arg) {
    Agent* self = static_cast<Agent*>(arg);
    uint64_t count = 0;
    // The read resets the eventfd's counter, so several writes since the last wakeup give one
    // Drain.
    [[maybe_unused]] const ssize_t got = read(self->m_wakeFd, &count, sizeof count);
    self->Drain();
    return 0;
}

void Agent::OnGuardTick(su_root_magic_t*, su_timer_t*, su_timer_arg_t* arg) {
    Agent* self = static_cast<Agent*>(arg);
    const auto now = std::chrono::steady_clock::now();
    // Connections the guard ended add up here until the next one-second tick logs them in one
    // line.
    self->m_tcpEnded += self->m_tcpGuard->Check(now);
    if (self->m_engine != nullptr && !self->m_shuttingDown) {
        // Checked every 100 ms, so a cancelled ringing call ends at most about 100 ms after its
        // rejoin deadline.
        self->m_engine->EndCancelled(now);
    }
}

void Agent::OnTick(su_root_magic_t*, su_timer_t*, su_timer_arg_t* arg) {
    Agent* self = static_cast<Agent*>(arg);
    // If 57 connections ended since the last tick, one line reports 57 and the count starts again
    // at 0.
    if (const size_t ended = std::exchange(self->m_tcpEnded, 0); ended != 0) {
        Log("sip: %zu TCP connections ended in one second: over %zu at once, or half closed", ended,
            TcpGuard::kMostConnections);
    }
    if (self->m_engine != nullptr && !self->m_shuttingDown) {
        self->m_endpoints->Refresh();  // an address that came since listens too
        self->m_engine->Probe(std::chrono::steady_clock::now());
    }
}

void Agent::OnNuaEvent(nua_event_t event, int status, char const* phrase, nua_t* nua,
                       nua_magic_t* magic, nua_handle_t* handle, nua_hmagic_t* hmagic,
                       sip_t const* sip, tagi_t tags[]) {
    Agent* self = static_cast<Agent*>(magic);
    if (event == nua_r_shutdown) {
        Log("sip: shutdown %d %s", status, phrase != nullptr ? phrase : "");
        // A status below 200 is provisional; only a final answer marks the endpoint done.
        if (status >= 200) {
            self->m_endpoints->Done(nua);
            if (self->m_endpoints->AllDone()) {
                su_root_break(self->m_root);
            }
        }
        return;
    }
    // Once Main has reset the engine, late events are dropped.
    if (self->m_engine != nullptr) {
        self->m_engine->OnEvent(nua, event, status, phrase, handle, hmagic, sip, tags);
    }
}

}  // namespace tovan::sipcall
