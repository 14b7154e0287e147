// The SIP agent's own thread: its sofia root, a nua stack on each of the PC's addresses, a
// one-second timer for the calls' liveness checks and new addresses, a faster one that keeps the
// TCP connections few, and the hand-over of
// requests from other threads. Threads: Start and Stop on the console's thread (one at a time); Run
// from any thread; every sofia object lives on the agent's thread alone. m_queueLock guards the
// task queue and the accepting and stopping flags.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <sofia-sip/nua.h>
#include <sofia-sip/su_wait.h>

#include "sipcall_endpoints.h"
#include "sipcall_tcp_guard.h"

namespace tovan::sipcall {

class CallEngine;

class Agent {
public:
    using Task = std::function<int(CallEngine&)>;

    Agent() = default;
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;
    ~Agent();

    // Listens on UDP and TCP of the port on every address of the PC and starts the thread;
    // false (logged) when the port cannot be had on any address. own_address is the address
    // the console's calls carry, or 0.0.0.0 for the one that reaches each device.
    bool Start(const std::string& own_address, int port);
    // Ends the calls, shuts nua down, and joins the thread. Not from the agent's own thread.
    void Stop();
    // Runs the task on the agent's thread and returns its result: directly when called there
    // (an event handler's request), else handed over and waited for. -1 when not running.
    int Run(Task task);
    bool OnAgentThread() const { return std::this_thread::get_id() == m_threadId.load(); }

private:
    struct Pending {
        Task task;
        std::promise<int> result;
    };

    void Main(std::string address, int port, std::promise<bool> started);
    // Runs the handed-over tasks, then starts the shutdown once Stop asked for it.
    void Drain();
    void BeginShutdown();
    static int OnWakeup(su_root_magic_t* magic, su_wait_t* wait, su_wakeup_arg_t* arg);
    static void OnTick(su_root_magic_t* magic, su_timer_t* timer, su_timer_arg_t* arg);
    static void OnGuardTick(su_root_magic_t* magic, su_timer_t* timer, su_timer_arg_t* arg);
    static void OnNuaEvent(nua_event_t event, int status, char const* phrase, nua_t* nua,
                           nua_magic_t* magic, nua_handle_t* handle, nua_hmagic_t* hmagic,
                           sip_t const* sip, tagi_t tags[]);

    std::thread m_thread;
    std::atomic<std::thread::id> m_threadId{};
    int m_wakeFd = -1;  // eventfd; open from Start until the destructor

    std::mutex m_queueLock;
    std::deque<Pending> m_queue;
    bool m_accepting = false;
    bool m_stopAsked = false;

    // The agent's thread only.
    su_root_t* m_root = nullptr;
    std::unique_ptr<Endpoints> m_endpoints;
    su_timer_t* m_tick = nullptr;
    su_timer_t* m_guardTick = nullptr;
    std::unique_ptr<TcpGuard> m_tcpGuard;
    size_t m_tcpEnded = 0;  // since the last one-second tick
    su_timer_t* m_giveUp = nullptr;
    std::unique_ptr<CallEngine> m_engine;
    bool m_shuttingDown = false;
};

}  // namespace tovan::sipcall
