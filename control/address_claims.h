// A known device's address moves only when the network confirms it, never on the word of one
// message: the device keys are the same everywhere, so anyone may send a report naming a door's
// MAC from an address of their choosing. A report from a new address opens a claim; both
// addresses are asked with a Discover of their own, and after a short wait the claim ends:
// the device answering at its old address keeps it (and when the new one answers too, two hosts
// claim one MAC); a device silent at its old address and answering at the new one has moved.
// Threads: the controller's worker only.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace tovan {

class AddressClaims {
public:
    using Clock = std::chrono::steady_clock;
    // How long both addresses have to answer.
    static constexpr std::chrono::seconds kAnswerWindow{3};
    // A claim that ended is not opened again for this long: a host repeating it gains nothing.
    static constexpr std::chrono::seconds kQuietAfter{60};

    enum class Outcome { kKept, kTwoHosts, kMoved, kUnconfirmed };
    struct Claim {
        std::u16string mac;  // upper case
        std::u16string oldIp;
        std::u16string newIp;
        Clock::time_point since;
        bool oldAnswered = false;
        bool newAnswered = false;
        Outcome outcome = Outcome::kUnconfirmed;
    };

    // A report names the stored device mac, at oldIp, at newIp instead: true when this opens a
    // claim, and both addresses are to be asked now.
    bool Open(const std::u16string& mac, const std::u16string& oldIp, const std::u16string& newIp,
              Clock::time_point now);
    // An answer naming mac came from the address from: true when it answers an open claim (the
    // caller then takes nothing else from it).
    bool Answer(const std::u16string& mac, const std::u16string& from);
    // The claims whose wait is over, with their outcome; they are closed.
    std::vector<Claim> Due(Clock::time_point now);
    bool Pending(const std::u16string& mac) const;

private:
    std::map<std::u16string, Claim> m_open;                    // by MAC
    std::map<std::u16string, Clock::time_point> m_quietUntil;  // by MAC and new address
};

}  // namespace tovan
