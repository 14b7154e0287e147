/*
 * Serves the door-open endpoint of each door device on its own TCP listener, from one background
 * thread that Start launches and Shutdown stops by writing to an eventfd. epoll tags tell the stop
 * event, a listener (by its index in m_doors) and a connection (by its descriptor) apart. A
 * connection goes from reading its head, through an optional wait, to writing the reply and then
 * draining; a silent device holds it without a deadline instead. Deadlines are kept per connection
 * and enforced by RunDue after each epoll_wait. Only each door's behaviour and open count are
 * shared with other threads, guarded by m_mutex.
 */
#include "door_service.h"

#include <arpa/inet.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>

#include "door_http.h"
#include "output.h"

namespace devsim {

namespace {

// Tags of what epoll reports; a connection's tag is its descriptor.
constexpr uint64_t kStopTag = uint64_t{1} << 63;
// Descriptors are non-negative ints, so a connection tag never has either high bit set.
constexpr uint64_t kListenerTag = uint64_t{1} << 62;

// Beyond this many open connections new ones are closed at once, so held (silent) ones cannot
// use up the descriptors the listening sockets need.
constexpr size_t kMaxConnections = 1024;
// A peer that never finishes its head is dropped unanswered.
constexpr auto kHeadTime = std::chrono::seconds(30);
// The time allowed for the whole reply to be sent.
constexpr auto kWriteTime = std::chrono::seconds(10);
// After the reply, what the peer still sends is read until it closes: closing with unread bytes
// would reset the connection and could lose the reply on its way.
constexpr auto kDrainTime = std::chrono::seconds(2);
// A site of devices that cannot bind needs one reason, not thousands of lines.
constexpr size_t kBindWarnings = 5;

// Returns a non-blocking listener on kDoorPort at the given address with a backlog of 64, or -1
// with the reason in error.
int ListenAt(in_addr address, std::string& error) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    const int on = 1;
    // A simulator started again at once must not wait for the last one's closed connections.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr = address;
    local.sin_port = htons(kDoorPort);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0 ||
        listen(fd, 64) != 0) {
        // The message is built before close, so errno still describes the bind or listen failure.
        error =
            "cannot listen on TCP port " + std::to_string(kDoorPort) + ": " + std::strerror(errno);
        if (errno == EACCES) {
            error += " (it needs root or a private user namespace: unshare -rn)";
        }
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

DoorService::~DoorService() {
    Shutdown();
}

// No devices means no epoll, no eventfd and no thread. A device that cannot listen is warned about
// and skipped, and only epoll or eventfd setup failing makes Start return false.
bool DoorService::Start(const std::vector<DoorDevice>& devices, std::string& error) {
    if (devices.empty()) {
        return true;
    }
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    m_stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event stop{};
    stop.events = EPOLLIN;
    stop.data.u64 = kStopTag;
    if (m_epoll < 0 || m_stopFd < 0 || epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_stopFd, &stop) != 0) {
        error = std::string("door service: ") + std::strerror(errno);
        return false;
    }
    m_doors.reserve(devices.size());
    size_t failed = 0;
    for (const DoorDevice& device : devices) {
        std::string why;
        const int fd = ListenAt(device.address, why);
        epoll_event ready{};
        // Edge-triggered: each wake accepts until none waits, and a refused accept cannot spin.
        ready.events = EPOLLIN | EPOLLET;
        // The index is taken before push_back, so it equals the door's position in m_doors;
        // devices that failed take no index.
        ready.data.u64 = kListenerTag | m_doors.size();
        if (fd >= 0 && epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ready) != 0) {
            why = std::string("epoll: ") + std::strerror(errno);
            close(fd);
        } else if (fd >= 0) {
            Door door;
            door.ip = device.ip;
            door.address = device.address;
            door.user = device.user;
            door.password = device.password;
            door.listenFd = fd;
            m_doors.push_back(std::move(door));
            continue;
        }
        if (++failed <= kBindWarnings) {
            WarnLine("no door service at %s: %s", device.ip.c_str(), why.c_str());
        }
    }
    if (failed > kBindWarnings) {
        WarnLine("no door service at %zu more devices", failed - kBindWarnings);
    }
    if (!m_doors.empty()) {
        // The thread starts only after m_doors is complete; from then on only behaviour and opened
        // change, and only under m_mutex.
        m_thread = std::thread([this] { Loop(); });
    }
    return true;
}

// With no address given every door changes; the count returned is how many matched, 0 for an
// address that is no door.
size_t DoorService::SetBehaviour(std::optional<in_addr> only, DoorBehaviour behaviour) {
    std::lock_guard lock(m_mutex);
    size_t named = 0;
    for (Door& door : m_doors) {
        if (!only || only->s_addr == door.address.s_addr) {
            door.behaviour = behaviour;
            ++named;
        }
    }
    return named;
}

