/*
 * Parses and formats UTC moments, and keeps ServerClock's offset between the desk's clock and the
 * site server's. Measured turns each measurement into a stored offset, using a noise threshold,
 * and logs only when the reported value changes. ToServerTime and Notice read that offset through
 * the atomic without taking the lock.
 */
#include "server_clock.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "history_rows.h"
#include "log.h"
#include "text.h"

namespace tovan {

std::optional<int64_t> UtcSeconds(const std::u16string& utc) {
    const std::string text = ToUtf8(utc);
    std::tm parts{};
    int used = 0;
    // %n records how many characters were consumed, so trailing text such as "...00Z x" fails the
    // used == size check. The widths cap each field but do not check its range.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2dZ%n", &parts.tm_year, &parts.tm_mon,
                    &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &used) != 6 ||
        used != static_cast<int>(text.size())) {
        return std::nullopt;
    }
    // tm counts years from 1900 and months from 0. timegm reads the fields as UTC, not local time.
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    return static_cast<int64_t>(timegm(&parts));
}

std::u16string ClockDifferenceText(int64_t seconds) {
    seconds = std::llabs(seconds);
    // Rounds half up. With unit 60, 150 s gives (150+30)/60 = 3 min.
    const auto rounded = [&](int64_t unit) { return (seconds + unit / 2) / unit; };
    std::string text;
    // Each unit is used from two of it upward: 119 s stays "119 s", 7199 s gives (7199+30)/60 =
    // "120 min", and 2 days or more is shown in days.
    if (seconds < 120) {
        text = std::to_string(seconds) + " s";
    } else if (seconds < 2 * 3600) {
        text = std::to_string(rounded(60)) + " min";
    } else if (seconds < 2 * 86400) {
        text = std::to_string(rounded(3600)) + " h";
    } else {
        text = std::to_string(rounded(86400)) + " days";
    }
    return FromUtf8(text);
}

void ServerClock::Measured(double serverSeconds, double deskSeconds) {
    const auto measured = static_cast<int64_t>(std::llround(serverSeconds - deskSeconds));
    const int64_t kept = m_offset.load();
    // A clock within the noise is a kept clock; a known offset moves only when it really moved.
    int64_t offset = kept;
    // With kNoiseSeconds 2 and 30 kept: a measured 31 keeps 30, a measured 33 moves the offset to
    // 33, and a measured 1 resets it to 0 whatever was kept.
    if (std::llabs(measured) < kNoiseSeconds) {
        offset = 0;
    } else if (std::llabs(measured - kept) >= kNoiseSeconds) {
        offset = measured;
    }
    m_offset = offset;
    m_known = true;
    // The lock guards only m_reported, so two measurements of one offset log it once.
    std::lock_guard guard(m_lock);
    if (offset == m_reported) {
        return;
    }
    m_reported = offset;
    // An offset of 3 to 5 seconds updates m_reported silently. Only an offset above
    // kNoticeSeconds, or a return to 0, is logged.
    if (std::llabs(offset) > kNoticeSeconds) {
        LogWarn("%s: %s; shared rows carry the server's time.", "ServerClock",
                ToUtf8(Notice()).c_str());
    } else if (offset == 0) {
        LogInfo("%s: this PC's clock agrees with the site server's.", "ServerClock");
    }
}

std::u16string ServerClock::ToServerTime(const std::u16string& deskUtc) const {
    const int64_t offset = Offset();
    // With no offset the text is returned unparsed. Text that does not parse is also returned
    // unchanged.
    const std::optional<int64_t> seconds = offset == 0 ? std::nullopt : UtcSeconds(deskUtc);
    return seconds ? UtcText(*seconds + offset) : deskUtc;
}

std::u16string ServerClock::Notice() const {
    const int64_t offset = Offset();
    if (std::llabs(offset) <= kNoticeSeconds) {
        return {};
    }
    // The server's clock ahead of the desk's means the desk's is behind.
    return u"this PC's clock is " + ClockDifferenceText(offset) +
           (offset < 0 ? u" ahead of" : u" behind") + u" the site server";
}

}  // namespace tovan
