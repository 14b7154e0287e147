// When a flood of calls is over: counted by calls begun, so a flood whose refused calls are gone
// at once is still one, and calls an hour apart never make one.
#include <gtest/gtest.h>

#include <chrono>

#include "sipcall_calls.h"

namespace tovan::sipcall {
namespace {

using namespace std::chrono_literals;

TEST(CallBurst, AFloodIsOverOnceQuietAndCallsApartAreNone) {
    CallTable table;
    // A flood whose calls are refused and gone as they come.
    for (size_t n = 0; n < CallTable::kBurstCalls; ++n) {
        table.Remove(table.Add(static_cast<int>(2000 + n), true));
        EXPECT_FALSE(table.TakeBurstEnd(std::chrono::steady_clock::now()));  // not quiet yet
    }
    const auto quiet = std::chrono::steady_clock::now() + CallTable::kQuiet;
    EXPECT_TRUE(table.TakeBurstEnd(quiet));
    EXPECT_FALSE(table.TakeBurstEnd(quiet + 1s));  // once

    // A flood still holding two calls is not over, quiet or not.
    for (size_t n = 0; n < CallTable::kBurstCalls; ++n) {
        table.Add(static_cast<int>(3000 + n), true);
    }
    EXPECT_FALSE(table.TakeBurstEnd(std::chrono::steady_clock::now() + 1h));
    for (Call* call : table.All()) {
        table.Remove(call);
    }
    EXPECT_TRUE(table.TakeBurstEnd(std::chrono::steady_clock::now() + 1h));

    // Calls with quiet between them, however many, are no burst.
    for (size_t n = 0; n < 2 * CallTable::kBurstCalls; ++n) {
        table.Remove(table.Add(4000, true));
        EXPECT_FALSE(table.TakeBurstEnd(std::chrono::steady_clock::now() + CallTable::kQuiet));
    }
}

}  // namespace
}  // namespace tovan::sipcall
