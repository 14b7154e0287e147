// Keeps a flood of one kind of log line (one log statement, with its values; or, for a statement
// that logs a whole text ("%s"), the same start of text) from pushing the rest of the log out: past
// a number of lines in a while, the rest are counted, and one line then says how many there were
// ("… 225,000 more lines like "…" in 13 s").
// Threads: any; m_lock guards the counts.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tovan {

class RepeatedLines {
public:
    using Clock = std::chrono::steady_clock;

    RepeatedLines(int linesPerWhile, std::chrono::milliseconds whileLong)
        : m_lines(linesPerWhile), m_while(whileLong) {}

    // Whether a line of this statement (format) with this text is logged now. Lines that say
    // how many were left out since are put into summaries, to be logged first.
    bool Admit(const char* format, const std::string& line, Clock::time_point now,
               std::vector<std::string>* summaries);
    void SetLimit(int linesPerWhile, std::chrono::milliseconds whileLong);

    // The text of a summary: "… 225,000 more lines like "<format>" in 13 s".
    static std::string Summary(uint64_t count, const std::string& format,
                               std::chrono::milliseconds span);

private:
    struct Kind {
        std::string format;
        Clock::time_point since;
        int lines = 0;
        uint64_t left = 0;
    };
    void Flush(Kind& kind, Clock::time_point now, std::vector<std::string>* summaries);

    std::mutex m_lock;
    int m_lines;
    std::chrono::milliseconds m_while;
    std::map<std::string, Kind> m_kinds;
    Clock::time_point m_lastSweep{};
};

}  // namespace tovan
