#include "sipcall_agent.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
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

std::mutex g_sofia_lock;
std::string g_sofia_text;

// sofia writes its log in pieces; whole lines go to the console's log.
__attribute__((format(printf, 2, 0))) void SofiaLog(void*, const char* format, va_list args) {
    char piece[512];
    std::vsnprintf(piece, sizeof piece, format, args);
    std::vector<std::string> lines;
    {
        std::lock_guard lock(g_sofia_lock);
        g_sofia_text += piece;
        for (size_t end; (end = g_sofia_text.find('\n')) != std::string::npos;) {
            lines.push_back(g_sofia_text.substr(0, end));
            g_sofia_text.erase(0, end + 1);
        }
        if (g_sofia_text.size() > 4096) {
            lines.push_back(g_sofia_text);
            g_sofia_text.clear();
        }
    }
    for (const std::string& line : lines) {
        if (!line.empty()) {
            Log("sofia: %s", line.c_str());
        }
    }
}

}  // namespace

Agent::~Agent() {
    Stop();
    if (wake_fd_ >= 0) {
        close(wake_fd_);
    }
}

bool Agent::Start(const std::string& address, int port) {
    if (thread_.joinable()) {
        return true;
    }
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) {
        Log("sip: no eventfd for the agent");
        return false;
    }
    std::promise<bool> started;
    std::future<bool> ok = started.get_future();
    thread_ = std::thread(&Agent::Main, this, address, port, std::move(started));
    if (!ok.get()) {
        thread_.join();
        return false;
    }
    std::lock_guard lock(queue_lock_);
    accepting_ = true;
    return true;
}

void Agent::Stop() {
    if (!thread_.joinable() || OnAgentThread()) {
        return;
    }
    {
        std::lock_guard lock(queue_lock_);
        accepting_ = false;
        stop_asked_ = true;
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(wake_fd_, &one, sizeof one);
    thread_.join();
}

int Agent::Run(Task task) {
    if (OnAgentThread()) {
        return engine_ != nullptr && !shutting_down_ ? task(*engine_) : -1;
    }
    std::future<int> result;
    {
        std::lock_guard lock(queue_lock_);
        if (!accepting_) {
            return -1;
        }
        queue_.push_back(Pending{std::move(task), {}});
        result = queue_.back().result.get_future();
    }
    // The eventfd wakes the agent's root from its poll; the queue itself is under the lock.
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(wake_fd_, &one, sizeof one);
    return result.get();
}

void Agent::Main(std::string address, int port, std::promise<bool> started) {
    thread_id_ = std::this_thread::get_id();
    su_log_redirect(su_log_default, SofiaLog, nullptr);
    su_init();
    root_ = su_root_create(nullptr);
    su_wait_t wait[1];
    bool registered = false;
    if (root_ != nullptr) {
        // nua's stack runs on this thread too, so every sofia callback comes here.
        su_root_threading(root_, 0);
        registered = su_wait_create(wait, wake_fd_, SU_WAIT_IN) == 0 &&
                     su_root_register(root_, wait, OnWakeup, this, 0) >= 0;
    }
    if (registered) {
        endpoints_ = std::make_unique<Endpoints>(root_, port, OnNuaEvent, this);
        if (endpoints_->Refresh() == 0) {
            Log("sip: port %d is taken on every address of this PC; no calls", port);
        }
    }
    const bool ok = endpoints_ != nullptr && !endpoints_->Empty();
    if (ok) {
        engine_ = std::make_unique<CallEngine>(*endpoints_, address);
        tick_ = su_timer_create(su_root_task(root_), kTick);
        su_timer_set_for_ever(tick_, OnTick, this);
    }
    started.set_value(ok);
    if (ok) {
        su_root_run(root_);
    }

    su_timer_destroy(tick_);
    su_timer_destroy(give_up_);
    tick_ = give_up_ = nullptr;
    engine_.reset();
    if (endpoints_ != nullptr) {
        endpoints_->DestroyAll();
        endpoints_.reset();
    }
    if (registered) {
        su_root_unregister(root_, wait, OnWakeup, this);
    }
    if (root_ != nullptr) {
        su_root_destroy(root_);
        root_ = nullptr;
    }
    su_deinit();

    thread_id_ = std::thread::id{};
    std::lock_guard lock(queue_lock_);
    for (Pending& pending : queue_) {
        pending.result.set_value(-1);
    }
    queue_.clear();
}

void Agent::Drain() {
    std::deque<Pending> batch;
    bool stop = false;
    {
        std::lock_guard lock(queue_lock_);
        batch.swap(queue_);
        stop = stop_asked_;
    }
    for (Pending& pending : batch) {
        pending.result.set_value(engine_ != nullptr && !shutting_down_ ? pending.task(*engine_)
                                                                       : -1);
    }
    if (stop && !shutting_down_) {
        BeginShutdown();
    }
}

void Agent::BeginShutdown() {
    shutting_down_ = true;
    Log("sip: shutting down");
    engine_->Close();
    endpoints_->ShutdownAll();
    give_up_ = su_timer_create(su_root_task(root_), kShutdownLimit);
    su_timer_set(
        give_up_,
        [](su_root_magic_t*, su_timer_t*, su_timer_arg_t* arg) {
            Log("sip: shutdown takes too long; stopping anyway");
            su_root_break(static_cast<Agent*>(arg)->root_);
        },
        this);
}

int Agent::OnWakeup(su_root_magic_t*, su_wait_t*, su_wakeup_arg_t* arg) {
    Agent* self = static_cast<Agent*>(arg);
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = read(self->wake_fd_, &count, sizeof count);
    self->Drain();
    return 0;
}

void Agent::OnTick(su_root_magic_t*, su_timer_t*, su_timer_arg_t* arg) {
    Agent* self = static_cast<Agent*>(arg);
    if (self->engine_ != nullptr && !self->shutting_down_) {
        self->endpoints_->Refresh();  // an address that came since listens too
        self->engine_->Probe(std::chrono::steady_clock::now());
    }
}

void Agent::OnNuaEvent(nua_event_t event, int status, char const* phrase, nua_t* nua,
                       nua_magic_t* magic, nua_handle_t* handle, nua_hmagic_t* hmagic,
                       sip_t const* sip, tagi_t tags[]) {
    Agent* self = static_cast<Agent*>(magic);
    if (event == nua_r_shutdown) {
        Log("sip: shutdown %d %s", status, phrase != nullptr ? phrase : "");
        if (status >= 200) {
            self->endpoints_->Done(nua);
            if (self->endpoints_->AllDone()) {
                su_root_break(self->root_);
            }
        }
        return;
    }
    if (self->engine_ != nullptr) {
        self->engine_->OnEvent(nua, event, status, phrase, handle, hmagic, sip, tags);
    }
}

}  // namespace tovan::sipcall
