// A database another program holds when the console starts: the console starts with what it can
// read, and what the start could not write (its upgrades, the write-ahead journal) is done once
// the database is free. Windows read the devices again when that happens.
// Threads: the start and the controller's worker call in; windows read the generation; the
// members are atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "store.h"

namespace tovan {

class CppSQLite3DB;

// Whether another program lets the database at path be written within waitMs: a write
// transaction begun and rolled back on a connection of its own.
bool StoreIsFree(const std::u16string& path, int waitMs);

class StoreCatchUp {
public:
    // How long the start waits for a database another program holds before it goes on without.
    static constexpr int kStartWaitMs = kStoreStartWaitMs;

    static StoreCatchUp& Program();

    // At start, once the database is open: runs upgrade now when the database is free and
    // returns true; else leaves it for TryCatchUp and returns false.
    bool AtStart(CppSQLite3DB& db, const std::function<void()>& upgrade);
    // When the start left work and the database is free now: the journal, upgrade, and a new
    // generation. True when it caught up now.
    bool TryCatchUp(CppSQLite3DB& db, const std::function<void()>& upgrade);
    bool Pending() const { return m_pending; }
    // The start could not even read the database (another program holds it outright, not only
    // for writing): the operator is told, as the tiles stay empty until it is free.
    bool Unreadable() const { return m_unreadable; }
    // Moves each time the store caught up: a window that read nothing at start reads again.
    uint64_t Generation() const { return m_generation; }

private:
    std::atomic<bool> m_pending{false};
    std::atomic<bool> m_unreadable{false};
    std::atomic<uint64_t> m_generation{0};
};

}  // namespace tovan
