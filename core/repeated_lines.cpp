/*
 * Counts log lines per kind in a map keyed by the format, or by the format plus the first 64
 * characters for whole-text statements, and admits at most m_lines of each kind per window of
 * m_while. Lines past that are counted in left. Once the window has passed, the count becomes a
 * summary and a new window starts. That happens on the kind's next line, or in a sweep that runs
 * at most once a second.
 */
#include "repeated_lines.h"

#include <cstring>

namespace tovan {

namespace {

// Statements that log a whole text are told apart by how their text begins.
constexpr size_t kTextStart = 64;
// More kinds than this are forgotten, but for those with lines left out.
constexpr size_t kMostKinds = 2000;

std::string Grouped(uint64_t count) {
    std::string digits = std::to_string(count);
    // Example: 225000 gets a comma at index 3, giving "225,000"; numbers of three digits or fewer
    // are unchanged.
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) {
        digits.insert(static_cast<size_t>(at), ",");
    }
    return digits;
}

}  // namespace

std::string RepeatedLines::Summary(uint64_t count, const std::string& format,
                                   std::chrono::milliseconds span) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span).count();
    // Spans under a second are shown as 1 s.
    return "\u2026 " + Grouped(count) + " more lines like \"" + format + "\" in " +
           std::to_string(seconds < 1 ? 1 : seconds) + " s";
}

void RepeatedLines::SetLimit(int linesPerWhile, std::chrono::milliseconds whileLong) {
    std::lock_guard guard(m_lock);
    m_lines = linesPerWhile;
    m_while = whileLong;
    // Clearing drops counts not yet summarised, so the new limit starts from nothing.
    m_kinds.clear();
}

void RepeatedLines::Flush(Kind& kind, Clock::time_point now, std::vector<std::string>* summaries) {
    if (kind.left > 0) {
        summaries->push_back(
            Summary(kind.left, kind.format,
                    std::chrono::duration_cast<std::chrono::milliseconds>(now - kind.since)));
    }
    kind.since = now;
    kind.lines = 0;
    kind.left = 0;
}

bool RepeatedLines::Admit(const char* format, const std::string& line, Clock::time_point now,
                          std::vector<std::string>* summaries) {
    // Only the exact formats "%s" and "%s\n" count as whole text; for them the format alone would
    // lump every message together.
    const bool wholeText = std::strcmp(format, "%s") == 0 || std::strcmp(format, "%s\n") == 0;
    std::string key = format;
    if (wholeText) {
        key += '\n';
        key += line.substr(0, kTextStart);
    }
    std::lock_guard guard(m_lock);
    // Now and then, kinds that went quiet say what they left out.
    if (now - m_lastSweep >= std::chrono::seconds(1)) {
        m_lastSweep = now;
        for (auto it = m_kinds.begin(); it != m_kinds.end();) {
            if (now - it->second.since >= m_while) {
                Flush(it->second, now, summaries);
                // A quiet kind is erased only while the map holds more than 2000 kinds, and only
                // after its count has been summarised.
                it = m_kinds.size() > kMostKinds ? m_kinds.erase(it) : std::next(it);
            } else {
                ++it;
            }
        }
    }
    auto [found, added] = m_kinds.try_emplace(key);
    Kind& kind = found->second;
    if (added) {
        kind.format = wholeText ? line.substr(0, kTextStart) : std::string(format);
        kind.since = now;
    } else if (now - kind.since >= m_while) {
        Flush(kind, now, summaries);
    }
    if (kind.lines < m_lines) {
        ++kind.lines;
        return true;
    }
    ++kind.left;
    return false;
}

}  // namespace tovan
