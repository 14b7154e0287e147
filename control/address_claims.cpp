/*
 * Decides whether a known device really moved. Open starts one claim per upper-case MAC, unless
 * one is already open or an unexpired quiet mark exists for that MAC and new address. Answer
 * records which of the two addresses replied. Due closes claims older than the answer window,
 * judges each, and marks all outcomes except a move as quiet.
 */
#include "address_claims.h"

#include "text.h"

namespace tovan {

bool AddressClaims::Open(const std::u16string& mac, const std::u16string& oldIp,
                         const std::u16string& newIp, Clock::time_point now) {
    const std::u16string key = AsciiUpper(mac);
    if (m_open.count(key) != 0) {
        return false;
    }
    const auto quiet = m_quietUntil.find(key + u"@" + newIp);
    if (quiet != m_quietUntil.end()) {
        if (now < quiet->second) {
            return false;
        }
        // An expired quiet mark is dropped here, so the claim opens.
        m_quietUntil.erase(quiet);
    }
    m_open[key] = Claim{key, oldIp, newIp, now};
    return true;
}

bool AddressClaims::Answer(const std::u16string& mac, const std::u16string& from) {
    const auto found = m_open.find(AsciiUpper(mac));
    if (found == m_open.end()) {
        return false;
    }
    Claim& claim = found->second;
    // Flags only ever turn on, and a reply from any third address still counts as answering the
    // claim.
    claim.oldAnswered = claim.oldAnswered || from == claim.oldIp;
    claim.newAnswered = claim.newAnswered || from == claim.newIp;
    return true;
}

std::vector<AddressClaims::Claim> AddressClaims::Due(Clock::time_point now) {
    std::vector<Claim> due;
    for (auto it = m_open.begin(); it != m_open.end();) {
        Claim& claim = it->second;
        if (now - claim.since < kAnswerWindow) {
            ++it;
            continue;
        }
        claim.outcome = claim.oldAnswered
                            ? (claim.newAnswered ? Outcome::kTwoHosts : Outcome::kKept)
                        : claim.newAnswered ? Outcome::kMoved
                                            : Outcome::kUnconfirmed;
        // A confirmed move leaves no quiet mark, so a later report of another move can open a
        // claim at once.
        if (claim.outcome != Outcome::kMoved) {
            m_quietUntil[claim.mac + u"@" + claim.newIp] = now + kQuietAfter;
        }
        due.push_back(claim);
        it = m_open.erase(it);
    }
    // Old quiet marks go, so a long run of hostile reports keeps nothing.
    for (auto it = m_quietUntil.begin(); it != m_quietUntil.end();) {
        it = now >= it->second ? m_quietUntil.erase(it) : std::next(it);
    }
    return due;
}

bool AddressClaims::Pending(const std::u16string& mac) const {
    return m_open.count(AsciiUpper(mac)) != 0;
}

}  // namespace tovan