std::vector<std::pair<std::string, uint64_t>> DoorService::Opened() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::pair<std::string, uint64_t>> opened;
    opened.reserve(m_doors.size());
    for (const Door& door : m_doors) {
        opened.emplace_back(door.ip, door.opened);
    }
    return opened;
}

// Waking the loop through the eventfd and joining it comes before any close, so the loop never
// uses a closed descriptor. Descriptors are set to -1, so a second call from the destructor does
// nothing more.
void DoorService::Shutdown() {
    if (m_thread.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(m_stopFd, &one, sizeof(one));
        m_thread.join();
    }
    for (auto& [fd, connection] : m_connections) {
        close(fd);
    }
    m_connections.clear();
    for (Door& door : m_doors) {
        if (door.listenFd >= 0) {
            close(door.listenFd);
            door.listenFd = -1;
        }
    }
    for (int* fd : {&m_epoll, &m_stopFd}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
}

// RunDue runs after every wake, including a timeout with no events or an EINTR, so deadlines are
// met. The stop tag returns at once, even with other events still in the batch.
void DoorService::Loop() {
    std::array<epoll_event, 64> events{};
    for (;;) {
        const int count = epoll_wait(m_epoll, events.data(), static_cast<int>(events.size()),
                                     MillisecondsToDue(Clock::now()));
        if (count < 0 && errno != EINTR) {
            WarnLine("door service stops: epoll: %s", std::strerror(errno));
            return;
        }
        for (int i = 0; i < count; ++i) {
            const uint64_t tag = events[static_cast<size_t>(i)].data.u64;
            if (tag == kStopTag) {
                return;
            }
            if (tag & kListenerTag) {
                Accept(static_cast<size_t>(tag & ~kListenerTag));
            } else {
                OnReady(static_cast<int>(tag));
            }
        }
        RunDue();
    }
}

// Holding connections have no deadline, and with none pending the result is -1 so epoll waits
// without limit. Rounding up means 0.4 ms left becomes 1 ms rather than 0, so the loop does not
// wake just before the deadline and spin; a past deadline clamps to 0.
int DoorService::MillisecondsToDue(Clock::time_point now) const {
    auto next = Clock::time_point::max();
    for (const auto& [fd, connection] : m_connections) {
        if (connection.stage != Stage::kHolding) {
            next = std::min(next, connection.due);
        }
    }
    if (next == Clock::time_point::max()) {
        return -1;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
    return static_cast<int>(std::clamp<int64_t>(left, 0, INT_MAX));
}

// The listener is edge-triggered, so accept runs until EAGAIN or the queue would stall. Over the
// limit each connection is closed but accepting continues, so the queue still drains.
void DoorService::Accept(size_t door) {
    for (;;) {
        const int fd =
            accept4(m_doors[door].listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                WarnLine("door service at %s cannot accept: %s", m_doors[door].ip.c_str(),
                         std::strerror(errno));
            }
            return;
        }
        if (m_connections.size() >= kMaxConnections) {
            close(fd);
            continue;
        }
        Connection& connection = m_connections[fd];
        connection.door = door;
        connection.due = Clock::now() + kHeadTime;
        if (!Watch(fd, connection, EPOLLIN)) {
            Close(fd);
        }
    }
}

// A descriptor closed by an earlier event in the same batch is no longer in the map and is
// skipped.
void DoorService::OnReady(int fd) {
    const auto found = m_connections.find(fd);
    if (found == m_connections.end()) {
        return;
    }
    Connection& connection = found->second;
    switch (connection.stage) {
        case Stage::kReading:
            ReadHead(fd, connection);
            break;
        case Stage::kWriting:
            Write(fd, connection);
            break;
        case Stage::kHolding:
        case Stage::kDraining:
            Discard(fd);
            break;
        case Stage::kWaiting:
            break;  // not watched meanwhile
    }
}

// A read error, or the peer closing before sending a byte, ends the connection without a reply. A
// partial head at close gets a 400.
void DoorService::ReadHead(int fd, Connection& connection) {
    char chunk[4096];
    for (;;) {
        const ssize_t got = recv(fd, chunk, sizeof(chunk), 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        }
        if (got < 0 || (got == 0 && connection.received.empty())) {
            Close(fd);
            return;
        }
        if (got == 0) {
            Decide(fd, connection, false);  // the peer stopped halfway
            return;
        }
        connection.received.append(chunk, static_cast<size_t>(got));
        const size_t head = DoorHeadLength(connection.received);
        // Deciding stops at the first blank line or at kMaxDoorHead bytes. A head that ends beyond
        // 8192 bytes, or 8192 bytes with no end, is answered 400 rather than parsed.
        if (head > 0 || connection.received.size() >= kMaxDoorHead) {
            Decide(fd, connection, head > 0 && head <= kMaxDoorHead);
            return;
        }
    }
}

// 400 stands unless the head is complete and parses. Then the credentials decide: 200 on an exact
// match of user and password, 401 otherwise. A door number is kept to open only on 200.
void DoorService::Decide(int fd, Connection& connection, bool complete) {
    const Door& door = m_doors[connection.door];
    DoorRequest request;
    int status = 400;
    if (complete &&
        ReadDoorRequest(
            std::string_view(connection.received).substr(0, DoorHeadLength(connection.received)),
            request)) {
        status = request.user == door.user && request.password == door.password ? 200 : 401;
    }
    connection.received.clear();
    connection.reply = DoorReply(status);
    connection.opens = status == 200 ? request.door : 0;
    DoorBehaviour behaviour;
    {
        // Behaviour is read under the lock because SetBehaviour runs on other threads.
        std::lock_guard lock(m_mutex);
        behaviour = door.behaviour;
    }
    // The redirect replaces the reply before the silent and delay checks, so a delayed device
    // sends the redirect after its delay.
    if (behaviour.redirect) {
        connection.reply = DoorRedirect(door.ip);
        connection.opens = 0;
    }
    if (behaviour.silent) {
        // Still watched, only to see the peer give up.
        connection.stage = Stage::kHolding;
        return;
    }
    if (behaviour.delay > std::chrono::milliseconds::zero()) {
        connection.stage = Stage::kWaiting;
        connection.due = Clock::now() + behaviour.delay;
        // Unwatched while waiting: a peer that left would otherwise wake the loop without end.
        epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
        // Marked unwatched so that the later Watch re-adds the descriptor rather than modifying
        // one epoll no longer holds.
        connection.watched = false;
        return;
    }
    Answer(fd, connection);
}

// The count and the log line come before any byte is sent, so they hold even if the write fails.
void DoorService::Answer(int fd, Connection& connection) {
    if (connection.opens != 0) {
        // The device acts on the request even when its peer has given up waiting.
        Door& door = m_doors[connection.door];
        {
            std::lock_guard lock(m_mutex);
            ++door.opened;
        }
        SayLine("door %u opened at %s", connection.opens, door.ip.c_str());
    }
    connection.stage = Stage::kWriting;
    connection.due = Clock::now() + kWriteTime;
    Write(fd, connection);
}

// Resumes at connection.sent after a partial send. On EAGAIN it waits for EPOLLOUT, and OnReady
// calls back in while the stage is writing. MSG_NOSIGNAL turns a peer that has gone into an error
// return instead of SIGPIPE.
void DoorService::Write(int fd, Connection& connection) {
    while (connection.sent < connection.reply.size()) {
        const ssize_t sent = send(fd, connection.reply.data() + connection.sent,
                                  connection.reply.size() - connection.sent, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!Watch(fd, connection, EPOLLOUT)) {
                Close(fd);
            }
            return;
        }
        if (sent < 0) {
            Close(fd);
            return;
        }
        connection.sent += static_cast<size_t>(sent);
    }
    // Closing the write half sends the end of the reply while the read half stays open for
    // draining.
    shutdown(fd, SHUT_WR);
    connection.stage = Stage::kDraining;
    connection.due = Clock::now() + kDrainTime;
    if (!Watch(fd, connection, EPOLLIN)) {
        Close(fd);
    }
}

