// The site server's clock as this desk knows it: shared rows carry the server's time, not the
// desk's, and a desk whose clock is off says so. The offset is measured on the program's
// connection when it opens and again every minute; a difference under kNoiseSeconds is a clock
// kept by NTP and counts as none, so row times written and matched later stay the same.
// Threads: any; the offset is atomic, the first report's words are m_lock's.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace tovan {

class ServerClock {
public:
    // The server's seconds since 1970 at the moment the desk's read deskSeconds (the middle of
    // the round trip): the offset is taken from it.
    void Measured(double serverSeconds, double deskSeconds);
    // Whether it was measured yet.
    bool Known() const { return m_known.load(); }
    // Seconds to add to the desk's clock to read the server's; 0 until measured.
    int64_t Offset() const { return m_offset.load(); }
    // A moment of the desk's ("2026-12-14T22:00:00Z") as the server's clock has it; text that is
    // not such a moment is left as it is.
    std::u16string ToServerTime(const std::u16string& deskUtc) const;
    // The main window's line while the clocks differ by more than kNoticeSeconds: "this PC's
    // clock is 30 min ahead of the site server"; empty otherwise.
    std::u16string Notice() const;

    static constexpr int64_t kNoiseSeconds = 2;
    static constexpr int64_t kNoticeSeconds = 5;

private:
    std::atomic<int64_t> m_offset{0};
    std::atomic<bool> m_known{false};
    std::mutex m_lock;
    int64_t m_reported = 0;  // the offset last logged
};

// "30 min", "12 s", "2 h", "3 days": how far apart two clocks are, roughly.
std::u16string ClockDifferenceText(int64_t seconds);
// Seconds since 1970 of "2026-12-14T22:00:00Z"; none when the text is not such a moment.
std::optional<int64_t> UtcSeconds(const std::u16string& utc);

}  // namespace tovan
