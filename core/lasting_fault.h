// A fault that lasts (a read-only database folder, a full disk) is logged when it begins and when
// it ends, not at every try: a store asked every second would otherwise push the rest of the log
// out. A different cause is news and is logged too.
// Threads: any; m_lock guards the state.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace tovan {

class LastingFault {
public:
    // what names the work that fails in the log lines ("CDatabaseControl: update").
    explicit LastingFault(std::string what) : m_what(std::move(what)) {}

    // A try failed with this cause: logged at error level unless it is the cause logged last.
    // True when it was logged.
    bool Failed(const std::string& cause);
    // A try worked: after failures, one line says the work is back and how often it failed.
    void Worked();

private:
    std::mutex m_lock;
    std::string m_what;
    std::string m_cause;  // empty: no fault now
    uint64_t m_repeats = 0;
};

}  // namespace tovan
