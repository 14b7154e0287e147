/*
 * Appends timestamped log lines to one file and rotates it by size under m_lock. Program returns
 * an instance that is never destroyed. Write does nothing until Open succeeds. Rotate runs only
 * from Write while the lock is held, shifting the numbered older files up before the current file
 * becomes ".1".
 */
#include "log_file.h"

#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>

#include "log_record.h"

namespace tovan {

namespace {

std::string LocalTime() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    const size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    // strftime writes 19 characters here, leaving room in the 32-byte buffer for the dot and
    // three-digit milliseconds.
    std::snprintf(text + length, sizeof text - length, ".%03d", static_cast<int>(millis));
    return text;
}

}  // namespace

LogFile& LogFile::Program() {
    static LogFile* const file = new LogFile();  // written to until the process ends
    return *file;
}

LogFile::~LogFile() {
    Close();
}

int LogFile::Open(const std::string& path, uint64_t rotateBytes) {
    std::error_code ignored;
    // Errors making the folder are ignored; the fopen below reports the failure instead.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    std::lock_guard guard(m_lock);
    if (m_file != nullptr) {
        std::fclose(m_file);
    }
    m_path = path;
    m_rotateBytes = rotateBytes;
    // "a" appends; the "e" flag is the glibc close-on-exec extension.
    m_file = std::fopen(path.c_str(), "ae");
    struct stat info {};
    // Starting from the existing size makes rotation count what earlier runs wrote.
    m_size = m_file != nullptr && stat(path.c_str(), &info) == 0 ? info.st_size : 0;
    return m_file != nullptr ? 0 : -1;
}

void LogFile::Close() {
    std::lock_guard guard(m_lock);
    if (m_file != nullptr) {
        std::fclose(m_file);
        m_file = nullptr;
    }
}

void LogFile::Write(uint16_t level, const std::string& text) {
    std::lock_guard guard(m_lock);
    if (m_file == nullptr) {
        return;
    }
    const std::string line = LocalTime() + " " + LogLevelName(level) + " " + text + "\n";
    // The m_size > 0 test lets a single line longer than the limit go into an empty file instead
    // of rotating on every write. Example: limit 5,242,880, size 5,242,800 and a 100-byte line
    // rotate first.
    if (m_size > 0 && m_size + line.size() > m_rotateBytes) {
        Rotate();
        if (m_file == nullptr) {
            return;
        }
    }
    // Each line reaches the file at once: the log is read after a crash too.
    std::fwrite(line.data(), 1, line.size(), m_file);
    std::fflush(m_file);
    m_size += line.size();
}

void LogFile::Rotate() {
    std::fclose(m_file);
    std::error_code ignored;
    // With five files kept, ".4" is removed, then ".3" to ".4", ".2" to ".3" and ".1" to ".2" in
    // that order so none is overwritten, and the current file becomes ".1"; missing files are
    // passed over through the ignored errors.
    std::filesystem::remove(m_path + "." + std::to_string(kKeptFiles - 1), ignored);
    for (int n = kKeptFiles - 2; n >= 1; --n) {
        std::filesystem::rename(m_path + "." + std::to_string(n),
                                m_path + "." + std::to_string(n + 1), ignored);
    }
    std::filesystem::rename(m_path, m_path + ".1", ignored);
    // If reopening fails, m_file stays null and Write drops this and later lines until Open is
    // called again.
    m_file = std::fopen(m_path.c_str(), "ae");
    m_size = 0;
}

}  // namespace tovan