// Reads and drops whatever arrives; end of stream or an error closes the connection, which is how
// a held connection ends when its peer gives up.
void DoorService::Discard(int fd) {
    char chunk[4096];
    for (;;) {
        const ssize_t got = recv(fd, chunk, sizeof(chunk), 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        }
        if (got <= 0) {
            Close(fd);
            return;
        }
    }
}

// Due descriptors are collected first because Answer and Close can erase from m_connections, which
// would break the loop over it.
void DoorService::RunDue() {
    const Clock::time_point now = Clock::now();
    std::vector<int> due;
    for (const auto& [fd, connection] : m_connections) {
        if (connection.stage != Stage::kHolding && connection.due <= now) {
            due.push_back(fd);
        }
    }
    for (int fd : due) {
        Connection& connection = m_connections[fd];
        // Waiting connections are answered now. Any other stage past its deadline is a head not
        // read in 30 s, a write not finished in 10 s, or a drain that has run its 2 s.
        if (connection.stage == Stage::kWaiting) {
            Answer(fd, connection);
        } else {
            Close(fd);  // too slow a peer, or the end of draining
        }
    }
}

// Connections are level-triggered (no EPOLLET): ADD the first time, MOD after, with the descriptor
// as the tag.
bool DoorService::Watch(int fd, Connection& connection, uint32_t events) {
    epoll_event ready{};
    ready.events = events;
    ready.data.u64 = static_cast<uint64_t>(fd);
    if (epoll_ctl(m_epoll, connection.watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &ready) != 0) {
        return false;
    }
    connection.watched = true;
    return true;
}

// Erasing drops the connection's buffered request and reply along with it.
void DoorService::Close(int fd) {
    close(fd);  // which also ends its epoll registration
    m_connections.erase(fd);
}

}  // namespace devsim
