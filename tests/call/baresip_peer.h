// baresip 1.0.0 as the far end of test calls: its own address on the loopback, its own config
// folder, driven and watched through its ctrl_tcp module. Threads: the test's thread drives it;
// a reader thread collects the peer's event text under lock_.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace tovan::test {

class Baresip {
public:
    // Starts baresip on address:5060 answering calls itself or not, and waits for its control
    // port; ok() tells whether it came up.
    // accounts: baresip's accounts file instead of the one user "device" (a desk registered at
    // a SIP server, say).
    Baresip(const std::string& address, bool auto_answer, const std::string& accounts = "");
    ~Baresip();
    Baresip(const Baresip&) = delete;
    Baresip& operator=(const Baresip&) = delete;

    bool ok() const { return control_ >= 0; }
    // A menu command such as "dial" or "hangup".
    void Command(const std::string& command, const std::string& params = "");
    // Waits until baresip reported event type (e.g. CALL_CLOSED) at least count times; the
    // event's text, or "" when the time ran out.
    std::string WaitEvent(const std::string& type, int count = 1,
                          std::chrono::seconds limit = std::chrono::seconds(10));
    // Everything baresip reported, and its own log, for failure messages.
    std::string Transcript() const;
    // Ends baresip at once, without a word to anyone.
    void Kill();

private:
    void Read();

    std::string folder_;
    pid_t pid_ = -1;
    int control_ = -1;
    std::thread reader_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::string events_;  // the JSON texts, one a line
};

// The accounts of a desk (a Baresip's accounts text): its own user and the group "guard" at a
// site's server, with the desk's password, refreshed every regint seconds, answered by hand.
std::string DeskAccounts(const std::string& desk, const std::string& password,
                         const std::string& site, int regint);

}  // namespace tovan::test
