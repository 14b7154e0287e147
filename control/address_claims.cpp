#include "address_claims.h"

namespace tovan {

namespace {

std::u16string Upper(const std::u16string& text) {
    std::u16string upper = text;
    for (char16_t& c : upper) {
        if (c >= u'a' && c <= u'z') {
            c = static_cast<char16_t>(c - u'a' + u'A');
        }
    }
    return upper;
}

}  // namespace

bool AddressClaims::Open(const std::u16string& mac, const std::u16string& oldIp,
                         const std::u16string& newIp, Clock::time_point now) {
    const std::u16string key = Upper(mac);
    if (m_open.count(key) != 0) {
        return false;
    }
    const auto quiet = m_quietUntil.find(key + u"@" + newIp);
    if (quiet != m_quietUntil.end()) {
        if (now < quiet->second) {
            return false;
        }
        m_quietUntil.erase(quiet);
    }
    m_open[key] = Claim{key, oldIp, newIp, now};
    return true;
}

bool AddressClaims::Answer(const std::u16string& mac, const std::u16string& from) {
    const auto found = m_open.find(Upper(mac));
    if (found == m_open.end()) {
        return false;
    }
    Claim& claim = found->second;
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
    return m_open.count(Upper(mac)) != 0;
}

}  // namespace tovan
