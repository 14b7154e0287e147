// Prepared statements of one connection kept for reuse, by their SQL text: the scan of a whole
// site runs the same few statements tens of thousands of times, and compiling each again (with
// the keyword index's triggers) cost more than running it.
// Threads: its connection's lock guards it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3_stmt;

namespace tovan {

class StatementCache {
public:
    static constexpr size_t kMaxStatements = 48;

    StatementCache() = default;
    ~StatementCache();
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    // A kept statement of that text, reset and unbound, now in use; null when none is free.
    sqlite3_stmt* Take(std::u16string_view sql);
    // Keeps a newly prepared statement, in use, while there is room.
    void Keep(std::u16string_view sql, sqlite3_stmt* statement);
    // Back after use: reset for the next one; a statement not kept is finalized. The result
    // is what finalizing would have returned.
    int Give(sqlite3_stmt* statement);
    // Finalizes every statement not in use and forgets those in use, whose users finalize them.
    void Clear();

private:
    struct Entry {
        sqlite3_stmt* statement = nullptr;
        bool inUse = false;
    };
    // Looked up by the caller's text without copying it.
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::u16string_view text) const {
            return std::hash<std::u16string_view>{}(text);
        }
    };
    std::unordered_map<std::u16string, Entry, TextHash, std::equal_to<>> m_entries;
};

}  // namespace tovan
