#include "calls_seen_marker.h"

#include "cpp_sqlite3.h"
#include "history_store.h"
#include "log.h"
#include "text.h"

namespace tovan {

CallsSeenMarker& CallsSeenMarker::Program() {
    // Lives as long as the process: a mark may still wait on another program's lock at exit.
    static CallsSeenMarker* const marker = new CallsSeenMarker();
    return *marker;
}

CallsSeenMarker::~CallsSeenMarker() {
    Join();
}

void CallsSeenMarker::Mark(const Store& store) {
    std::lock_guard guard(m_lock);
    if (m_running) {
        return;
    }
    if (m_thread.joinable()) {
        m_thread.join();  // the last mark has ended
    }
    m_running = true;
    m_started = std::chrono::steady_clock::now();
    m_thread = std::thread([this, &store, started = m_started] {
        // Waits on a lock for up to a minute, as every writer here does.
        const std::unique_ptr<Store> own = store.OpenAnother(kMarkWaitMs);
        const int result = own ? own->MarkCallsSeen() : -1;
        if (result < 0) {
            LogWarn("%s: the missed calls could not be marked seen; the badge keeps them.",
                    "CallsSeenMarker");
        } else if (const auto waited = std::chrono::steady_clock::now() - started;
                   waited > kWaitingAfter) {
            LogInfo(
                "%s: the missed calls are marked seen after %lld ms waiting for the "
                "database.",
                "CallsSeenMarker",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()));
        }
        std::lock_guard done(m_lock);
        m_running = false;
    });
}

bool CallsSeenMarker::Waiting() const {
    std::lock_guard guard(m_lock);
    return m_running && std::chrono::steady_clock::now() - m_started > kWaitingAfter;
}

bool CallsSeenMarker::Done() const {
    std::lock_guard guard(m_lock);
    return !m_running;
}

void CallsSeenMarker::Join() {
    std::thread thread;
    {
        std::lock_guard guard(m_lock);
        thread = std::move(m_thread);
    }
    if (thread.joinable()) {
        thread.join();
    }
}

}  // namespace tovan
