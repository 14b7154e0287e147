/*
 * Keeps the history rows the store refused and writes them back in arrival order, before any newer
 * row. Add and Retry both go through WriteKeptLocked, which drains the kept deque first; a new row
 * is written only after that and otherwise goes to the back. WriteLocked is the only insert path,
 * and its result drives FaultBegins and FaultClears. Those two flip m_faulted and m_told, so the
 * log line and the operator notice fire once per fault. Every public method takes m_lock first,
 * and the Locked helpers assume it is held.
 */
#include "history_backlog.h"

#include <thread>
#include <utility>

#include "lasting_fault.h"
#include "log.h"
#include "message_box.h"
#include "text.h"

namespace tovan {

HistoryBacklog& HistoryBacklog::Program() {
    // Lives as long as the process: rows may still be kept when the program ends.
    static HistoryBacklog* const backlog =
        new HistoryBacklog([]() -> Store& { return ProgramStore(); });
    return *backlog;
}

// The default notice shows the message box on a detached thread holding its own copy of the text,
// so a writer inside m_lock returns at once.
HistoryBacklog::HistoryBacklog(std::function<Store&()> store)
    : m_store(std::move(store)), m_notice([](const std::u16string& text) {
          // The writer must not wait for the operator.
          std::thread([text] {
              ShowMessageBox(text, u"Merlix Tovan", kMbOk | kMbIconError);
          }).detach();
      }) {}

void HistoryBacklog::SetNotice(Notice notice) {
    std::lock_guard guard(m_lock);
    m_notice = std::move(notice);
}

bool HistoryBacklog::Add(const CallLogRow& row) {
    std::lock_guard guard(m_lock);
    return AddLocked(row);
}

bool HistoryBacklog::Add(const DoorLogRow& row) {
    std::lock_guard guard(m_lock);
    return AddLocked(row);
}

bool HistoryBacklog::AddLocked(Row row) {
    // The new row is tried only when nothing is kept or every kept row went through. If a kept row
    // fails, the new row joins the queue untried, so order is kept.
    if (WriteKeptLocked() && WriteLocked(row)) {
        return true;
    }
    // At the limit the oldest row goes before the new one is added, so the deque never grows past
    // kHistoryBacklogLimit. m_dropped is never reset here, so only the first loss of the process
    // is logged.
    if (m_rows.size() >= kHistoryBacklogLimit) {
        m_rows.pop_front();
        if (m_dropped++ == 0) {
            LogError("%s: more than %zu history rows wait to be written; the oldest are lost.",
                     "HistoryBacklog", kHistoryBacklogLimit);
        }
    }
    m_rows.push_back(std::move(row));
    return false;
}

void HistoryBacklog::Recount(const CallLogRow& row) {
    std::lock_guard guard(m_lock);
    // A row still kept is matched by start time, device IP and reason and updated in place. Its
    // later write then carries the new count, and the store is not asked.
    for (Row& kept : m_rows) {
        auto* call = std::get_if<CallLogRow>(&kept);
        if (call != nullptr && call->startUtc == row.startUtc && call->deviceIp == row.deviceIp &&
            call->reason == row.reason) {
            call->attempts = row.attempts;
            return;
        }
    }
    Store& store = m_store();
    static LastingFault* const fault = new LastingFault("HistoryBacklog: counting refused calls");
    std::u16string failure;
    if (!store.IsOpen()) {
        return;
    }
    if (store.RecountCallLog(row, &failure) == 0) {
        fault->Worked();
    } else {
        fault->Failed(ToUtf8(failure));
    }
}

void HistoryBacklog::Retry() {
    std::lock_guard guard(m_lock);
    WriteKeptLocked();
}

size_t HistoryBacklog::Kept() {
    std::lock_guard guard(m_lock);
    return m_rows.size();
}

bool HistoryBacklog::WriteKeptLocked() {
    // The layout upgrade is retried only while a fault is open and rows wait.
    if (!m_rows.empty() && m_faulted) {
        // The start could not bring the layout up (a read-only folder): now it may.
        Store& store = m_store();
        if (store.IsOpen() && store.LayoutBehind()) {
            store.UpgradeLayout(nullptr);
        }
    }
    while (!m_rows.empty()) {
        if (!WriteLocked(m_rows.front())) {
            return false;
        }
        m_rows.pop_front();
    }
    return true;
}

bool HistoryBacklog::WriteLocked(const Row& row) {
    Store& store = m_store();
    if (!store.IsOpen()) {
        // Only a program without its store (it ends at start) or a test gets here.
        LogWarn("%s: no store; a history row is not kept.", "HistoryBacklog");
        return true;
    }
    std::u16string failure;
    const bool written = std::visit(
        [&](const auto& value) {
            if constexpr (std::is_same_v<std::decay_t<decltype(value)>, CallLogRow>) {
                return store.AddCallLog(value, &failure) >= 0;
            } else {
                return store.AddDoorLog(value, &failure) >= 0;
            }
        },
        row);
    if (written) {
        FaultClears();
    } else {
        m_lastCause = failure;
        FaultBegins(failure);
    }
    return written;
}

void HistoryBacklog::FaultBegins(const std::u16string& cause) {
    if (std::exchange(m_faulted, true)) {
        return;
    }
    LogError("%s: the history cannot be written: %s. Rows are kept until it can be.",
             "HistoryBacklog", ToUtf8(cause).c_str());
    if (!std::exchange(m_told, true) && m_notice) {
        m_notice(u"Calls and door openings cannot be saved to the history now (" + cause +
                 u").\nThey are kept and saved as soon as the database can be written again, "
                 u"as long as the console runs.");
    }
}

void HistoryBacklog::FaultClears() {
    if (!std::exchange(m_faulted, false)) {
        return;
    }
    m_told = false;  // a later fault is news again
    LogInfo("%s: the history can be written again; the rows kept are being saved.",
            "HistoryBacklog");
}

void HistoryBacklog::Close() {
    std::lock_guard guard(m_lock);
    WriteKeptLocked();
    if (!m_rows.empty()) {
        LogError("%s: %zu history rows could not be written and are lost with the exit.",
                 "HistoryBacklog", m_rows.size());
    }
}

}  // namespace tovan
