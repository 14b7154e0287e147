// The log kept on disk beside the UDP channel, so a failure at a site leaves a trace without a
// viewer running: the same lines with local time and level, one file rotated by size (the
// current one and four older, ".1" the newest). Threads: every thread writes; m_lock keeps
// lines whole and rotation single.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace tovan {

class LogFile {
public:
    static constexpr uint64_t kRotateBytes = 5u << 20;
    static constexpr int kKeptFiles = 5;

    static LogFile& Program();  // the console's own, opened at start

    LogFile() = default;
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Opens (appends to) the file, making its folder; 0, or -1 when it cannot be written.
    int Open(const std::string& path, uint64_t rotateBytes = kRotateBytes);
    void Close();
    // One line: time, level and text. Nothing when not open.
    void Write(uint16_t level, const std::string& text);

private:
    void Rotate();

    std::mutex m_lock;
    std::FILE* m_file = nullptr;
    std::string m_path;
    uint64_t m_size = 0;
    uint64_t m_rotateBytes = kRotateBytes;
};

}  // namespace tovan
