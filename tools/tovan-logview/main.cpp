// tovan-logview: receives the console's diagnostic log and prints one line per record:
// local time with milliseconds, level, source tag and text. With --file it follows the log file
// the console keeps instead, across its rotations.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "log_record.h"
#include "text.h"

namespace {

// Set to 1 by OnSignal and tested by both the file loop and the socket loop, so SIGINT or SIGTERM
// ends either one at its next check; a volatile sig_atomic_t is the type a handler may write.
volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int) {
    g_stop = 1;
}

// Builds the local wall-clock stamp put before each record, for example "2000-01-01 14:03:07.042".
std::string LocalTimeNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // Only the sub-second part of the epoch time is kept: 5123 ms since the epoch gives 123,
    // printed as ".123".
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[64];
    // This format always yields 19 characters, so n is where the ".mmm" suffix is written.
    const size_t n = std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
    std::snprintf(text + n, sizeof(text) - n, ".%03d", static_cast<int>(ms));
    return text;
}

// One record as a line. Anything on this PC may send to the port, so what a record carries is
// shown with its control characters escaped: it cannot forge lines or steer the terminal.
void Print(const tovan::DecodedLogRecord& record) {
    std::string text = tovan::ToUtf8(record.text);
    // Drops trailing CR and LF only. Text made only of line breaks gives npos, and npos + 1 wraps
    // to 0, so the whole string is erased.
    text.erase(text.find_last_not_of("\r\n") + 1);
    // %-5s pads the level name to five columns so the tag and text line up.
    std::printf("%s %-5s %s %s\n", LocalTimeNow().c_str(),
                tovan::LogLevelName(record.level).c_str(),
                tovan::EscapeControls(tovan::ToUtf8(record.tag)).c_str(),
                tovan::EscapeControls(text).c_str());
}

int Usage() {
    std::fprintf(stderr,
                 "usage: tovan-logview [--port N | --file PATH] [--count N]\n"
                 "  --port N     UDP port on 127.0.0.1 to listen on (default 106)\n"
                 "  --file PATH  follow the console's log file instead (log/tovan.log beside\n"
                 "               it, ~/.local/state/merlix-tovan/tovan.log when installed)\n"
                 "  --count N    stop after N records\n");
    // Exit status 2 marks bad arguments, apart from the 1 used for socket errors.
    return 2;
}

// Prints the file's lines and then each new one, reopening it when the console rotates it.
int FollowFile(const std::string& path, long count) {
    std::FILE* file = nullptr;
    ino_t inode = 0;
    std::string partial;
    while (!g_stop && count != 0) {
        struct stat now {};
        const bool exists = stat(path.c_str(), &now) == 0;
        // Rotation is noticed as a new inode at the same path. While the path is missing, the open
        // file is kept and read on.
        if (file != nullptr && exists && now.st_ino != inode) {
            std::fclose(file);  // rotated: the rest of the old file was read already
            file = nullptr;
        }
        if (file == nullptr && exists) {
            // The e in "re" asks glibc for close-on-exec. The inode comes from the stat above, so
            // a swap between stat and fopen is only seen on the next pass.
            file = std::fopen(path.c_str(), "re");
            inode = now.st_ino;
        }
        bool read = false;
        char piece[4096];
        // count is checked before each read, so --count can stop in the middle of a file.
        while (file != nullptr && count != 0 && std::fgets(piece, sizeof piece, file) != nullptr) {
            read = true;
            // fgets returns at most 4095 characters. Longer lines arrive in pieces and are joined
            // in partial, and a last line with no newline waits here until it is finished.
            partial += piece;
            if (!partial.empty() && partial.back() == '\n') {
                partial.pop_back();
                std::printf("%s\n", tovan::EscapeControls(partial).c_str());
                partial.clear();
                if (count > 0) {
                    --count;
                }
            }
        }
        if (file != nullptr) {
            // Clears end-of-file so the next pass's fgets sees data appended since then.
            std::clearerr(file);
        }
        // Sleeps only after a pass that read nothing, so a busy file is drained without pauses.
        if (!read) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    if (file != nullptr) {
        std::fclose(file);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    long port = 106;
    // -1 means no limit: the loops stop only at 0, and only positive counts are decremented.
    long count = -1;
    std::string file;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option given last with no value falls through to Usage.
        if (arg == "--file" && i + 1 < argc) {
            file = argv[++i];
        } else if ((arg == "--port" || arg == "--count") && i + 1 < argc) {
            char* end = nullptr;
            const long value = std::strtol(argv[++i], &end, 10);
            // The whole value must be a number: "10x" stops at x and is refused.
            if (end == nullptr || *end != 0) {
                return Usage();
            }
            (arg == "--port" ? port : count) = value;
        } else {
            return Usage();
        }
    }
    // The port is checked even when --file means it is never used.
    if (port <= 0 || port > 65535) {
        return Usage();
    }
    if (!file.empty()) {
        // sa_flags stays 0, so without SA_RESTART a blocked recv returns EINTR when a signal
        // arrives.
        struct sigaction stop {};
        stop.sa_handler = OnSignal;
        sigaction(SIGINT, &stop, nullptr);
        sigaction(SIGTERM, &stop, nullptr);
        // Line-buffered stdout sends each record through a pipe as soon as it is printed.
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
        return FollowFile(file, count);
    }

    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::perror("tovan-logview: socket");
        return 1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Bound to loopback only, so only senders on this machine can reach the port.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        std::fprintf(stderr, "tovan-logview: cannot listen on 127.0.0.1:%ld: %s\n", port,
                     std::strerror(errno));
        return 1;
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::fprintf(stderr, "tovan-logview: listening on 127.0.0.1:%ld\n", port);

    // 65536 bytes holds any UDP datagram whole.
    uint8_t buffer[65536];
    while (!g_stop && count != 0) {
        const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n < 0) {
            // After an interrupt the loop condition reads g_stop again rather than treating it as
            // an error.
            if (errno == EINTR) {
                continue;
            }
            std::perror("tovan-logview: recv");
            break;
        }
        tovan::DecodedLogRecord record;
        switch (tovan::DecodeLogRecord(buffer, static_cast<size_t>(n), record)) {
            // Only records that decode count toward --count; refused datagrams are reported on
            // stderr only.
            case tovan::LogDecodeResult::kOk:
                Print(record);
                if (count > 0) {
                    --count;
                }
                break;
            case tovan::LogDecodeResult::kBadMagic:
                std::fprintf(stderr, "tovan-logview: refused a %zd-byte datagram: wrong magic\n",
                             n);
                break;
            case tovan::LogDecodeResult::kBadLength:
                std::fprintf(stderr, "tovan-logview: refused a %zd-byte datagram: bad length\n", n);
                break;
        }
    }
    close(fd);
    return 0;
}
