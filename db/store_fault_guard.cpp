#include "store_fault_guard.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace tovan {
namespace {

// Everything below runs inside the signal handler: no allocation, no locks, no stdio.

std::atomic<bool> g_faulted{false};
struct sigaction g_previous {};

// One line of /proc/self/maps: "start-end perms offset dev inode   path".
struct Mapping {
    uintptr_t start = 0;
    uintptr_t end = 0;
    uint64_t offset = 0;
    const char* path = nullptr;  // within the line; not terminated
    size_t pathLength = 0;
};

bool ReadHex(const char*& p, const char* end, uint64_t* value) {
    uint64_t result = 0;
    const char* first = p;
    for (; p < end; ++p) {
        const char c = *p;
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) {
            break;
        }
        result = result * 16 + static_cast<uint64_t>(digit);
    }
    *value = result;
    return p > first;
}

void SkipField(const char*& p, const char* end) {
    while (p < end && *p != ' ') {
        ++p;
    }
    while (p < end && *p == ' ') {
        ++p;
    }
}

bool ParseMapping(const char* line, const char* end, Mapping* mapping) {
    const char* p = line;
    uint64_t start = 0;
    uint64_t stop = 0;
    if (!ReadHex(p, end, &start) || p == end || *p++ != '-' || !ReadHex(p, end, &stop)) {
        return false;
    }
    SkipField(p, end);  // to perms
    SkipField(p, end);  // to offset
    uint64_t offset = 0;
    if (!ReadHex(p, end, &offset)) {
        return false;
    }
    SkipField(p, end);  // to dev
    SkipField(p, end);  // to inode
    SkipField(p, end);  // to path
    mapping->start = static_cast<uintptr_t>(start);
    mapping->end = static_cast<uintptr_t>(stop);
    mapping->offset = offset;
    mapping->path = p;
    mapping->pathLength = static_cast<size_t>(end - p);
    return true;
}

bool EndsWithShm(const Mapping& mapping) {
    static constexpr char kSuffix[] = "-shm";
    constexpr size_t kLength = sizeof(kSuffix) - 1;
    return mapping.pathLength > kLength &&
           std::memcmp(mapping.path + mapping.pathLength - kLength, kSuffix, kLength) == 0;
}

// The mapping that holds the address, with its path copied into the caller's buffer.
bool FindMapping(uintptr_t address, Mapping* found, char* path, size_t pathSize) {
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char buffer[8192];
    size_t held = 0;
    bool matched = false;
    for (;;) {
        const ssize_t got = read(fd, buffer + held, sizeof buffer - held);
        if (got <= 0) {
            break;
        }
        held += static_cast<size_t>(got);
        const char* line = buffer;
        const char* const end = buffer + held;
        for (const char* newline = static_cast<const char*>(std::memchr(line, '\n', held));
             newline != nullptr; newline = static_cast<const char*>(
                                     std::memchr(line, '\n', static_cast<size_t>(end - line)))) {
            Mapping mapping;
            if (ParseMapping(line, newline, &mapping) && address >= mapping.start &&
                address < mapping.end) {
                if (mapping.pathLength < pathSize) {
                    std::memcpy(path, mapping.path, mapping.pathLength);
                    path[mapping.pathLength] = '\0';
                    *found = mapping;
                    found->path = path;
                    matched = true;
                }
                close(fd);
                return matched;
            }
            line = newline + 1;
        }
        // A line longer than the buffer cannot be a mapping worth keeping: drop it.
        held = static_cast<size_t>(end - line);
        if (held == sizeof buffer) {
            held = 0;
        } else {
            std::memmove(buffer, line, held);
        }
    }
    close(fd);
    return false;
}

// Replaces the page with a private copy of the same file page; false when that cannot be done.
bool MakePagePrivate(uintptr_t address) {
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pageSize <= 0) {
        return false;
    }
    const uintptr_t page = address & ~(static_cast<uintptr_t>(pageSize) - 1);
    Mapping mapping;
    char path[4096];
    if (!FindMapping(page, &mapping, path, sizeof path) || !EndsWithShm(mapping)) {
        return false;
    }
    const uint64_t fileOffset = mapping.offset + (page - mapping.start);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        close(fd);
        return false;
    }
    // A page the file no longer reaches (another program truncated it) would fault again as a
    // copy of the file: zeros stand in for it.
    const bool inside =
        fileOffset + static_cast<uint64_t>(pageSize) <= static_cast<uint64_t>(status.st_size);
    void* mapped =
        inside ? mmap(reinterpret_cast<void*>(page), static_cast<size_t>(pageSize),
                      PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, fd,
                      static_cast<off_t>(fileOffset))
               : mmap(reinterpret_cast<void*>(page), static_cast<size_t>(pageSize),
                      PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED | MAP_ANONYMOUS, -1, 0);
    close(fd);
    return mapped != MAP_FAILED;
}

void ForwardToPrevious(int signal, siginfo_t* info, void* context) {
    if ((g_previous.sa_flags & SA_SIGINFO) != 0 && g_previous.sa_sigaction != nullptr) {
        g_previous.sa_sigaction(signal, info, context);
        return;
    }
    if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN &&
        g_previous.sa_handler != nullptr) {
        g_previous.sa_handler(signal);
        return;
    }
    // The access is retried on return and now ends the process, as it would have.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(SIGBUS, &fallback, nullptr);
}

void OnBus(int signal, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    if (info != nullptr && MakePagePrivate(reinterpret_cast<uintptr_t>(info->si_addr))) {
        g_faulted.store(true);
        errno = savedErrno;
        return;
    }
    ForwardToPrevious(signal, info, context);
    errno = savedErrno;
}

}  // namespace

void InstallStoreFaultGuard() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_sigaction = OnBus;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        sigaction(SIGBUS, &action, &g_previous);
    });
}

bool StoreFaulted() {
    return g_faulted.load();
}

}  // namespace tovan
