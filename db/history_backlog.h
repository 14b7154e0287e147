// Rows of the call and door history that could not be written yet (a read-only folder, a full
// disk, a lock held too long by another program). They are kept in memory in the order they came
// and written before any newer row, on the next write or the next Retry, which the controller's
// tick asks for. The fault is logged once when it begins and once when it clears, and the
// operator is told once, so a lasting fault neither floods the log nor loses a call silently.
// Threads: the call history's worker, door requests and the controller's tick; m_lock guards the
// rows and keeps their order, and no write happens outside it.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <variant>

#include "store.h"

namespace tovan {

// More rows than this are not kept: the oldest go, with a log line.
inline constexpr size_t kHistoryBacklogLimit = 10000;

class HistoryBacklog {
public:
    // Tells the operator about a fault that began (text), once; the program shows a message.
    using Notice = std::function<void(const std::u16string& text)>;

    // The program's, on its database.
    static HistoryBacklog& Program();
    // A backlog on a database of its own (tests).
    explicit HistoryBacklog(std::function<Store&()> store);

    // Writes the row after every row kept before it; keeps it when it cannot be written.
    // True when it was written now.
    bool Add(const CallLogRow& row);
    bool Add(const DoorLogRow& row);
    // A call row's attempts grew: set in the row where it is kept, else in the store; a failure
    // there is logged once while it lasts.
    void Recount(const CallLogRow& row);
    // Writes the rows kept, oldest first, until one fails.
    void Retry();
    size_t Kept();
    // How the operator hears of a fault; by default a message box, off the calling thread.
    void SetNotice(Notice notice);
    // The program is ending: one last try, and the rows still kept are logged as lost.
    void Close();

private:
    using Row = std::variant<CallLogRow, DoorLogRow>;
    bool AddLocked(Row row);
    bool WriteKeptLocked();
    bool WriteLocked(const Row& row);
    void FaultBegins(const std::u16string& cause);
    void FaultClears();

    std::mutex m_lock;
    std::function<Store&()> m_store;
    std::deque<Row> m_rows;
    Notice m_notice;
    std::u16string m_lastCause;
    bool m_faulted = false;
    bool m_told = false;
    size_t m_dropped = 0;
};

}  // namespace tovan
