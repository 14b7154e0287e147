#include "pg_listener.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "log.h"
#include "pg_connection.h"

namespace tovan {

namespace {

constexpr int kPollMs = 200;  // how soon Stop is heard
constexpr std::chrono::seconds kLongestPause{10};

}  // namespace

PgListener::PgListener(std::string url) : m_url(std::move(url)) {}

PgListener::~PgListener() {
    Stop();
}

void PgListener::Start() {
    std::lock_guard guard(m_lock);
    if (!m_thread.joinable()) {
        m_stopping = false;
        m_thread = std::thread([this] { Run(); });
    }
}

void PgListener::Stop() {
    {
        std::lock_guard guard(m_lock);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void PgListener::Run() {
    std::chrono::seconds pause{1};
    for (;;) {
        if (ListenOnce()) {
            pause = std::chrono::seconds(1);  // it was heard from: the next try comes soon
        }
        std::unique_lock lock(m_lock);
        if (m_wake.wait_for(lock, pause, [this] { return m_stopping; })) {
            return;
        }
        pause = std::min(pause * 2, kLongestPause);
    }
}

bool PgListener::ListenOnce() {
    std::string why;
    PGconn* conn = PgConnect(m_url, &why);
    if (conn == nullptr) {
        if (m_listening.exchange(false)) {
            LogWarn("%s: the shared store cannot be reached: %s", "PgListener", why.c_str());
        }
        return false;
    }
    for (const char* sql : {"listen tovan_devices", "listen tovan_history"}) {
        PQclear(PQexec(conn, sql));
    }
    // Whatever changed while nobody listened is read again.
    {
        std::lock_guard guard(m_changesLock);
        m_changes.clear();
        m_knownFrom = m_devices.fetch_add(1) + 2;  // what that reconnect missed is unknown
    }
    m_history.fetch_add(1);
    if (!m_listening.exchange(true)) {
        LogInfo("%s: listening to the shared store.", "PgListener");
    }
    for (;;) {
        {
            std::lock_guard guard(m_lock);
            if (m_stopping) {
                break;
            }
        }
        pollfd wait{PQsocket(conn), POLLIN, 0};
        if (poll(&wait, 1, kPollMs) < 0 || PQconsumeInput(conn) == 0 ||
            PQstatus(conn) != CONNECTION_OK) {
            m_listening = false;
            LogWarn("%s: the connection to the shared store was lost: %s", "PgListener",
                    PQerrorMessage(conn));
            break;
        }
        while (PGnotify* note = PQnotifies(conn)) {
            m_heard.fetch_add(1);  // counted before any reader can act on it
            if (std::strcmp(note->relname, "tovan_history") == 0) {
                m_history.fetch_add(1);
            } else {
                NoteDevices(note->extra);
            }
            PQfreemem(note);
        }
    }
    PQfinish(conn);
    return true;
}

void PgListener::NoteDevices(const char* payload) {
    std::vector<int32_t> ids;
    bool known = payload != nullptr && std::strcmp(payload, "*") != 0;
    for (const char* at = known ? payload : ""; *at != 0;) {
        char* end = nullptr;
        const long id = std::strtol(at, &end, 10);
        if (end == at) {
            known = false;
            break;
        }
        ids.push_back(static_cast<int32_t>(id));
        at = *end == ',' ? end + 1 : end;
    }
    std::lock_guard guard(m_changesLock);
    const uint64_t generation = m_devices.load() + 1;
    if (!known) {
        m_changes.clear();
        m_knownFrom = generation + 1;
    } else {
        m_changes.emplace_back(generation, std::move(ids));
        while (m_changes.size() > kKeptChanges) {
            m_knownFrom = m_changes.front().first + 1;
            m_changes.pop_front();
        }
    }
    m_devices.store(generation);
}

bool PgListener::ChangedDevices(uint64_t since, uint64_t upTo, std::vector<int32_t>* ids) const {
    std::lock_guard guard(m_changesLock);
    if (since + 1 < m_knownFrom) {
        return false;
    }
    ids->clear();
    for (const auto& [generation, changed] : m_changes) {
        if (generation > since && generation <= upTo) {
            ids->insert(ids->end(), changed.begin(), changed.end());
        }
    }
    return true;
}

}  // namespace tovan
