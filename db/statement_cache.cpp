/*
 * Holds one connection's prepared statements by SQL text, each free or in use. A caller Takes one,
 * or on null prepares and Keeps its own, then hands it back with Give, which resets a kept
 * statement for reuse and finalizes any other.
 */
#include "statement_cache.h"

#include <sqlite3.h>

namespace tovan {

StatementCache::~StatementCache() {
    Clear();
}

sqlite3_stmt* StatementCache::Take(std::u16string_view sql) {
    const auto found = m_entries.find(sql);
    // A text already in use yields null. The caller's new statement is then not kept, because
    // try_emplace leaves the existing entry, so Give finalizes it.
    if (found == m_entries.end() || found->second.inUse) {
        return nullptr;
    }
    found->second.inUse = true;
    return found->second.statement;
}

void StatementCache::Keep(std::u16string_view sql, sqlite3_stmt* statement) {
    if (m_entries.size() >= kMaxStatements) {
        return;
    }
    m_entries.try_emplace(std::u16string(sql), Entry{statement, true});
}

int StatementCache::Give(sqlite3_stmt* statement) {
    for (auto& [sql, entry] : m_entries) {
        if (entry.statement == statement) {
            // Resetting ends its read or write at once, as finalizing would.
            const int result = sqlite3_reset(statement);
            sqlite3_clear_bindings(statement);
            entry.inUse = false;
            return result;
        }
    }
    return sqlite3_finalize(statement);
}

void StatementCache::Clear() {
    for (auto& [sql, entry] : m_entries) {
        if (!entry.inUse) {
            sqlite3_finalize(entry.statement);
        }
    }
    m_entries.clear();
}

}  // namespace tovan
